#include "game/world/world_random.h"

namespace {

std::uint32_t state = 1;  // world thread only

}  // namespace

std::int32_t WorldRandom() {
  state = state * 1103515245u + 12345u;
  return static_cast<std::int32_t>((state >> 16) & 0x7FFF);
}

void SeedWorldRandom(std::uint32_t seed) { state = seed; }
