#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/pass_server.h"
#include "platform/system.h"
#include "tests/login/login_fixture.h"
#include "tests/support/test_support.h"

namespace ms::test {
namespace {

using LoginPassTest = LoginFixture;

TEST_F(LoginPassTest, ClientLimitHoldsTheNextConnectionUntilOneIsRemoved) {
  testing::internal::CaptureStdout();
  StartServer();
  std::vector<std::unique_ptr<tools::LoginClient>> clients;
  for (int i = 0; i < 100; ++i) clients.push_back(Greeted());
  // The first one is refused and then sits inert in state 3.
  tools::LoginReply reply;
  ASSERT_TRUE(Exchange(*clients[0], Seal(tools::LoginRequestBody(Ciphers(), "player", "wrong")), &reply));
  ASSERT_EQ(tools::LoginReply::kRefused, reply.kind);

  auto waiting = Connect();
  Pass(5);
  EXPECT_FALSE(waiting->connection().Readable(0)) << "accepted beyond the limit";

  clients[0].reset();  // its peer closes: the refused client is removed
  EXPECT_TRUE(PassUntilReadable(*waiting));
  EXPECT_TRUE(waiting->ReadGreeting(kWaitMs));

  std::vector<std::string> lines = LogMessages(testing::internal::GetCapturedStdout());
  std::vector<std::string> numbers;
  for (const std::string& line : lines) {
    if (line.rfind("INFO [client ", 0) != 0) continue;
    std::size_t end = line.find(']');
    EXPECT_NE(std::string::npos, line.find("] connection from 127.0.0.1:")) << line;
    numbers.push_back(line.substr(13, end - 13));
  }
  ASSERT_EQ(101u, numbers.size());
  for (std::size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(std::to_string(i), numbers[i]);
}

TEST_F(LoginPassTest, FiftyWaitingConnectionsAreGreetedInOnePass) {
  StartServer();
  std::vector<std::unique_ptr<tools::LoginClient>> clients;
  for (int i = 0; i < 50; ++i) clients.push_back(Connect());
  // The connections may still be on their way into the backlog.
  for (int pass = 0; pass < 2; ++pass) {
    platform::SleepMilliseconds(20);
    Pass();
  }
  for (std::size_t i = 0; i < clients.size(); ++i) {
    EXPECT_TRUE(clients[i]->connection().Readable(0)) << i;
    EXPECT_TRUE(clients[i]->ReadGreeting(kWaitMs)) << i;
  }
}

TEST_F(LoginPassTest, AClientThatDoesNotFinishInTimeIsClosed) {
  testing::internal::CaptureStdout();
  clientDeadlineMs_ = 200;
  StartServer();
  auto silent = Greeted();
  auto loggedIn = LoggedIn();
  clock_.Advance(199);
  Pass(2);
  EXPECT_FALSE(silent->connection().Readable(0)) << "closed before its time";
  clock_.Advance(1);
  EXPECT_TRUE(PassUntilClosed(*silent));
  EXPECT_TRUE(loggedIn->connection().WaitForClose(kWaitMs)) << "logged in but never chose a server";
  std::vector<std::string> lines = LogMessages(testing::internal::GetCapturedStdout());
  EXPECT_EQ(1, std::count(lines.begin(), lines.end(), "WARN [client 0] did not finish its login in time; closed"));
}

TEST_F(LoginPassTest, ClosedPeersAreRemovedInEveryState) {
  StartServer();
  Announce(QueueEntry(102, 8001));
  // Clients left in states 1 (greeted), 3 (refused), 4 (logged in) and 7
  // (waiting for the token's confirmation). None of them holds a place once
  // its peer is gone: 100 new connections are all greeted afterwards.
  std::vector<std::unique_ptr<tools::LoginClient>> gone;
  gone.push_back(Greeted());
  gone.push_back(Greeted());
  tools::LoginReply reply;
  ASSERT_TRUE(Exchange(*gone.back(), Seal(tools::LoginRequestBody(Ciphers(), "player", "wrong")), &reply));
  gone.push_back(LoggedIn());
  gone.push_back(LoggedIn());
  ASSERT_TRUE(gone.back()->SendSealed(
      tools::ServerLoginRequestBody(gone.back()->loginKeyA(), gone.back()->loginKeyB(), 102)));
  Pass(3);
  gone.clear();

  std::vector<std::unique_ptr<tools::LoginClient>> fresh;
  for (int i = 0; i < 100; ++i) {
    fresh.push_back(Connect());
    ASSERT_TRUE(PassUntilReadable(*fresh.back())) << "connection " << i;
    ASSERT_TRUE(fresh.back()->ReadGreeting(kWaitMs)) << "connection " << i;
  }
}

TEST(LoginPassTiming, SleepFillsThePassToAHundredMilliseconds) {
  struct Case {
    std::uint64_t elapsed;
    std::uint32_t sleep;
  };
  const Case kCases[] = {{0, 100}, {30, 70}, {99, 1}, {100, 1}, {150, 1}};
  for (const Case& c : kCases) EXPECT_EQ(c.sleep, ms::PassSleepMs(c.elapsed)) << c.elapsed;
}

}  // namespace
}  // namespace ms::test
