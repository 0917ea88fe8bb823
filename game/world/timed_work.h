// Records of a map channel's timed work: auto-fire, channel callbacks, object
// timers, pending actions (kept by the channel) and timed effects (kept by an
// actor). World thread only. Times are milliseconds.
#pragma once

#include <cstdint>

struct actor_t;
struct mapChannel_t;
struct mapChannelClient_t;
struct worldObject_t;

struct autoFireEntry_t {
  std::int32_t period;
  std::int32_t countdown;
  mapChannelClient_t* shooter;
};

// Returns false to be removed after this call.
using channelCallbackFunction_t = bool (*)(mapChannel_t* channel, void* context, std::int32_t elapsedMs);

// Owned by the channel while it is in its list.
struct channelCallback_t {
  std::int32_t period;
  std::int32_t countdown;
  void* context;
  channelCallbackFunction_t function;
  // The client the callback acts for, or null; the callback is dropped when
  // that client leaves the world.
  mapChannelClient_t* owner;
};

// Owned by the channel while it is in its list.
struct objectTimer_t {
  std::int32_t period;
  std::int32_t countdown;
  worldObject_t* object;  // its operation table has a timer operation
  std::uint8_t argument;
  std::uint64_t objectId;
};

inline constexpr std::int32_t kActionInstantHit = 194;
inline constexpr std::int32_t kActionSpeed = 401;  // a speed effect, not a pending action
inline constexpr std::int32_t kActionArea = 397;
inline constexpr std::int32_t kActionNothing203 = 203;  // resolve into nothing
inline constexpr std::int32_t kActionNothing211 = 211;

struct pendingAction_t {
  std::int32_t amount;       // damage to apply
  std::int32_t kind;         // action number: 1 weapon shot, 194, 397, ...
  std::int32_t value;        // action parameter
  std::uint8_t instant;      // 1 when kind is 194
  std::uint64_t target;      // target entity id, 0 = none
  actor_t* targetActor;      // the target client's actor, or null
  actor_t* sourceActor;
  std::int32_t countdown;    // until resolution
};

// An entry of an actor's effect list (newest first), which owns it.
struct timedEffect_t {
  std::int32_t kind;      // 247 speed
  std::int32_t id;        // from the channel's nextEffectId, first id 1
  std::int32_t value;
  std::int32_t duration;  // 5000
  std::int32_t elapsed;
};
