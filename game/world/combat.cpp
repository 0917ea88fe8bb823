#include "game/world/combat.h"

#include "game/world/player.h"

// FIXME: stub; the action resolution forms and damage are not built yet.
void ResolvePendingAction(mapChannel_t*, const pendingAction_t&) {}

// FIXME: stub; weapons are not built yet.
void FireOnce(mapChannelClient_t*) {}

// FIXME: removes only; the end message (75) and the speed update (580) come
// with the effects.
void EndEffect(mapChannel_t*, actor_t* actor, timedEffect_t* effect) {
  actor->effects.remove_if([effect](const timedEffect_t& e) { return &e == effect; });
}
