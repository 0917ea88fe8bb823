// The hand-over from character selection to the world: the lookup of map
// channels by context id, and each channel's 32-entry arrival ring (one
// producer, the selection thread; one consumer, the world thread).
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "common/spin_lock.h"

struct gameClient_t;
struct mapChannel_t;

// Filled at start-up by the world, read by character selection at hand-off.
struct channelLookup_t {
  ms::SpinLock lock;
  std::unordered_map<std::uint32_t, mapChannel_t*> channels MS_GUARDED_BY(lock);
};

// The channel that serves a map, or null. Any thread.
mapChannel_t* FindMapChannel(channelLookup_t* lookup, std::uint32_t contextId);
// A second channel for the same id replaces the first.
void RegisterMapChannel(channelLookup_t* lookup, std::uint32_t contextId, mapChannel_t* channel);
void ClearMapChannels(channelLookup_t* lookup);

// False when the ring is full (31 waiting). Wakes the thread that serves the
// channel.
bool PushArrival(mapChannel_t* channel, std::shared_ptr<gameClient_t> client);
// The oldest waiting connection, or null.
std::shared_ptr<gameClient_t> PopArrival(mapChannel_t* channel);
