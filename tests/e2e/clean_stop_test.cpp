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

#include "platform/stop.h"
#include "platform/system.h"
#include "tests/game/store/store_fixture.h"
#include "tests/support/test_support.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace ms {
namespace {

#if !defined(_WIN32)
using Clock = std::chrono::steady_clock;

// Starts the program in `folder` with its output in output.txt and its
// input from `input` (-1: /dev/null, at its end at once).
pid_t StartProgram(const test::TempFolder& folder, int input = -1) {
  const std::string program = test::ProgramPath("marrowspindle");
  const std::string output = folder.File("output.txt");
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = input >= 0 ? input : open("/dev/null", O_RDONLY);
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || chdir(folder.path().c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// The program with the headless client as its game client, staying in the
// world; the characters kept in `database`, the client's report in
// report.txt.
pid_t StartStaying(const test::TempFolder& folder, const std::string& database, int input = -1) {
  std::filesystem::copy_file(test::ProgramPath("headless_client"), folder.path() / "cindervault.exe");
  platform::SetEnvironment("MARROWSPINDLE_DATABASE", database.c_str());
  platform::SetEnvironment("MARROWSPINDLE_CLIENT_REPORT", folder.File("report.txt").c_str());
  platform::SetEnvironment("MARROWSPINDLE_CLIENT_LOAD", "--stay");
  const pid_t pid = StartProgram(folder, input);
  platform::SetEnvironment("MARROWSPINDLE_DATABASE", "");
  platform::SetEnvironment("MARROWSPINDLE_CLIENT_REPORT", "");
  platform::SetEnvironment("MARROWSPINDLE_CLIENT_LOAD", "");
  return pid;
}

bool WaitForText(const std::string& file, const std::string& text, int timeoutMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < end) {
    if (test::ReadFile(file).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The exit status, or -1 when the process is still running after `timeoutMs`.
int WaitForExit(pid_t pid, int timeoutMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < end) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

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
// Commands typed into the window while a player is in the world: the
// replies in the log, the player's progress given and kept, and "stop" as
// the orderly stop.
TEST(ConsoleTest, CommandsFromTheWindowReachTheWorldAndStopEndsTheRun) {
  test::ProgramEnvironment env;
  test::TempFolder folder;
  const std::string database = folder.File("characters.sqlite");
  int pipeEnds[2];
  ASSERT_EQ(0, pipe(pipeEnds));
  const pid_t pid = StartStaying(folder, database, pipeEnds[0]);
  close(pipeEnds[0]);
  ASSERT_GT(pid, 0);
  const std::string output = folder.File("output.txt");
  auto type = [&](const std::string& line) {
    const std::string text = line + "\n";
    return write(pipeEnds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
  };
  const bool inWorld = WaitForText(folder.File("report.txt"), "stay: ok (in the world", 20000);
  EXPECT_TRUE(inWorld) << test::ReadFile(output);
  if (inWorld) {
    EXPECT_TRUE(type("who"));
    EXPECT_TRUE(WaitForText(output, "  Stayer: map 1220 at (894.9, 307.9, 347.1), level 1", 10000))
        << test::ReadFile(output);
    EXPECT_TRUE(type("xp Stayer 500"));
    EXPECT_TRUE(type("give Nobody 8 1"));
    EXPECT_TRUE(WaitForText(output, "Nobody named Nobody is in the world", 10000)) << test::ReadFile(output);
    EXPECT_TRUE(type("stop"));
  }
  const int status = WaitForExit(pid, 10000);
  close(pipeEnds[1]);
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
