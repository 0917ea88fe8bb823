// Bots: players in the world with no connection, summoned by a player to
// keep it company. A sparring partner wanders near where it appeared and
// fights the nearest player who comes close; a companion follows its owner
// and attacks what its owner hits. A bot is a client of its summoner's
// channel like any other: it enters the world by the same path as a loaded
// character, stands in the grid, is introduced, moves, takes damage, dies
// and revives as a player does, and observers cannot tell it from one but by
// name. It has no connection, so nothing is queued for it; it is never
// saved, and it leaves the world with its summoner.
//
// The bots act on their channel's bot step (kBotStepMs) from the channel
// timers, against the time passed in. World thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct actor_t;
struct mapChannel_t;
struct mapChannelClient_t;
struct mapChannelList_t;

enum class botRole_t : std::uint8_t { kSparring, kCompanion };

struct botState_t {
  botRole_t role = botRole_t::kSparring;
  std::uint64_t summonerId = 0;  // client id of the player who summoned it
  float spawn[3] = {0, 0, 0};    // where a sparring partner appeared and revives
  std::uint64_t targetId = 0;    // client id of the player it fights, 0 none
  std::uint32_t nextAttackMs = 0;
  bool attacked = false;  // nextAttackMs holds a time
  // Wandering: the spot it walks to, and until when it rests once there.
  float wanderTo[3] = {0, 0, 0};
  bool walking = false;
  std::uint32_t restUntilMs = 0;
  // Dead: when it was first seen dead on a step.
  bool deadSeen = false;
  std::uint32_t deadSinceMs = 0;
};

inline constexpr std::uint32_t kBotStepMs = 200;  // at most 5 movement updates a second
inline constexpr std::int32_t kMaxSparringPerPlayer = 8;
inline constexpr std::size_t kMaxBotsPerChannel = 64;
inline constexpr float kBotSpeed = 7.0f;           // units a second
inline constexpr float kSparSpawnMin = 10.0f;      // from the summoner
inline constexpr float kSparSpawnMax = 20.0f;
inline constexpr float kWanderRadius = 30.0f;      // around the spawn spot
inline constexpr float kNoticeRange = 40.0f;       // a player this close is fought
inline constexpr float kAttackRange = 8.0f;
inline constexpr float kFollowDistance = 6.0f;     // a companion further away follows
inline constexpr float kFollowBehind = 3.0f;
// An owner further than this from its companion went by teleport: the
// companion appears beside it instead of walking.
inline constexpr float kCompanionJump = 100.0f;

// Summons `count` sparring partners for `summoner` (1..8). Answers the
// summoner with one system message; returns how many were made (0 when a
// bound refused them).
std::int32_t SummonSparring(mapChannelClient_t* summoner, std::int32_t count);
// Summons one companion, named `name` when not empty. One system message.
mapChannelClient_t* SummonCompanion(mapChannelClient_t* summoner, const std::string& name);
// Removes the summoner's bots from the world (observers see them go); how
// many. Sends nothing to the summoner.
std::int32_t DismissBots(mapChannelClient_t* summoner);
// Bots of the summoner on its channel, of one role.
std::int32_t CountBots(const mapChannelClient_t* summoner, botRole_t role);
std::size_t CountChannelBots(const mapChannel_t* channel);

// The bots of the channel act: find, approach and attack, wander, follow,
// revive. Called from the channel timers every kBotStepMs.
void RunBots(mapChannel_t* channel, std::uint32_t now);
// A resolved action hit `target` (alive before the hit; `killed` when it
// died of it): a defeated bot rewards the player who brought it down (a
// companion's owner for the companion), and a player's companions take up
// its target.
void NoteHit(mapChannel_t* channel, const actor_t* source, mapChannelClient_t* target, bool killed);
