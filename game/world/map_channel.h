// A map channel: the clients in the world on one map, the map's visibility
// grid and its timed work. One world thread serves every channel.
#pragma once

#include "game/world/arrival_ring.h"

// FIXME: only the arrival ring so far; the world adds the client list, the
// grid and the timers.
struct mapChannel_t {
  arrivalRing_t arrivals;  // connections handed over by character selection
};
