// The game's rules of the settings file while the program runs: listed in
// the window, changed in the file and applied by reload without a restart,
// and a bad change refused with the rules in force kept.
#include <gtest/gtest.h>

#include <string>

#include "platform/system.h"
#include "tests/e2e/program_process.h"
#include "tests/support/test_support.h"

#if defined(__linux__)
#include <unistd.h>
#endif

namespace ms {
namespace {

#if defined(__linux__)
// Linux only, since the test keeps the running program's pid_t and waits for that process to exit.
// Once the client stays in the world, the test lists the rules and reloads a changed file whose
// game_port change is only reported. It then reloads an out-of-range value, which is refused, and
// stops the program.
TEST(RulesReloadTest, ReloadAppliesAChangedRuleWithoutARestartAndRefusesABadOne) {
  test::ProgramEnvironment env;
  test::TempFolder folder;
  const std::string settings = folder.File("marrowspindle.toml");
  test::WriteFile(settings, "[rules]\nexperience_rate = 1\n");
  TypedProgram program(folder, folder.File("characters.sqlite"));
  ASSERT_TRUE(program.Started());
  const pid_t pid = program.pid();
  const std::string output = folder.File("output.txt");
  auto type = [&](const std::string& line) { return program.Type(line); };
  // Typing starts only after the client reports that it is in the world, waiting up to 20 s; if
  // that never happens, every check inside is skipped.
  const bool inWorld = WaitForText(folder.File("report.txt"), "stay: ok (in the world", 20000);
  EXPECT_TRUE(inWorld) << test::ReadFile(output);
  if (inWorld) {
    EXPECT_TRUE(type("rules"));
    EXPECT_TRUE(WaitForText(output, "   experience_rate 1 (file)", 10000)) << test::ReadFile(output);
    EXPECT_TRUE(WaitForText(output, "   capture_experience 0 (default)", 10000)) << test::ReadFile(output);

    // game_port sits outside [rules]. The reload reports that it needs a restart, while the two
    // rules change from the next sweep.
    test::WriteFile(settings, "game_port = 1\n[rules]\nexperience_rate = 2\ncapture_experience = 25\n");
    EXPECT_TRUE(type("reload"));
    EXPECT_TRUE(WaitForText(output,
                            "Reloaded marrowspindle.toml: the rules apply from the next sweep; game_port changed and "
                            "need a restart",
                            10000))
        << test::ReadFile(output);
    EXPECT_TRUE(WaitForText(output, "[INFO] experience_rate 1 -> 2", 10000)) << test::ReadFile(output);
    EXPECT_TRUE(WaitForText(output, "[INFO] capture_experience 0 -> 25", 10000)) << test::ReadFile(output);

    // 1000 is above the limit of 100 named in the error, so the whole file is refused and
    // experience_rate stays at 2, which the next rules listing checks.
    test::WriteFile(settings, "[rules]\nexperience_rate = 1000\n");
    EXPECT_TRUE(type("reload"));
    EXPECT_TRUE(WaitForText(output,
                            "[ERROR] Not reloaded: marrowspindle.toml, line 2: rule experience_rate must be from 0.1 "
                            "to 100; the rules in force stay",
                            10000))
        << test::ReadFile(output);
    EXPECT_TRUE(type("rules"));
    EXPECT_TRUE(WaitForText(output, "   experience_rate 2 (file)", 10000)) << test::ReadFile(output);
    EXPECT_TRUE(type("stop"));
  }
  // Waits up to 10 s for the process and expects exit status 0.
  EXPECT_EQ(0, WaitForExit(pid, 10000)) << test::ReadFile(output);
}
#endif

}  // namespace
}  // namespace ms
