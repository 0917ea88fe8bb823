// World objects (entity kind 3): things placed in a channel's grid that
// clients see and use. Each has an operation table; an empty entry is
// skipped by its callers. World thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct mapChannel_t;
struct mapChannelClient_t;
struct worldObject_t;

// The objects one map channel holds at most: a player placing them without
// end neither grows the world's memory nor the burst sent to whoever comes
// into view of them.
inline constexpr std::size_t kMaxObjectsPerChannel = 256;

struct worldObjectOps_t {
  // Frees what the object owns besides itself (its state block).
  void (*release)(worldObject_t* object);
  void (*viewEnter)(mapChannel_t* channel, worldObject_t* object, mapChannelClient_t* const* clients,
                    std::int32_t count);
  void (*viewLeave)(mapChannel_t* channel, worldObject_t* object, mapChannelClient_t* const* clients,
                    std::int32_t count);
  // Returns whether the timer is kept.
  bool (*timer)(mapChannel_t* channel, worldObject_t* object, std::uint8_t argument, std::int32_t elapsedMs);
  void (*useStart)(mapChannel_t* channel, worldObject_t* object, mapChannelClient_t* client, std::int32_t a,
                   std::int32_t b);
  void (*useFinish)(mapChannel_t* channel, worldObject_t* object, mapChannelClient_t* client, std::int32_t a,
                    std::int32_t b);
};

// Owned by the channel it is placed in. Objects are never destroyed while the
// world runs; the release operation runs when the channel goes.
struct worldObject_t {
  std::uint64_t id = 0;
  const worldObjectOps_t* ops = nullptr;
  std::int32_t entityClass = 0;
  void* state = nullptr;
  float x = 0, y = 0, z = 0;
  float a = 0, b = 0, c = 0;  // angles; the orientation sent is built from them
  std::int32_t cellX = 0, cellZ = 0;

  worldObject_t() = default;
  worldObject_t(const worldObject_t&) = delete;
  worldObject_t& operator=(const worldObject_t&) = delete;
  ~worldObject_t() {
    if (ops != nullptr && ops->release != nullptr) ops->release(this);
  }
};
