// Timed effects on an actor: the speed effect, which lasts five seconds.
// World thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/world/timed_work.h"

struct actor_t;
struct mapChannel_t;

inline constexpr std::int32_t kEffectSpeed = 247;
inline constexpr std::int32_t kEffectDurationMs = 5000;
// The timed effects one actor holds at most; a new one on a full list ends
// the oldest first, so the newest (the one the speed follows) always holds.
inline constexpr std::size_t kMaxEffectsPerActor = 16;

// Method 343 with action 401: a new speed effect of `value` (74), then the
// speed (580). With kMaxEffectsPerActor effects held, the oldest ends first.
void AddSpeedEffect(mapChannel_t* channel, actor_t* actor, std::int32_t value);
// actor / 580: value x 0.1 + 1.1 of the newest speed effect, else 1.0.
void SendSpeed(mapChannel_t* channel, const actor_t* actor);
// Ends an effect of the actor: 75, takes it out of the actor's list (which
// frees it), and the speed again for a speed effect. Other entries of the
// list stay where they are.
void EndEffect(mapChannel_t* channel, actor_t* actor, timedEffect_t* effect);
