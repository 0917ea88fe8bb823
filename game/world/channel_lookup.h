// The hand-over from character selection to the world: the lookup of map
// channels by context id and each channel's 32-entry arrival ring (one
// producer, the selection thread; one consumer, the world thread).
#pragma once

#include <cstdint>
#include <memory>

struct gameClient_t;
struct mapChannel_t;

// The channel that serves a map, or null.
mapChannel_t* FindMapChannel(std::uint32_t contextId);
// A second channel for the same id replaces the first.
void RegisterMapChannel(std::uint32_t contextId, mapChannel_t* channel);
void ClearMapChannels();

// False when the ring is full (31 waiting). Wakes the world thread.
bool PushArrival(mapChannel_t* channel, std::shared_ptr<gameClient_t> client);
// The oldest waiting connection, or null.
std::shared_ptr<gameClient_t> PopArrival(mapChannel_t* channel);
