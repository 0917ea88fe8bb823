// The world's pseudo-random numbers, 0 to 32767: a small linear congruential
// generator of our own (the constants of the classic C library one), so the
// sequence is the same on every platform. World thread only.
#pragma once

#include <cstdint>

struct worldRandom_t {
  std::uint32_t state = 1;
};

std::int32_t WorldRandom(worldRandom_t* random);
void SeedWorldRandom(worldRandom_t* random, std::uint32_t seed);
