/*
 * Runs combat for player actors. An action is started and then either queued on the channel or
 * resolved at once. Its result is written as nested tuples and lists and sent to the observers of
 * the source's grid cell. Resolving an action damages a live client target through ApplyDamage,
 * which takes armor first, then health, and calls Die at zero or below; Die sends the death and
 * hospital calls. Respawn moves a player to a fixed hospital position and restores health. Two
 * helpers turn an actor id that a client selected into the id of the client owning that actor,
 * searching only the viewer's own cell.
 */
#include "game/world/combat.h"

#include <algorithm>
#include <cmath>

#include "common/truncate.h"
#include "game/net/packet_writer.h"
#include "game/world/bots.h"
#include "game/world/broadcast.h"
#include "game/world/effects.h"
#include "game/world/entities.h"
#include "game/world/grid.h"
#include "game/world/map_channel.h"
#include "game/world/player.h"
#include "game/world/world_protocol.h"
#include "game/world/world_random.h"

namespace {

constexpr float kHospital[3] = {786.92f, 294.83f, 362.38f};

std::uint32_t ObjectOf(const actor_t* actor) { return static_cast<std::uint32_t>(actor->id); }

void SendToObservers(mapChannel_t* channel, const actor_t* actor, std::uint32_t method, const packetWriter_t& w) {
  SendToCell(channel, actor, ObjectOf(actor), method, w);
}

// Half the straight-line distance, capped at kMaxActionCountdownMs. For example, offsets (6, 8, 0)
// give a distance of 10 and a countdown of 5. A NaN or infinite distance gives the cap.
std::int32_t Countdown(const actor_t* a, const actor_t* b) {
  double sum = 0;
  for (int i = 0; i < 3; ++i) {
    const double d = static_cast<double>(a->position[i]) - static_cast<double>(b->position[i]);
    sum += d * d;
  }
  const double half = 0.5 * std::sqrt(sum);
  if (!std::isfinite(half) || half >= kMaxActionCountdownMs) return kMaxActionCountdownMs;
  return static_cast<std::int32_t>(ms::TruncateToInt(half));
}

// (int 1, int 0, int 0, int 0, int 0, int amount, int 0, int 0, int 0, int 0, [], [])
void WriteHit(packetWriter_t* w, std::int32_t amount) {
  BeginTuple(w);
  WriteInt(w, 1);
  for (int i = 0; i < 4; ++i) WriteInt(w, 0);
  WriteInt(w, amount);
  for (int i = 0; i < 4; ++i) WriteInt(w, 0);
  BeginList(w);
  EndTuple(w);
  BeginList(w);
  EndTuple(w);
  EndTuple(w);
}

void WriteEmptyList(packetWriter_t* w) {
  BeginList(w);
  EndTuple(w);
}

// kind, value, and the list naming the target (long or int), or an empty one.
void WriteHead(packetWriter_t* w, const pendingAction_t& a, bool longId) {
  // Leaves the outer tuple open. Each resolver appends its results list and then closes it.
  StartBlock(w);
  BeginTuple(w);
  WriteInt(w, a.kind);
  WriteInt(w, a.value);
  BeginList(w);
  if (a.targetActor != nullptr) {
    // Projectile and area results write the target id as a long, and instant results write it as
    // an int.
    if (longId) {
      WriteLong(w, a.targetActor->id);
    } else {
      WriteInt(w, a.targetActor->id);
    }
  }
  EndTuple(w);
  WriteEmptyList(w);
  WriteEmptyList(w);
}

void ResolveProjectile(packetWriter_t* w, const pendingAction_t& a) {
  WriteHead(w, a, true);
  BeginList(w);
  // With no target actor, the results list is empty.
  if (a.targetActor != nullptr) {
    BeginTuple(w);
    WriteInt(w, a.targetActor->id);
    WriteHit(w, a.amount);
    WriteNone(w);
    EndTuple(w);
  }
  EndTuple(w);
  EndTuple(w);
}

void ResolveInstant(packetWriter_t* w, const pendingAction_t& a) {
  WriteHead(w, a, false);
  BeginList(w);
  if (a.targetActor != nullptr) {
    BeginTuple(w);
    // An instant hit is paired with a tuple holding one empty tuple, where other kinds write None.
    WriteHit(w, a.amount);
    BeginTuple(w);
    BeginTuple(w);
    EndTuple(w);
    EndTuple(w);
    EndTuple(w);
  }
  EndTuple(w);
  EndTuple(w);
}

void ResolveArea(packetWriter_t* w, const pendingAction_t& a) {
  WriteHead(w, a, true);
  BeginList(w);
  // An area result always carries one hit, whether or not there is a target actor.
  BeginTuple(w);
  WriteHit(w, a.amount);
  WriteNone(w);
  EndTuple(w);
  EndTuple(w);
  EndTuple(w);
}

// The hospital dictionary, its keys in this order, the name a plain string.
void WriteHospital(packetWriter_t* w) {
  BeginTuple(w);
  BeginDict(w);
  WriteInternedString(w, "Id");
  WriteInt(w, 2);
  WriteInternedString(w, "pos");
  BeginTuple(w);
  WriteInt(w, -218);
  WriteInt(w, 100);
  WriteInt(w, -58);
  EndTuple(w);
  WriteInternedString(w, "isSafe");
  WriteInt(w, 0);
  WriteInternedString(w, "name");
  WriteHospitalName(w);
  EndDict(w);
  EndTuple(w);
}

void Die(mapChannel_t* channel, actor_t* actor) {
  // The dead flag is set first, and health is zeroed only after the died and dying calls.
  actor->dead = 1;
  packetWriter_t w;
  StartBlock(&w);
  BeginTuple(&w);
  BeginList(&w);
  WriteInt(&w, 5);
  EndTuple(&w);
  EndTuple(&w);
  SendToObservers(channel, actor, kMethodDied, w);
  SendToObservers(channel, actor, kMethodDying, EmptyArgs());
  actor->health = 0;
  // The same writer is restarted for each call. The two hospital calls carry the same dictionary,
  // with their other arguments in a different order.
  StartBlock(&w);
  BeginTuple(&w);
  WriteInt(&w, 0);
  WriteHospital(&w);
  WriteTrue(&w);
  EndTuple(&w);
  SendToObservers(channel, actor, kMethodHospital, w);
  StartBlock(&w);
  BeginTuple(&w);
  WriteTrue(&w);
  WriteHospital(&w);
  WriteInt(&w, actor->id);
  EndTuple(&w);
  SendToObservers(channel, actor, kMethodHospital, w);
}

void SendArmor(mapChannel_t* channel, const actor_t* actor) {
  packetWriter_t w;
  StartBlock(&w);
  BeginTuple(&w);
  WriteInt(&w, actor->armor);
  WriteInt(&w, actor->armorMax);
  WriteFloat(&w, static_cast<float>(actor->armorRegen));
  WriteInt(&w, 0);
  EndTuple(&w);
  SendToObservers(channel, actor, kMethodArmor, w);
}

}  // namespace

