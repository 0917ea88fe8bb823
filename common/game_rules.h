// The game's rules the host sets in the settings file's [rules] table (and
// MARROWSPINDLE_RULE_<NAME> variables). Each rule is read in exactly one place
// of the world; the defaults leave the game as it is without a [rules] table.
// The world holds one copy, swapped whole between two sweeps on a reload.
#pragma once

#include <cstdint>

namespace ms {

struct GameRules {
  // Multiplies experience earned in play (defeats, captures), never what a
  // command gives. 0.1-100.
  double experienceRate = 1.0;
  // Experience for capturing a control point. 0 keeps a capture as it is.
  std::int32_t captureExperience = 0;
  // Sparring partners and companions.
  std::int32_t sparAttackMs = 2000;
  std::int32_t sparDamageMin = 8;
  std::int32_t sparDamageMax = 14;
  std::int32_t experiencePerDefeat = 300;
  std::int32_t creditsPerDefeat = 25;
  std::int32_t respawnSeconds = 10;
  std::int32_t companionsPerPlayer = 2;
};

}  // namespace ms
