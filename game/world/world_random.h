// The world's pseudo-random numbers, 0 to 32767: a small linear congruential
// generator of our own (the constants of the classic C library one), so the
// sequence is the same on every platform. World thread only.
#pragma once

#include <cstdint>

std::int32_t WorldRandom();
void SeedWorldRandom(std::uint32_t seed);
