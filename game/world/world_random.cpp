/*
 * A 32-bit linear congruential step; each result is bits 16 to 30 of the new state, which is 0 to
 * 32767.
 */
#include "game/world/world_random.h"

std::int32_t WorldRandom(worldRandom_t* random) {
  random->state = random->state * 1103515245u + 12345u;
  return static_cast<std::int32_t>((random->state >> 16) & 0x7FFF);
}

void SeedWorldRandom(worldRandom_t* random, std::uint32_t seed) { random->state = seed; }
