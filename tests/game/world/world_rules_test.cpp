// The game's rules in the world: the experience rate where experience is
// earned, the rules listed in the window and in chat, and a reload that
// swaps valid rules in at the next sweep and keeps the old ones otherwise.
#include "common/settings.h"
#include "common/settings_file.h"
#include "data/static_tables.h"
#include "game/world/chat.h"
#include "game/world/commands.h"
#include "game/world/progression.h"
#include "game/world/world_rules.h"
#include "platform/system.h"
#include "tests/game/world/world_harness.h"
#include "tests/support/test_support.h"

namespace world_test {
namespace {

class WorldRulesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { LoadStaticTables(); }

  void SetUp() override {
    client_ = world_.Enter(&peer_, MakeCharacter("Aria", "Vell", 10, 20, 30));
    Drain(&peer_, client_);
  }

  // The log messages ("INFO text") of `run`.
  template <typename F>
  std::vector<std::string> Logged(F run) {
    testing::internal::CaptureStdout();
    run();
    return ms::test::LogMessages(testing::internal::GetCapturedStdout());
  }
  std::vector<std::string> Console(const std::string& line) {
    return Logged([&] { RunConsoleLine(world_.world(), line); });
  }

  // The rules of `contents` put in force as the start-up does.
  void Start(const std::string& contents) {
    ms::test::WriteFile(path_, contents);
    ms::Settings s = ms::DefaultSettings();
    std::string problem;
    ASSERT_TRUE(ms::LoadSettingsFile(path_, &s, &problem)) << problem;
    ASSERT_TRUE(ms::LoadSettings(&s, &problem)) << problem;
    StartWorldRules(world_.world(), s.gameRules, path_);
  }

  // The amount of the one experience message (452) among `calls`; -1 if none.
  static std::int64_t Earned(const std::vector<Call>& calls) {
    std::int64_t earned = -1;
    for (const Call& c : calls) {
      if (c.method != 452) continue;
      EXPECT_EQ(-1, earned) << "one experience message";
      earned = c.args.items[0].items[1].integer;
    }
    return earned;
  }

