// Actions between players: an action sent at a target travels for half a
// millisecond per unit of distance, then resolves into damage; damage is
// taken by armour first, then by health, and a player at 0 health dies and
// is offered the hospital. Targets are players only. World thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/world/timed_work.h"

struct actor_t;
struct mapChannel_t;
struct mapChannelClient_t;

inline constexpr std::int32_t kActionWeaponShot = 1;
inline constexpr std::int32_t kWeaponShotValue = 133;
// An action never travels longer than this, however far apart (or however
// strangely placed) the two players stand.
inline constexpr std::int32_t kMaxActionCountdownMs = 60000;
// The actions of one actor that may wait on its channel at once: auto-fire
// every 250 ms over the longest travel holds 240.
inline constexpr std::size_t kMaxPendingActionsPerActor = 256;

// Starts an action of `source` at entity `target` (0 = none). A target that
// is no player in the world, or a dead one, ends it. Kind 194 resolves at
// once; any other is announced (126) and queued on the channel, unless the
// source already has kMaxPendingActionsPerActor queued: then it ends unsent.
void StartAction(mapChannel_t* channel, actor_t* source, std::uint64_t target, std::int32_t amount,
                 std::int32_t kind, std::int32_t value);
// Resolves an action whose countdown ran out, by its kind: 194 instant hit,
// 397 area, 203 and 211 nothing, every other kind a projectile.
void ResolvePendingAction(mapChannel_t* channel, const pendingAction_t& action);
// Armour absorbs first; at 0 health the player dies. A dead player takes
// nothing.
void ApplyDamage(mapChannel_t* channel, mapChannelClient_t* client, std::int32_t amount);
// Method 170: back to life at the hospital.
void Respawn(mapChannelClient_t* client);
// actor / 380 to the observers of the actor's cell.
void SendHealth(mapChannel_t* channel, const actor_t* actor);
// The player's selected target (0: none).
void SelectTarget(mapChannelClient_t* client, std::uint64_t target);
// The client id behind `target` when it names an actor that the viewer's
// cell is observed by (the only ids a client learns of other players are
// their actors'); any other id as it is.
std::uint64_t TargetClientId(const mapChannelClient_t* viewer, std::uint64_t target);
// As TargetClientId, but only a bot's actor stands for its client: a player
// is the target of method 343 by its client id alone.
std::uint64_t ActionTargetId(const mapChannelClient_t* viewer, std::uint64_t target);
// Method 343: action 194 hits `target` (a client, or a bot's actor in view) at
// once for 180 plus a random 0..60;
// action 401 gives the actor a speed effect of `value`; any other action
// does nothing.
void UseAction(mapChannelClient_t* client, std::int32_t action, std::int32_t value, std::uint64_t target);
