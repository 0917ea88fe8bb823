// The host page in the whole program, seen from the system's socket table:
// where it listens by default, and that page_port = 0 opens nothing.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "platform/system.h"
#include "tests/e2e/program_process.h"
#include "tests/support/test_support.h"

namespace ms {
namespace {

#if defined(__linux__)
// "127.0.0.1:8080" for each TCP socket the process listens on, from /proc.
std::set<std::string> ListeningOf(pid_t pid) {
  std::set<std::string> inodes;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (target.compare(0, 8, "socket:[") == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::set<std::string> listening;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (state != "0A" || inodes.count(inode) == 0) continue;
      const std::size_t colon = local.find(':');
      const unsigned port = static_cast<unsigned>(std::stoul(local.substr(colon + 1), nullptr, 16));
      std::string address = local.substr(0, colon);
      if (address.size() == 8) {
        const unsigned long a = std::stoul(address, nullptr, 16);  // little-endian bytes
        address = std::to_string(a & 255) + "." + std::to_string(a >> 8 & 255) + "." + std::to_string(a >> 16 & 255) +
                  "." + std::to_string(a >> 24 & 255);
      }
      listening.insert(address + ":" + std::to_string(port));
    }
  }
  return listening;
}

std::string Loopback(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// The start line in the window: the page's link with its 64-digit key, then
// the line's end.
std::regex LinkLine(std::uint16_t port) {
  return std::regex("Host page: http://127\\.0\\.0\\.1:" + std::to_string(port) + "/#[0-9a-f]{64}\r?\n");
}

// The program staying in the world until the client is in, then stopped
// with a signal: whether the client got in, the addresses it listened on by
// then, its exit status and its output.
struct stayedRun_t {
  bool inWorld = false;
  std::set<std::string> listening;
  int status = -1;
  std::string output;
};
stayedRun_t StayAndStop(const test::TempFolder& folder) {
  stayedRun_t run;
  const pid_t pid = StartStaying(folder, folder.File("characters.sqlite"));
  if (pid <= 0) return run;
  run.inWorld = WaitForText(folder.File("report.txt"), "stay: ok (in the world", 20000);
  run.listening = ListeningOf(pid);
  kill(pid, SIGTERM);
  run.status = WaitForExit(pid, 10000);
  run.output = test::ReadFile(folder.File("output.txt"));
  return run;
}

TEST(HostPageProgramTest, ByDefaultThePageListensOnLoopbackOnlyAndPrintsItsLink) {
  test::ProgramEnvironment env;
  test::TempFolder folder;
  const stayedRun_t run = StayAndStop(folder);
  EXPECT_EQ(0, run.status);
  const std::string& output = run.output;
  ASSERT_TRUE(run.inWorld) << output;
  const std::set<std::string> want = {Loopback(env.login), Loopback(env.queue), Loopback(env.game),
                                      Loopback(env.page)};
  EXPECT_EQ(want, run.listening);
  EXPECT_TRUE(std::regex_search(output, LinkLine(env.page))) << output;
}

// The link scrolls away in a long run: "page" in the window shows it again,
// with the same key, and the log file still never keeps the key.
TEST(HostPageProgramTest, ThePageCommandShowsTheLinkAgain) {
  test::ProgramEnvironment env;
  test::TempFolder folder;
  TypedProgram program(folder, folder.File("characters.sqlite"));
  ASSERT_TRUE(program.Started());
  const std::string output = folder.File("output.txt");
  const bool inWorld = WaitForText(folder.File("report.txt"), "stay: ok (in the world", 20000);
  EXPECT_TRUE(inWorld) << test::ReadFile(output);
  std::smatch first;
  const std::string before = test::ReadFile(output);
  ASSERT_TRUE(std::regex_search(before, first, LinkLine(env.page))) << before;
  if (inWorld) {
    EXPECT_TRUE(program.Type("page"));
    EXPECT_TRUE(WaitForText(output, first.str(), 10000, before.size())) << test::ReadFile(output);
    EXPECT_TRUE(program.Type("stop"));
  }
  EXPECT_EQ(0, WaitForExit(program.pid(), 10000));
  const std::string key = first.str().substr(first.str().find('#') + 1, 64);
  const std::string logFile = test::ReadFile(folder.File("marrowspindle.log"));
  EXPECT_NE(std::string::npos, logFile.find("(its key is shown in the program's window only)")) << logFile;
  EXPECT_EQ(std::string::npos, logFile.find(key));
}

TEST(HostPageProgramTest, PagePortZeroOpensNothing) {
  test::ProgramEnvironment env;
  platform::SetEnvironment("MARROWSPINDLE_PAGE_PORT", "0");
  test::TempFolder folder;
  const stayedRun_t run = StayAndStop(folder);
  EXPECT_EQ(0, run.status);
  const std::string& output = run.output;
  ASSERT_TRUE(run.inWorld) << output;
  const std::set<std::string> want = {Loopback(env.login), Loopback(env.queue), Loopback(env.game)};
  EXPECT_EQ(want, run.listening);
  EXPECT_EQ(std::string::npos, output.find("Host page")) << output;
}

TEST(HostPageProgramTest, APortInUseIsOneYellowLineAndTheGameStillStarts) {
  test::ProgramEnvironment env;
  test::TempFolder folder;
  // Something else holds the page's port.
  test::Listener holder;
  ASSERT_NE(0, holder.port);
  platform::SetEnvironment("MARROWSPINDLE_PAGE_PORT", std::to_string(holder.port).c_str());
  const stayedRun_t run = StayAndStop(folder);
  EXPECT_EQ(0, run.status);
  const std::string& output = run.output;
  ASSERT_TRUE(run.inWorld) << output;
  EXPECT_NE(std::string::npos, output.find("[WARN] TCP port " + std::to_string(holder.port) +
                                           " is already in use: no host page this time (the page_port setting "
                                           "picks another)"))
      << output;
}
#endif

}  // namespace
}  // namespace ms
