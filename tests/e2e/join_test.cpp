// --join: a friend's program starts no server, only the client, which logs
// in at the host's address with the friend's own account and plays there.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "platform/system.h"
#include "tests/e2e/program_process.h"
#include "tests/support/test_support.h"

namespace ms {
namespace {

// Runs the program with --join and the host's address in `folder`, its input a file of one empty
// line and its output in output.txt, and returns its exit status once it has ended.
int Join(const test::TempFolder& folder, const std::string& host) {
  test::WriteFile(folder.File("input.txt"), "\n");
  return platform::RunAndWait(test::ProgramPath("marrowspindle"), {"--join", host}, folder.path().string(),
                              folder.File("input.txt"), folder.File("output.txt"));
}

#if defined(__linux__)
// 127.0.0.2 stands for the host's address on the home network.
TEST(JoinTest, AFriendJoinsTheHostAndPlaysTheWholeRoad) {
  test::ProgramEnvironment env;
  test::TempFolder hostFolder;
  // These are set only around StartStaying: the forked host takes them with it, and clearing them
  // keeps the friend's run from inheriting them.
  platform::SetEnvironment("MARROWSPINDLE_LAN_ADDRESS", "127.0.0.2");
  // Open accounts let the host make the friend's account at its first login, as checked below.
  platform::SetEnvironment("MARROWSPINDLE_ACCOUNTS_OPEN", "true");
  const pid_t host = StartStaying(hostFolder, hostFolder.File("characters.sqlite"));
  platform::SetEnvironment("MARROWSPINDLE_LAN_ADDRESS", "");
  platform::SetEnvironment("MARROWSPINDLE_ACCOUNTS_OPEN", "");
  ASSERT_GT(host, 0);
  const bool hostInWorld = WaitForText(hostFolder.File("report.txt"), "stay: ok (in the world", 20000);

  test::TempFolder friendFolder;
  // The headless client is copied in as cindervault.exe, the game client that StartStaying also
  // sets up for the host.
  std::filesystem::copy_file(test::ProgramPath("headless_client"), friendFolder.path() / "cindervault.exe");
  platform::SetEnvironment("MARROWSPINDLE_ACCOUNT_USER", "friend");
  platform::SetEnvironment("MARROWSPINDLE_ACCOUNT_PASSWORD", "pw1");
  // The friend's account, password and report path, set only for the Join run and cleared right
  // after it.
  platform::SetEnvironment("MARROWSPINDLE_CLIENT_REPORT", friendFolder.File("report.txt").c_str());
  // -1 stands for a join never tried because the host never reached the world.
  const int status = hostInWorld ? Join(friendFolder, "127.0.0.2") : -1;
  platform::SetEnvironment("MARROWSPINDLE_ACCOUNT_USER", "");
  platform::SetEnvironment("MARROWSPINDLE_ACCOUNT_PASSWORD", "");
  platform::SetEnvironment("MARROWSPINDLE_CLIENT_REPORT", "");

  // SIGTERM asks for the orderly stop, which ends with status 0.
  kill(host, SIGTERM);
  EXPECT_EQ(0, WaitForExit(host, 10000));
  const std::string hostOutput = test::ReadFile(hostFolder.File("output.txt"));
  // Asserted only after the kill above, so a host that never got in is still stopped before the
  // test ends.
  ASSERT_TRUE(hostInWorld) << hostOutput;
  const std::string friendOutput = test::ReadFile(friendFolder.File("output.txt"));
  const std::string report = test::ReadFile(friendFolder.File("report.txt"));
  EXPECT_EQ(0, status) << friendOutput;
  EXPECT_NE(std::string::npos, report.find("[client] result: passed")) << report;
  EXPECT_EQ(std::string::npos, report.find("FAILED")) << report;
  // The login sent the friend's client on to the host's network address at the game port.
  EXPECT_NE(std::string::npos, report.find("redirect to 127.0.0.2:" + std::to_string(env.game))) << report;

  const std::vector<std::string> joined = test::LogMessages(friendOutput);
  EXPECT_NE(joined.end(), std::find(joined.begin(), joined.end(), "INFO Joining 127.0.0.2 as friend")) << friendOutput;
  EXPECT_EQ(std::string::npos, friendOutput.find("Starting...")) << "no server of its own";
  const std::vector<std::string> hosted = test::LogMessages(hostOutput);
  for (const char* line : {"INFO Friends join with: marrowspindle --join 127.0.0.2",
                           "INFO A new account, friend, was made at its first login"}) {
    EXPECT_NE(hosted.end(), std::find(hosted.begin(), hosted.end(), line)) << line << "\n" << hostOutput;
  }
  EXPECT_NE(hosted.end(), std::find(hosted.begin(), hosted.end(),
                                    "WARN The login server listens on 127.0.0.2 port " + std::to_string(env.login) +
                                        ": other computers can reach it"))
      << hostOutput;
  EXPECT_EQ(std::string::npos, hostOutput.find("pw1")) << "a password never reaches the log";
}
#endif

// With --join, or with join in the settings file and no option (a
// double-click), the program joins and hosts nothing.
TEST(JoinTest, AHostThatDoesNotAnswerIsToldBeforeTheClientStarts) {
  // Each pass asks to join one way: the --join option, then join in marrowspindle.toml with no
  // options.
  for (bool fromSettings : {false, true}) {
    test::ProgramEnvironment env;  // its ports are free: nothing listens there
    test::TempFolder folder;
    std::filesystem::copy_file(test::ProgramPath("headless_client"), folder.path() / "cindervault.exe");
    platform::SetEnvironment("MARROWSPINDLE_CLIENT_REPORT", folder.File("report.txt").c_str());
    int status = -1;
    if (fromSettings) {
      test::WriteFile(folder.File("marrowspindle.toml"), "join = \"127.0.0.1\"\n");
      test::WriteFile(folder.File("input.txt"), "\n");
      status = platform::RunAndWait(test::ProgramPath("marrowspindle"), {}, folder.path().string(),
                                    folder.File("input.txt"), folder.File("output.txt"));
    } else {
      status = Join(folder, "127.0.0.1");
    }
    platform::SetEnvironment("MARROWSPINDLE_CLIENT_REPORT", "");
    const std::string output = test::ReadFile(folder.File("output.txt"));
    // Status 1 together with the "Nobody answers" line and an empty report: the program gave up
    // before launching any client.
    EXPECT_EQ(1, status) << output;
    EXPECT_NE(std::string::npos, output.find("Nobody answers at 127.0.0.1 port " + std::to_string(env.login)))
        << output;
    EXPECT_EQ(std::string::npos, output.find("Starting...")) << "no server of its own\n" << output;
    EXPECT_EQ("", test::ReadFile(folder.File("report.txt"))) << "no client was started";
  }
}

}  // namespace
}  // namespace ms