void SendHealth(mapChannel_t* channel, const actor_t* actor) {
  packetWriter_t w;
  StartBlock(&w);
  BeginTuple(&w);
  WriteInt(&w, actor->health);
  WriteInt(&w, actor->healthMax);
  WriteFloat(&w, actor->healthRegen);
  WriteInt(&w, 0);
  EndTuple(&w);
  SendToObservers(channel, actor, kMethodHealth, w);
}

void StartAction(mapChannel_t* channel, actor_t* source, std::uint64_t target, std::int32_t amount,
                 std::int32_t kind, std::int32_t value) {
  pendingAction_t action{};
  action.amount = amount;
  action.kind = kind;
  action.value = value;
  // Only instant hits are marked instant, and they skip both the queue and its per-actor cap.
  action.instant = kind == kActionInstantHit ? 1 : 0;
  action.target = target;
  action.sourceActor = source;
  // A target of 0 means no target. A missing or dead target client cancels the action with nothing
  // sent.
  if (target != 0) {
    mapChannelClient_t* client = FindClient(&channel->world->entities, target);
    if (client == nullptr || !client->player || client->player->actor->dead != 0) return;
    action.targetActor = client->player->actor.get();
    action.countdown = Countdown(source, action.targetActor);
  }
  if (kind == kActionInstantHit) {
    ResolvePendingAction(channel, action);
    return;
  }
  // Counts the source's queued actions. When the count is at kMaxPendingActionsPerActor, the new
  // action is dropped without being sent.
  const auto queued = std::count_if(channel->pendingActions.begin(), channel->pendingActions.end(),
                                    [source](const pendingAction_t& p) { return p.sourceActor == source; });
  if (static_cast<std::size_t>(queued) >= kMaxPendingActionsPerActor) return;
  packetWriter_t w;
  StartBlock(&w);
  BeginTuple(&w);
  WriteInt(&w, kind);
  WriteInt(&w, value);
  if (action.targetActor != nullptr) {
    WriteInt(&w, action.targetActor->id);
  } else {
    WriteNone(&w);
  }
  EndTuple(&w);
  // Observers learn that the action started before it is queued.
  SendToObservers(channel, source, kMethodActionStarted, w);
  channel->pendingActions.push_back(action);
}

