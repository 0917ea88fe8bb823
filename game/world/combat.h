// Weapons, actions, damage and effects: the parts the channel timers call.
// World thread.
//
// FIXME: stubs until weapons and actions come to the world. Nothing creates
// pending actions, auto-fire entries or timed effects yet, so the timers
// never reach these.
#pragma once

#include "game/world/timed_work.h"

struct actor_t;
struct mapChannel_t;
struct mapChannelClient_t;

// Resolves an action whose countdown ran out, by its kind: 194 instant hit,
// 397 area, 203 and 211 nothing, every other kind a projectile.
void ResolvePendingAction(mapChannel_t* channel, const pendingAction_t& action);
// Fires the client's active weapon once.
void FireOnce(mapChannelClient_t* client);
// Ends an effect of the actor: takes it out of the actor's list (which frees
// it) and tells the observers. Other entries of the list stay where they are.
void EndEffect(mapChannel_t* channel, actor_t* actor, timedEffect_t* effect);
