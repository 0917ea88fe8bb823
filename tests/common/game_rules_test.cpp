// The game's rules as the settings read them: defaults, the file's [rules]
// table, then MARROWSPINDLE_RULE_<NAME>; each value checked against its
// range and remembered with where it came from.
#include "common/game_rules.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/settings.h"
#include "common/settings_file.h"
#include "platform/system.h"
#include "tests/support/test_support.h"

namespace ms {
namespace {

// Each test starts and ends with every setting and rule variable set empty, so a variable one test
// sets cannot leak into the next.
class GameRulesTest : public testing::Test {
 protected:
  void SetUp() override { Clear(); }
  void TearDown() override { Clear(); }
  static void Clear() {
    for (std::size_t i = 0; i < kSettingFieldCount; ++i) platform::SetEnvironment(kSettingFields[i].variable, "");
    for (const ruleField_t& rule : kRuleFields) platform::SetEnvironment(rule.variable, "");
  }

  // Defaults, then the file, then the environment, as the program reads them.
  bool Read(const std::string& contents, Settings* out, std::string* problem) {
    // The file is rewritten on every call, so one fixture can read many contents in turn.
    test::WriteFile(path_, contents);
    *out = DefaultSettings();
    // The file is loaded before the environment, so a variable overrides the file. A false from
    // either step stops the read and leaves the reason in problem.
    return LoadSettingsFile(path_, out, problem) && LoadSettings(out, problem);
  }

