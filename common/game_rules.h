// The game's rules the host sets in the settings file's [rules] table (and
// MARROWSPINDLE_RULE_<NAME> variables). Each rule is read in exactly one place
// of the world; the defaults leave the game as it is without a [rules] table.
// The world holds one copy, swapped whole between two sweeps on a reload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// Where a rule's value came from.
enum class ruleSource_t : std::uint8_t { kDefault, kFile, kVariable };
// "default", "file" or "variable".
const char* RuleSourceName(ruleSource_t source);

// One rule: its key in [rules], its variable, its range, its field and what
// it does. Whole-number rules take integers only; experience_rate, the one
// decimal, has no whole field. A new rule is a field above and a row below.
struct ruleField_t {
  const char* key;
  const char* variable;
  double low;
  double high;
  std::int32_t GameRules::*whole;
  const char* meaning;
};
inline constexpr ruleField_t kRuleFields[] = {
    {"experience_rate", "MARROWSPINDLE_RULE_EXPERIENCE_RATE", 0.1, 100, nullptr,
     "multiplies experience earned in play (defeats, captures); not .givexp or xp"},
    {"capture_experience", "MARROWSPINDLE_RULE_CAPTURE_EXPERIENCE", 0, 1000000, &GameRules::captureExperience,
     "experience for capturing a control point"},
    {"spar_attack_ms", "MARROWSPINDLE_RULE_SPAR_ATTACK_MS", 100, 60000, &GameRules::sparAttackMs,
     "milliseconds between a sparring partner's attacks"},
    {"spar_damage_min", "MARROWSPINDLE_RULE_SPAR_DAMAGE_MIN", 0, 100000, &GameRules::sparDamageMin,
     "least damage of a sparring partner's attack"},
    {"spar_damage_max", "MARROWSPINDLE_RULE_SPAR_DAMAGE_MAX", 0, 100000, &GameRules::sparDamageMax,
     "most damage of a sparring partner's attack"},
    {"experience_per_defeat", "MARROWSPINDLE_RULE_EXPERIENCE_PER_DEFEAT", 0, 1000000, &GameRules::experiencePerDefeat,
     "experience for defeating a sparring partner"},
    {"credits_per_defeat", "MARROWSPINDLE_RULE_CREDITS_PER_DEFEAT", 0, 1000000, &GameRules::creditsPerDefeat,
     "credits for defeating a sparring partner"},
    {"respawn_seconds", "MARROWSPINDLE_RULE_RESPAWN_SECONDS", 1, 3600, &GameRules::respawnSeconds,
     "seconds until a defeated sparring partner returns"},
    {"companions_per_player", "MARROWSPINDLE_RULE_COMPANIONS_PER_PLAYER", 0, 8, &GameRules::companionsPerPlayer,
     "companions one player may have at once"},
};
inline constexpr std::size_t kRuleCount = sizeof(kRuleFields) / sizeof(kRuleFields[0]);

// The rules and where each of them came from, as read at start or reload.
struct rulesRead_t {
  GameRules rules;
  ruleSource_t sources[kRuleCount] = {};
};

// The index of rule `key` in kRuleFields, or -1.
int FindRule(const std::string& key);
double RuleValue(const GameRules& rules, std::size_t index);
// Sets rule `index` to `value`; false (and no change) when it is outside the
// rule's range, or not whole for a whole-number rule.
bool SetRule(GameRules* rules, std::size_t index, double value);
// "1", "0.5", "2000".
std::string RuleValueText(const GameRules& rules, std::size_t index);
// "rule experience_rate must be from 0.1 to 100".
std::string RuleRangeProblem(std::size_t index);

// Reads every MARROWSPINDLE_RULE_<NAME> variable that is set over *io. False
// with `problem` naming the variable, the rule and its range, and *io
// unchanged, on a value that is not a number in range.
bool LoadRuleVariables(rulesRead_t* io, std::string* problem);
// The rules that hang together: spar_damage_min at most spar_damage_max.
bool CheckRuleRelations(const GameRules& rules, std::string* problem);

// "experience_rate 1 -> 2" for each rule that differs, in table order.
std::vector<std::string> RuleChanges(const GameRules& before, const GameRules& after);
// "experience_rate 2 (file)" for every rule, in table order.
std::vector<std::string> RuleLines(const rulesRead_t& read);

}  // namespace ms
