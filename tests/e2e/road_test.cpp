// The program as a user runs it: in a game folder whose cindervault.exe is the
// headless client, from start-up through login, queue, selection and the world
// to shut-down.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/system.h"
#include "tests/support/test_support.h"

namespace ms {
namespace {

class RoadTest : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(test::ProgramPath("headless_client"), folder_.path() / "cindervault.exe");
    platform::SetEnvironment("MARROWSPINDLE_CLIENT_REPORT", folder_.File("report.txt").c_str());
  }
  void TearDown() override {
    platform::SetEnvironment("MARROWSPINDLE_CLIENT_REPORT", "");
    platform::SetEnvironment("MARROWSPINDLE_CLIENT_LOAD", "");
  }
  int Run() {
    test::WriteFile(folder_.File("input.txt"), "\n");
    return platform::RunAndWait(test::ProgramPath("marrowspindle"), {}, folder_.path().string(),
                                folder_.File("input.txt"), folder_.File("output.txt"));
  }
  std::string Output() const { return test::ReadFile(folder_.File("output.txt")); }
  std::string Report() const { return test::ReadFile(folder_.File("report.txt")); }

  // The run sequence's own lines, without the client's and the connection lines.
  std::vector<std::string> ServerLines() const {
    std::vector<std::string> lines;
    for (const std::string& l : test::LogMessages(Output())) {
      if (l.rfind("[client]", 0) == 0 || l.find("] connection from ") != std::string::npos || l.empty()) continue;
      lines.push_back(l);
    }
    return lines;
  }

  test::ProgramEnvironment env_;
  test::TempFolder folder_;
};

std::vector<std::string> RunSequence(const test::ProgramEnvironment& env) {
  return {
      "INFO  " + std::string(78, '='),
      "INFO                                  Marrowspindle                                 ",
      "INFO                             Singleplayer Experience                            ",
      "INFO   Version 0.1.0                                       From Tovrenik with love. ",
      "INFO  " + std::string(78, '='),
      "INFO Using ports " + std::to_string(env.login) + " and " + std::to_string(env.game),
      "INFO Initializing...",
      "INFO Starting...",
      "INFO [ Everything up and running ]",
      "INFO Launching Cindervault...",
      "INFO Waiting for Cindervault to close...",
      "INFO Shutting down...",
      "INFO Exiting...",
  };
}

TEST_F(RoadTest, OneSessionFromLoginToTheWorldAndBack) {
  ASSERT_EQ(0, Run()) << Output();
  std::string report = Report();
  for (const char* step : {"login: ok", "server list: ok", "server login: ok", "queue: ok", "key exchange: ok",
                           "character list: ok", "create character: ok", "enter world: ok", "walk: ok", "echo: ok",
                           "where: ok", "logout: ok", "result: passed"}) {
    EXPECT_NE(std::string::npos, report.find(std::string("[client] ") + step)) << step << "\n" << report;
  }
  EXPECT_EQ(std::string::npos, report.find("FAILED")) << report;
  EXPECT_EQ(RunSequence(env_), ServerLines()) << Output();
  EXPECT_NE(std::string::npos, Output().find("[INFO] [client 0] connection from 127.0.0.1:")) << Output();
}

TEST_F(RoadTest, TwoSessionsInTheWorldSeeEachOthersMovement) {
  const std::string load = "--clients 2 --seconds 1 --game-port " + std::to_string(env_.game);
  platform::SetEnvironment("MARROWSPINDLE_CLIENT_LOAD", load.c_str());
  ASSERT_EQ(0, Run()) << Output();
  std::string report = Report();
  EXPECT_NE(std::string::npos, report.find("[client] load setup: ok (2 sessions in the world on 1 map(s))")) << report;
  // The relay line carries its sample count: every movement of one session
  // reached the other.
  std::size_t relay = report.find("[client] load movement relay: ok (p50 ");
  ASSERT_NE(std::string::npos, relay) << report;
  EXPECT_EQ(std::string::npos, report.find(" (0 samples)")) << report;
  EXPECT_NE(std::string::npos, report.find("[client] result: passed")) << report;
  EXPECT_EQ(RunSequence(env_), ServerLines()) << Output();
}

}  // namespace
}  // namespace ms
