// A stop from outside (Ctrl+C, SIGTERM) while a player is in the world: the
// same orderly stop as when the client exits, the player saved, exit 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <memory>
#include <thread>
#include <vector>

#include "game/store/character_count.h"
#include "platform/stop.h"
#include "platform/system.h"
#include "tests/game/store/store_fixture.h"
#include "tests/support/test_support.h"
#include "tests/e2e/program_process.h"

#if defined(__linux__)
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace ms {
namespace {

#if defined(__linux__)
// Input at its end from the start (/dev/null): the program runs on until the
// signal, so the end of the input stops nothing.
TEST(CleanStopTest, ASignalStopsInOrderAndSavesThePlayer) {
  for (int signal : {SIGINT, SIGTERM}) {
    test::ProgramEnvironment env;
    test::TempFolder folder;
    const std::string database = folder.File("characters.sqlite");
    const pid_t pid = StartStaying(folder, database);
    ASSERT_GT(pid, 0);
    const bool inWorld = WaitForText(folder.File("report.txt"), "stay: ok (in the world", 20000);
    kill(pid, signal);
    const int status = WaitForExit(pid, 5000);
    ASSERT_TRUE(inWorld) << test::ReadFile(folder.File("output.txt"));
    EXPECT_EQ(0, status) << "signal " << signal << "\n" << test::ReadFile(folder.File("output.txt"));
    const std::vector<std::string> lines = test::LogMessages(test::ReadFile(folder.File("output.txt")));
    auto shutting = std::find(lines.begin(), lines.end(), "INFO Shutting down...");
    ASSERT_NE(lines.end(), shutting);
    EXPECT_NE(lines.end(), std::find(shutting, lines.end(), "INFO Exiting..."));
    EXPECT_TRUE(WaitForText(folder.File("report.txt"), "the server closed the connection", 5000))
        << "the client sees the server go";

    auto store = std::make_unique<DataInterfaceWorkerThread_t>();
    std::string error;
    ASSERT_TRUE(TryStartCharacterStore(store.get(), database.c_str(), &error)) << error;
    auto saved = test::Load(store.get(), 1, 1);
    ASSERT_TRUE(saved.has_value());
    EXPECT_TRUE(saved->kept.present) << "the player still in the world was saved";
    EXPECT_EQ(5, saved->kept.credits);
    StopCharacterStore(store.get());
  }
}
// A change is written within the save interval while the player plays on,
// so a hard kill (a closed window that sends nothing, a power cut) keeps it.
// The interval is set to 1 s to keep the run short; that the save comes
// within the interval is held by the world's test on its own clock.
TEST(HardKillTest, AChangeIsKeptWhenTheProgramIsKilledAfterTheSaveInterval) {
  test::ProgramEnvironment env;
  platform::SetEnvironment("MARROWSPINDLE_SAVE_INTERVAL_SECONDS", "1");
  test::TempFolder folder;
  const std::string database = folder.File("characters.sqlite");
  TypedProgram program(folder, database);
  ASSERT_TRUE(program.Started());
  const pid_t pid = program.pid();
  const std::string output = folder.File("output.txt");
  bool saved = false;
  // The client's own change (".givecredits 5" as it enters) is saved first,
  // so that no save of the state before the typed change is still on its
  // way when the typed change is made.
  if (WaitForText(folder.File("report.txt"), "stay: ok (in the world", 20000) &&
      WaitForText(output, "Character Stayer (slot 1) saved", 10000)) {
    if (program.Type("xp Stayer 500") &&
        WaitForText(output, "xp Stayer 500: done", 10000)) {
      const std::size_t changed = test::ReadFile(output).size();
      saved = WaitForText(output, "Character Stayer (slot 1) saved", 10000, changed);
    }
  }
  kill(pid, SIGKILL);
  WaitForExit(pid, 5000);
  const std::string log = test::ReadFile(output);
  ASSERT_TRUE(saved) << "saved with no stop, the player still in the world\n" << log;
  EXPECT_EQ(std::string::npos, log.find("Shutting down")) << "the kill left no time for the orderly stop";
  EXPECT_TRUE(std::filesystem::exists(database + ".lock")) << "the killed program's lock file stays";

  // The stale lock file blocks nothing.
  auto store = std::make_unique<DataInterfaceWorkerThread_t>();
  std::string error;
  ASSERT_TRUE(TryStartCharacterStore(store.get(), database.c_str(), &error)) << error;
  auto kept = test::Load(store.get(), 1, 1);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(5, kept->kept.credits);
  EXPECT_EQ(500u, kept->kept.experience) << "the change made before the kill is kept";
  StopCharacterStore(store.get());
  EXPECT_FALSE(std::filesystem::exists(database + ".lock")) << "and goes at a clean stop";
}

// Commands typed into the window while a player is in the world: the
// replies in the log, the player's progress given and kept, and "stop" as
// the orderly stop.
TEST(ConsoleTest, CommandsFromTheWindowReachTheWorldAndStopEndsTheRun) {
  test::ProgramEnvironment env;
  test::TempFolder folder;
  const std::string database = folder.File("characters.sqlite");
  TypedProgram program(folder, database);
  ASSERT_TRUE(program.Started());
  const pid_t pid = program.pid();
  const std::string output = folder.File("output.txt");
  auto type = [&](const std::string& line) { return program.Type(line); };
  const bool inWorld = WaitForText(folder.File("report.txt"), "stay: ok (in the world", 20000);
  EXPECT_TRUE(inWorld) << test::ReadFile(output);
  if (inWorld) {
    EXPECT_TRUE(type("who"));
    EXPECT_TRUE(WaitForText(output, "  Stayer: map 1220 at (894.9, 307.9, 347.1), level 1", 10000))
        << test::ReadFile(output);
    EXPECT_TRUE(type("xp Stayer 500"));
    EXPECT_TRUE(type("give Nobody 8 1"));
    EXPECT_TRUE(WaitForText(output, "Nobody named Nobody is in the world", 10000)) << test::ReadFile(output);
    // The stop comes with bots in the world: they go with it, never saved.
    EXPECT_TRUE(type("spar Stayer 3"));
    EXPECT_TRUE(WaitForText(output, "3 sparring partners for Stayer", 10000)) << test::ReadFile(output);
    EXPECT_TRUE(type("bots"));
    EXPECT_TRUE(WaitForText(output, "3 bots in the world", 10000)) << test::ReadFile(output);
    EXPECT_TRUE(type("stop"));
  }
  const int status = WaitForExit(pid, 10000);
  EXPECT_EQ(0, status) << test::ReadFile(output);
  const std::vector<std::string> lines = test::LogMessages(test::ReadFile(output));
  EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "INFO xp Stayer 500: done"));
  auto stopping = std::find(lines.begin(), lines.end(), "INFO Stopping...");
  ASSERT_NE(lines.end(), stopping);
  EXPECT_NE(lines.end(), std::find(stopping, lines.end(), "INFO Shutting down..."));
  for (const std::string& line : lines) {
    EXPECT_EQ(std::string::npos, line.find("give Nobody")) << "a typed line is never logged: " << line;
  }

  auto store = std::make_unique<DataInterfaceWorkerThread_t>();
  std::string error;
  ASSERT_TRUE(TryStartCharacterStore(store.get(), database.c_str(), &error)) << error;
  auto saved = test::Load(store.get(), 1, 1);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(500u, saved->kept.experience) << "the player was saved at the stop with what the console gave";
  std::int64_t stored = 0;
  EXPECT_TRUE(CountCharacters(store.get(), &stored));
  EXPECT_EQ(1, stored) << "no bot was stored";
  StopCharacterStore(store.get());
}
#endif

// The handler's decisions, driven directly: the first request is recorded,
// other events are not requests.
TEST(StopHandlerTest, TheFirstRequestIsRecorded) {
  platform::ResetStopRequest();
  EXPECT_FALSE(platform::StopRequested());
#if defined(_WIN32)
  EXPECT_FALSE(platform::HandleStopEvent(5 /* CTRL_LOGOFF_EVENT */));
  EXPECT_FALSE(platform::StopRequested());
  EXPECT_TRUE(platform::HandleStopEvent(0 /* CTRL_C_EVENT */));
#else
  EXPECT_FALSE(platform::HandleStopEvent(SIGHUP));
  EXPECT_FALSE(platform::StopRequested());
  EXPECT_TRUE(platform::HandleStopEvent(SIGINT));
#endif
  EXPECT_TRUE(platform::StopRequested());
  platform::ResetStopRequest();
}

}  // namespace
}  // namespace ms
