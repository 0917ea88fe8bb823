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

// One rule: its key in [rules], its variable, its range and what it does.
// Whole-number rules take integers only; experience_rate takes a decimal.
struct ruleField_t {
  const char* key;
  const char* variable;
  double low;
  double high;
  bool whole;
  const char* meaning;
};
inline constexpr std::size_t kRuleCount = 9;
extern const ruleField_t kRuleFields[kRuleCount];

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
