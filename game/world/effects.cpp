/*
 * Starts and ends timed effects on an actor and tells the observers of the actor's cell.
 * AddSpeedEffect pushes each new effect to the front of the actor's list, so the list runs from
 * newest to oldest. When the list is full, effects are ended from the back, oldest first.
 * SendSpeed takes the speed from the first speed effect in the list, which is the newest.
 * EndEffect resends the speed after removing a speed effect.
 */
#include "game/world/effects.h"

#include "game/net/packet_writer.h"
#include "game/world/broadcast.h"
#include "game/world/map_channel.h"
#include "game/world/player.h"
#include "game/world/world_protocol.h"

namespace {

// The actor's 64-bit id cut to its low 32 bits, used as the object number of the calls sent.
std::uint32_t ObjectOf(const actor_t* actor) { return static_cast<std::uint32_t>(actor->id); }

}  // namespace

void AddSpeedEffect(mapChannel_t* channel, actor_t* actor, std::int32_t value) {
  while (actor->effects.size() >= kMaxEffectsPerActor) EndEffect(channel, actor, &actor->effects.back());
  // Wraps instead of overflowing after 2^31 effects.
  channel->nextEffectId = static_cast<std::int32_t>(static_cast<std::uint32_t>(channel->nextEffectId) + 1u);
  const std::int32_t id = channel->nextEffectId;
  // The effect goes to the front, which is where SendSpeed looks first.
  actor->effects.push_front(timedEffect_t{kEffectSpeed, id, value, kEffectDurationMs, 0});
  packetWriter_t w;
  StartBlock(&w);
  BeginTuple(&w);
  WriteInt(&w, kEffectSpeed);
  WriteInt(&w, id);
  WriteInt(&w, value);
  WriteInt(&w, 0);
  WriteTrue(&w);
  BeginDict(&w);
  EndDict(&w);
  BeginTuple(&w);
  EndTuple(&w);
  EndTuple(&w);
  SendToCell(channel, actor, ObjectOf(actor), kMethodEffectStart, w);
  SendSpeed(channel, actor);
}

void SendSpeed(mapChannel_t* channel, const actor_t* actor) {
  double factor = 1.0;
  for (const timedEffect_t& effect : actor->effects) {
    if (effect.kind != kEffectSpeed) continue;
    // For example, value 2 gives 2 × 0.1 + 1.1 = 1.3, and value 0 gives 1.1.
    factor = effect.value * 0.1 + 1.1;
    break;
  }
  packetWriter_t w;
  StartBlock(&w);
  BeginTuple(&w);
  WriteFloat(&w, static_cast<float>(factor));
  EndTuple(&w);
  SendToCell(channel, actor, ObjectOf(actor), kMethodSpeed, w);
}

void EndEffect(mapChannel_t* channel, actor_t* actor, timedEffect_t* effect) {
  const std::int32_t kind = effect->kind;
  // The end notice is sent while `effect` still points at live data, before the remove below frees
  // it.
  SendToCell(channel, actor, ObjectOf(actor), kMethodEffectEnd, IntArgs({effect->id}));
  // The entry is matched by address, so another effect with the same kind and id stays in the
  // list.
  actor->effects.remove_if([effect](const timedEffect_t& e) { return &e == effect; });
  // `kind` was copied before the entry was freed, because `effect` is not valid after the remove.
  if (kind == kEffectSpeed) SendSpeed(channel, actor);
}
