/*
 * Reads, checks and reports the game rules through kRuleFields. Each entry gives a key, an
 * environment variable, a range, and a pointer to an int32 member, or null for experienceRate.
 * LoadRuleVariables lays the variables over rules already read, all or nothing. CheckRuleRelations
 * checks limits that span fields, and RuleChanges and RuleLines render the values as text with
 * Number.
 */
#include "common/game_rules.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace ms {
namespace {

std::string Number(double value) {
  char text[32];
  // %.15g gives up to 15 significant digits with no trailing zeros, so 1.5 prints as 1.5 and 2.0
  // as 2.
  std::snprintf(text, sizeof(text), "%.15g", value);
  return text;
}

// A decimal number and nothing else; false for text that is none.
bool ParseDecimal(const char* text, double* out) {
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text, &end);
  // Rejects empty text, trailing characters such as "1.5x", overflow, and inf or nan; strtod still
  // skips leading whitespace, so " 2" is accepted.
  if (end == text || *end != '\0' || errno == ERANGE || !std::isfinite(value)) return false;
  *out = value;
  return true;
}

}  // namespace


const char* RuleSourceName(ruleSource_t source) {
  switch (source) {
    case ruleSource_t::kFile:
      return "file";
    case ruleSource_t::kVariable:
      return "variable";
    case ruleSource_t::kDefault:
      break;
  }
  return "default";
}

int FindRule(const std::string& key) {
  for (std::size_t i = 0; i < kRuleCount; ++i) {
    if (key == kRuleFields[i].key) return static_cast<int>(i);
  }
  return -1;
}

double RuleValue(const GameRules& rules, std::size_t index) {
  const auto whole = kRuleFields[index].whole;
  return whole == nullptr ? rules.experienceRate : rules.*whole;
}

bool SetRule(GameRules* rules, std::size_t index, double value) {
  const ruleField_t& field = kRuleFields[index];
  // The negated test also rejects NaN, which fails both comparisons.
  if (!(value >= field.low && value <= field.high)) return false;
  if (field.whole == nullptr) {
    rules->experienceRate = value;
    return true;
  }
  // Whole-number fields reject fractions: 2.5 fails, while 3.0 is stored as 3.
  if (value != std::floor(value)) return false;
  rules->*field.whole = static_cast<std::int32_t>(value);
  return true;
}

std::string RuleValueText(const GameRules& rules, std::size_t index) { return Number(RuleValue(rules, index)); }

std::string RuleRangeProblem(std::size_t index) {
  const ruleField_t& field = kRuleFields[index];
  return std::string("rule ") + field.key + " must be " + (field.whole != nullptr ? "a whole number " : "") + "from " +
         Number(field.low) + " to " + Number(field.high);
}

bool LoadRuleVariables(rulesRead_t* io, std::string* problem) {
  // Works on a copy, so one bad variable leaves *io unchanged. A variable that is unset or empty
  // keeps the earlier value and source.
  rulesRead_t read = *io;
  for (std::size_t i = 0; i < kRuleCount; ++i) {
    const char* text = std::getenv(kRuleFields[i].variable);
    if (text == nullptr || text[0] == '\0') continue;
    double value = 0;
    if (!ParseDecimal(text, &value) || !SetRule(&read.rules, i, value)) {
      *problem = std::string(kRuleFields[i].variable) + " (" + RuleRangeProblem(i) + ")";
      return false;
    }
    read.sources[i] = ruleSource_t::kVariable;
  }
  *io = read;
  return true;
}

bool CheckRuleRelations(const GameRules& rules, std::string* problem) {
  if (rules.sparDamageMin <= rules.sparDamageMax) return true;
  *problem = "rules spar_damage_min and spar_damage_max (spar_damage_min must not be above spar_damage_max)";
  return false;
}

std::vector<std::string> RuleChanges(const GameRules& before, const GameRules& after) {
  std::vector<std::string> changes;
  for (std::size_t i = 0; i < kRuleCount; ++i) {
    // Both fields are compared as doubles through RuleValue, so only fields that differ are
    // reported.
    if (RuleValue(before, i) == RuleValue(after, i)) continue;
    changes.push_back(std::string(kRuleFields[i].key) + " " + RuleValueText(before, i) + " -> " +
                      RuleValueText(after, i));
  }
  return changes;
}

std::vector<std::string> RuleLines(const rulesRead_t& read) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < kRuleCount; ++i) {
    lines.push_back(std::string(kRuleFields[i].key) + " " + RuleValueText(read.rules, i) + " (" +
                    RuleSourceName(read.sources[i]) + ")");
  }
  return lines;
}

}  // namespace ms
