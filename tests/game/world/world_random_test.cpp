// The world's own pseudo-random numbers: 0 to 32767, the same sequence on
// every platform for a seed.
#include <gtest/gtest.h>

#include <algorithm>

#include "game/world/world_random.h"

namespace {

TEST(WorldRandomTest, KnownSequenceInRange) {
  worldRandom_t random;
  SeedWorldRandom(&random, 1);
  EXPECT_EQ(16838, WorldRandom(&random));
  EXPECT_EQ(5758, WorldRandom(&random));
  EXPECT_EQ(10113, WorldRandom(&random));
  int low = 32767, high = 0;
  for (int i = 0; i < 100000; ++i) {
    int v = WorldRandom(&random);
    low = std::min(low, v);
    high = std::max(high, v);
  }
  EXPECT_EQ(0, low);
  EXPECT_EQ(32767, high);
}

}  // namespace