  TestChannel world_;
  Peer peer_;
  mapChannelClient_t* client_ = nullptr;
  ms::test::TempFolder folder_;
  const std::string path_ = folder_.File("marrowspindle.toml");
};

// Experience earned in play goes through the rate (rounded to the nearest
// whole point, nothing below one half); what a command gives does not.
TEST_F(WorldRulesTest, TheExperienceRateScalesEarnedExperienceOnly) {
  const struct {
    double rate;
    std::int32_t base;
    std::int64_t earned;  // -1: nothing sent
  } kCases[] = {
      {1.0, 100, 100}, {2.0, 100, 200}, {0.1, 100, 10}, {0.5, 3, 2},   {0.1, 4, -1},
      {100.0, 7, 700}, {1.0, 0, -1},    {2.0, -5, -1},  {100.0, INT32_MAX, INT32_MAX},
  };
  for (const auto& c : kCases) {
    client_->player->experience = 0;
    world_.world()->rules.experienceRate = c.rate;
    AwardExperience(client_, c.base);
    EXPECT_EQ(c.earned, Earned(Drain(&peer_, client_))) << c.base << " at " << c.rate;
  }

  world_.world()->rules.experienceRate = 2.0;
  client_->player->experience = 0;
  client_->player->actor->level = 1;
  EXPECT_TRUE(RunCommand(client_, ".givexp 100"));
  EXPECT_EQ(100, Earned(Drain(&peer_, client_))) << ".givexp is not scaled";
  EXPECT_EQ(std::vector<std::string>{"INFO xp Aria 100: done"}, Console("xp Aria 100"));
  EXPECT_EQ(100, Earned(Drain(&peer_, client_))) << "xp in the window is not scaled";
}

TEST_F(WorldRulesTest, RulesAreListedWithTheirSources) {
  platform::SetEnvironment("MARROWSPINDLE_RULE_RESPAWN_SECONDS", "30");
  Start("[rules]\nexperience_rate = 1.5\n");
  platform::SetEnvironment("MARROWSPINDLE_RULE_RESPAWN_SECONDS", "");
  const std::vector<std::string> lines = {
      "experience_rate 1.5 (file)",           "capture_experience 0 (default)", "spar_attack_ms 2000 (default)",
      "spar_damage_min 8 (default)",          "spar_damage_max 14 (default)",   "experience_per_defeat 300 (default)",
      "credits_per_defeat 25 (default)",      "respawn_seconds 30 (variable)",  "companions_per_player 2 (default)"};
  std::vector<std::string> window = {"INFO Rules:"};
  std::string chat = "Rules:";
  for (const std::string& line : lines) {
    window.push_back("INFO   " + line);
    chat += "\n" + line;
  }
  EXPECT_EQ(window, Console("rules"));
  EXPECT_TRUE(RunCommand(client_, ".rules"));
  EXPECT_EQ(std::vector<Call>{MakeCall(8, 553, Tuple({Unicode(chat)}))}, Drain(&peer_, client_));
}

TEST_F(WorldRulesTest, AReloadAppliesValidRulesAtTheNextSweepAndKeepsTheOldOnesOtherwise) {
  Start("game_port = 18102\n[rules]\nexperience_rate = 1\n");

  ms::test::WriteFile(path_, "game_port = 18102\n[rules]\nexperience_rate = 2\ncapture_experience = 40\n");
  EXPECT_EQ(std::vector<std::string>{"INFO Reloaded " + path_ + ": the rules apply from the next sweep"},
            Console("reload"));
  EXPECT_EQ(1.0, world_.world()->rules.experienceRate) << "not before the next sweep";
  EXPECT_EQ((std::vector<std::string>{"INFO experience_rate 1 -> 2", "INFO capture_experience 0 -> 40"}),
            Logged([&] { ApplyPendingRules(world_.world()); }));
  EXPECT_EQ(2.0, world_.world()->rules.experienceRate);
  EXPECT_EQ(40, world_.world()->rules.captureExperience);
  EXPECT_TRUE(Logged([&] { ApplyPendingRules(world_.world()); }).empty()) << "swapped once";
  AwardExperience(client_, 10);
  EXPECT_EQ(20, Earned(Drain(&peer_, client_)));

  // A rule out of range, a file that is no TOML, a damage range upside down:
  // one red line each, nothing waits, the rules in force stay.
  const struct {
    const char* contents;
    std::string why;
  } kBad[] = {
      {"[rules]\nexperience_rate = 500\n", path_ + ", line 2: rule experience_rate must be from 0.1 to 100"},
      {"[rules\n", path_ + ", line 1: not valid TOML"},
      {"[rules]\nspar_damage_min = 50\n",
       "invalid value in rules spar_damage_min and spar_damage_max (spar_damage_min must not be above "
       "spar_damage_max)"},
  };
  for (const auto& c : kBad) {
    ms::test::WriteFile(path_, c.contents);
    EXPECT_EQ(std::vector<std::string>{"ERROR Not reloaded: " + c.why + "; the rules in force stay"},
              Console("reload"))
        << c.contents;
    EXPECT_TRUE(Logged([&] { ApplyPendingRules(world_.world()); }).empty()) << c.contents;
    EXPECT_EQ(2.0, world_.world()->rules.experienceRate) << c.contents;
  }

  // Other settings that changed are named as needing a restart; the rules
  // back at their defaults show their source again.
  ms::test::WriteFile(path_, "game_port = 18103\ndatabase = 'b.sqlite'\n");
  EXPECT_EQ(std::vector<std::string>{"WARN Reloaded " + path_ +
                                     ": the rules apply from the next sweep; database, game_port changed and need a "
                                     "restart"},
            Console("reload"));
  EXPECT_EQ((std::vector<std::string>{"INFO experience_rate 2 -> 1", "INFO capture_experience 40 -> 0"}),
            Logged([&] { ApplyPendingRules(world_.world()); }));
  EXPECT_EQ("INFO   experience_rate 1 (default)", Console("rules").at(1));
  Console("reload");
  EXPECT_EQ(std::vector<std::string>{"INFO Rules reloaded: none changed"},
            Logged([&] { ApplyPendingRules(world_.world()); }));
}

}  // namespace
}  // namespace world_test