  test::TempFolder folder_;
  // folder_ is declared first, so it exists before path_ is built from it.
  const std::string path_ = folder_.File("marrowspindle.toml");
};

TEST_F(GameRulesTest, TheFileSetsRulesAndAVariableWins) {
  // Both variables conflict with the file below, 500 against 1500 and 0.5 against 2, and the
  // variable must win.
  platform::SetEnvironment("MARROWSPINDLE_RULE_SPAR_ATTACK_MS", "500");
  platform::SetEnvironment("MARROWSPINDLE_RULE_EXPERIENCE_RATE", "0.5");
  Settings s;
  std::string problem;
  ASSERT_TRUE(Read("game_port = 18102\n[rules]\nexperience_rate = 2\ncapture_experience = 150\n"
                   "spar_attack_ms = 1500\nspar_damage_min = 0\nspar_damage_max = 100000\n",
                   &s, &problem))
      << problem;
  EXPECT_EQ(18102, s.gamePort) << "the other keys are read as before";
  const GameRules& r = s.gameRules.rules;
  EXPECT_EQ(0.5, r.experienceRate);
  EXPECT_EQ(150, r.captureExperience);
  EXPECT_EQ(500, r.sparAttackMs);
  EXPECT_EQ(0, r.sparDamageMin);
  EXPECT_EQ(100000, r.sparDamageMax);
  EXPECT_EQ(GameRules{}.respawnSeconds, r.respawnSeconds);

  // RuleLines lists every rule in table order with its value and source, including rules left at
  // their default.
  EXPECT_EQ((std::vector<std::string>{"experience_rate 0.5 (variable)", "capture_experience 150 (file)",
                                      "spar_attack_ms 500 (variable)", "spar_damage_min 0 (file)",
                                      "spar_damage_max 100000 (file)", "experience_per_defeat 300 (default)",
                                      "credits_per_defeat 25 (default)", "respawn_seconds 10 (default)",
                                      "companions_per_player 2 (default)"}),
            RuleLines(s.gameRules));
  // RuleChanges lists only the rules whose values differ, as old -> new, so comparing r with
  // itself gives nothing.
  EXPECT_EQ((std::vector<std::string>{"experience_rate 1 -> 0.5", "capture_experience 0 -> 150",
                                      "spar_attack_ms 2000 -> 500", "spar_damage_min 8 -> 0",
                                      "spar_damage_max 14 -> 100000"}),
            RuleChanges(GameRules{}, r));
  EXPECT_TRUE(RuleChanges(r, r).empty());
}

// Each rule at both ends of its range is taken; just past either end it is a
// start-up error naming the rule and the range.
TEST_F(GameRulesTest, EveryRuleTakesItsRangeAndRefusesBeyondIt) {
  struct Case {
    const char* rule;
    const char* low;
    const char* high;
    const char* below;
    const char* above;
    const char* range;
  };
  // The high end for spar_damage_min (14) and the low end for spar_damage_max (8) are not the
  // range ends, because each is read beside the other's default. A min of 14 still fits under the
  // default max of 14, and a max of 8 stays above the default min of 8. The below and above values
  // still bring out the full 0 to 100000 range error.
  const Case kCases[] = {
      {"experience_rate", "0.1", "100", "0.09", "100.5", "from 0.1 to 100"},
      {"capture_experience", "0", "1000000", "-1", "1000001", "a whole number from 0 to 1000000"},
      {"spar_attack_ms", "100", "60000", "99", "60001", "a whole number from 100 to 60000"},
      {"spar_damage_min", "0", "14", "-1", "100001", "a whole number from 0 to 100000"},
      {"spar_damage_max", "8", "100000", "-1", "100001", "a whole number from 0 to 100000"},
      {"experience_per_defeat", "0", "1000000", "-1", "1000001", "a whole number from 0 to 1000000"},
      {"credits_per_defeat", "0", "1000000", "-1", "1000001", "a whole number from 0 to 1000000"},
      {"respawn_seconds", "1", "3600", "0", "3601", "a whole number from 1 to 3600"},
      {"companions_per_player", "0", "8", "-1", "9", "a whole number from 0 to 8"},
  };
  for (const Case& c : kCases) {
    const int index = FindRule(c.rule);
    ASSERT_GE(index, 0) << c.rule;
    for (const char* good : {c.low, c.high}) {
      Settings s;
      std::string problem;
      ASSERT_TRUE(Read(std::string("[rules]\n") + c.rule + " = " + good + "\n", &s, &problem)) << c.rule << problem;
      // RuleValue gives a double for every rule, so whole-number rules are compared through stod
      // as well.
      EXPECT_EQ(std::stod(good), RuleValue(s.gameRules.rules, static_cast<std::size_t>(index))) << c.rule;
      EXPECT_EQ(ruleSource_t::kFile, s.gameRules.sources[index]) << c.rule;
    }
    for (const char* bad : {c.below, c.above}) {
      Settings s;
      std::string problem;
      EXPECT_FALSE(Read(std::string("[rules]\n") + c.rule + " = " + bad + "\n", &s, &problem)) << c.rule << bad;
      EXPECT_EQ(path_ + ", line 2: rule " + c.rule + " must be " + c.range, problem) << c.rule << bad;

      // The same bad value given through the variable yields a message naming the variable instead
      // of a file line.
      platform::SetEnvironment(kRuleFields[index].variable, bad);
      EXPECT_FALSE(Read("", &s, &problem)) << c.rule << bad;
      EXPECT_EQ(std::string(kRuleFields[index].variable) + " (rule " + c.rule + " must be " + c.range + ")", problem);
      // Cleared at once, so the next iteration's file read sees no variable.
      platform::SetEnvironment(kRuleFields[index].variable, "");
    }
  }
}

TEST_F(GameRulesTest, MalformedRulesNameTheLineAndTheRule) {
  const struct {
    const char* contents;
    std::string want;  // after "<file>, "
  } kCases[] = {
      {"[rules]\nexperience_rate = \"2\"\n", "line 2: rule experience_rate must be from 0.1 to 100"},
      {"[rules]\ncapture_experience = 2.5\n", "line 2: rule capture_experience must be a whole number from 0 to 1000000"},
      {"[rules]\nrespawn_seconds = true\n", "line 2: rule respawn_seconds must be a whole number from 1 to 3600"},
      {"[rules]\nexperience_rate = nan\n", "line 2: rule experience_rate must be from 0.1 to 100"},
      {"[rules]\nexperience_rat = 2\n", "line 2: unknown rule \"experience_rat\""},
      {"# a key after the table belongs to it\n[rules]\nexperience_rate = 2\ngame_port = 1\n",
       "line 4: unknown rule \"game_port\""},
      {"rules = 2\n", "line 1: \"rules\" must be a table ([rules])"},
  };
  // The expected text follows the file name and a comma; a quoted number, a fraction, a bool and
  // NaN are all refused by type or range.
  for (const auto& c : kCases) {
    Settings s;
    std::string problem;
    EXPECT_FALSE(Read(c.contents, &s, &problem)) << c.contents;
    EXPECT_EQ(path_ + ", " + c.want, problem) << c.contents;
  }

  // Damage bounds hang together whichever source gives each.
  Settings s;
  std::string problem;
  // A file min of 20 is above the default max of 14, so the pair check fails, and its message
  // carries no file name since the two values may come from different sources.
  EXPECT_FALSE(Read("[rules]\nspar_damage_min = 20\n", &s, &problem));
  EXPECT_EQ("rules spar_damage_min and spar_damage_max (spar_damage_min must not be above spar_damage_max)", problem);
  // With the max raised to 30 through the environment, the file's min of 20 now fits.
  platform::SetEnvironment("MARROWSPINDLE_RULE_SPAR_DAMAGE_MAX", "30");
  EXPECT_TRUE(Read("[rules]\nspar_damage_min = 20\n", &s, &problem)) << problem;
  // Trailing text, as in 2x, makes the whole value refused rather than read as 2.
  platform::SetEnvironment("MARROWSPINDLE_RULE_EXPERIENCE_RATE", "2x");
  EXPECT_FALSE(Read("", &s, &problem));
  EXPECT_EQ("MARROWSPINDLE_RULE_EXPERIENCE_RATE (rule experience_rate must be from 0.1 to 100)", problem);
}

// What a reload compares: the file's other settings, as written.
TEST_F(GameRulesTest, TheFileValuesLeaveTheRulesOut) {
  test::WriteFile(path_, "game_port = 18102\ndatabase = 'a.sqlite'\n[rules]\nexperience_rate = 2\n");
  // The rules table is left out and each value keeps its written text, quotes included.
  const std::map<std::string, std::string> values = SettingsFileValues(path_);
  EXPECT_EQ((std::map<std::string, std::string>{{"database", "'a.sqlite'"}, {"game_port", "18102"}}), values);
  // A file that does not exist gives an empty map rather than a failure.
  EXPECT_TRUE(SettingsFileValues(folder_.File("missing.toml")).empty());
}

}  // namespace
}  // namespace ms