void ResolvePendingAction(mapChannel_t* channel, const pendingAction_t& action) {
  packetWriter_t w;
  switch (action.kind) {
    case kActionInstantHit:
      ResolveInstant(&w, action);
      break;
    case kActionArea:
      // An area action whose target entity is gone sends nothing.
      if (FindClient(&channel->world->entities, action.target) == nullptr) return;
      ResolveArea(&w, action);
      break;
    case kActionNothing203:
    case kActionNothing211:
      return;
    default:
      ResolveProjectile(&w, action);
      break;
  }
  SendToObservers(channel, action.sourceActor, kMethodActionResolved, w);
  // Damage applies only to client entities. Any other target gets just the result call.
  if (EntityKind(action.target) != kEntityClient) return;
  mapChannelClient_t* target = FindClient(&channel->world->entities, action.target);
  // Checks again, because the target may have died or left since the action was queued.
  if (target == nullptr || !target->player || target->player->actor->dead != 0) return;
  ApplyDamage(channel, target, action.amount);
  // NoteHit is told whether this hit killed the target.
  NoteHit(channel, action.sourceActor, target, target->player->actor->dead != 0);
}

void ApplyDamage(mapChannel_t* channel, mapChannelClient_t* client, std::int32_t amount) {
  actor_t* actor = client->player->actor.get();
  if (actor->dead != 0) return;
  // For example, with armor 30 and health 100, a hit of 50 leaves armor 0 and health 80 and sends
  // both. A hit of 20 leaves armor 10 and sends only armor. A hit of 0 sends nothing.
  const std::int32_t absorbed = std::min(actor->armor, amount);
  actor->armor -= absorbed;
  // The subtraction is widened to 64 bits and clamped, so extreme amounts cannot wrap the int32
  // health.
  const std::int64_t health = std::int64_t{actor->health} - (std::int64_t{amount} - absorbed);
  actor->health = static_cast<std::int32_t>(std::clamp<std::int64_t>(health, INT32_MIN, INT32_MAX));
  // Die sets health to 0, so the health call after it reports 0.
  if (actor->health <= 0) Die(channel, actor);
  if (absorbed < amount) SendHealth(channel, actor);
  if (absorbed > 0) SendArmor(channel, actor);
}

void Respawn(mapChannelClient_t* client) {
  actor_t* actor = client->player->actor.get();
  // The movement call goes first. Health is restored after it, and then the revive and health
  // calls go to observers.
  std::copy(std::begin(kHospital), std::end(kHospital), actor->position);
  SendMovementTo(client, PositionUpdate(actor));
  actor->health = actor->healthMax;
  actor->dead = 0;
  SendToObservers(client->channel, actor, kMethodRevived, IntArgs({0}));
  SendHealth(client->channel, actor);
}

void SelectTarget(mapChannelClient_t* client, std::uint64_t target) { client->player->target = target; }

std::uint64_t TargetClientId(const mapChannelClient_t* viewer, std::uint64_t target) {
  // An id passes through unchanged when it is 0, is not an actor entity, or the viewer has no
  // player. It also passes through when no observer in the viewer's cell has that actor.
  if (target == 0 || EntityKind(target) != kEntityActor || !viewer->player) return target;
  const actor_t* actor = viewer->player->actor.get();
  if (const gridCell_t* cell = FindCell(&viewer->channel->grid, actor->cellX, actor->cellZ)) {
    for (const mapChannelClient_t* observer : cell->observers) {
      if (observer->player && static_cast<std::uint64_t>(observer->player->actor->id) == target) return observer->id;
    }
  }
  return target;
}

std::uint64_t ActionTargetId(const mapChannelClient_t* viewer, std::uint64_t target) {
  if (target == 0 || EntityKind(target) != kEntityActor || !viewer->player) return target;
  const actor_t* actor = viewer->player->actor.get();
  if (const gridCell_t* cell = FindCell(&viewer->channel->grid, actor->cellX, actor->cellZ)) {
    for (const mapChannelClient_t* observer : cell->observers) {
      // Unlike TargetClientId, this maps only the actors of bots.
      if (IsBot(observer) && observer->player && static_cast<std::uint64_t>(observer->player->actor->id) == target) {
        return observer->id;
      }
    }
  }
  return target;
}

void UseAction(mapChannelClient_t* client, std::int32_t action, std::int32_t value, std::uint64_t target) {
  actor_t* actor = client->player->actor.get();
  if (action == kActionInstantHit) {
    // The amount is 180 plus the draw modulo 61, which gives 180 to 240 when the draw is
    // non-negative.
    const std::int32_t amount = 180 + WorldRandom(&WorldOf(client)->random) % 61;
    StartAction(client->channel, actor, ActionTargetId(client, target), amount, kActionInstantHit, 1);
  } else if (action == kActionSpeed) {
    AddSpeedEffect(client->channel, actor, value);
  }
}
