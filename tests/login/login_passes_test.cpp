#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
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

// The wait after a pass: none at all with nobody on, the nearest client
// deadline on the server's clock while clients wait for their own next
// step, and no wait when the pass left work for the next one: a token
// confirmed by the router step (which runs after the server step), or a
// second packet already read from the socket.
TEST_F(LoginPassTest, TheWaitAfterAPassIsSetByWhatIsLeftToDo) {
  clientDeadlineMs_ = 200;
  StartServer();
  Announce(QueueEntry(102, 8001));
  Pass();
  EXPECT_EQ(-1, server_->nextWaitMs()) << "nobody on: no time limit";

  auto client = LoggedIn();
  EXPECT_EQ(200, server_->nextWaitMs());
  clock_.Advance(150);
  Pass();
  EXPECT_EQ(50, server_->nextWaitMs()) << "the deadline, not a fixed tick";

  // Two list requests in one write: the second is already buffered.
  std::vector<std::uint8_t> two = Seal(tools::ServerListRequestBody(client->loginKeyA(), client->loginKeyB()));
  two.insert(two.end(), two.begin(), two.end());
  ASSERT_TRUE(client->connection().SendAll(two.data(), two.size()));
  tools::LoginReply reply;
  ASSERT_TRUE(PassUntilReadable(*client));
  ASSERT_TRUE(client->ReadReply(&reply, kWaitMs));
  EXPECT_EQ(0, server_->nextWaitMs()) << "a buffered packet waits for no socket";
  Pass();
  ASSERT_TRUE(client->connection().Readable(0));
  ASSERT_TRUE(client->ReadReply(&reply, kWaitMs));
  EXPECT_EQ(tools::LoginReply::kServerList, reply.kind);
  EXPECT_EQ(50, server_->nextWaitMs());

  ASSERT_TRUE(client->SendSealed(tools::ServerLoginRequestBody(client->loginKeyA(), client->loginKeyB(), 102)));
  std::string token;
  for (int i = 0; i < kMaxPasses && !router_.Receive("queue_server", &token); ++i) Pass();
  ASSERT_FALSE(token.empty()) << "the token was announced";
  EXPECT_EQ(50, server_->nextWaitMs()) << "waiting for the confirmation is waiting for a wake";
  rapidjson::Document announced = mz::ParseMessage(token);
  ASSERT_TRUE(router_.Send("auth_server", mz::BuildSessionTokenOk(announced)));
  Pass();
  EXPECT_EQ(0, server_->nextWaitMs()) << "confirmed after the server step";
  EXPECT_FALSE(client->connection().Readable(0));
  Pass();
  ASSERT_TRUE(client->connection().Readable(kWaitMs));
  ASSERT_TRUE(client->ReadReply(&reply, kWaitMs));
  EXPECT_EQ(tools::LoginReply::kPlayViaQueue, reply.kind);
  EXPECT_EQ(0, server_->nextWaitMs()) << "the client is removed by the next pass";
  Pass();
  EXPECT_EQ(-1, server_->nextWaitMs()) << "the client is gone";
}

// On its own thread an idle server runs one pass per wake and otherwise
// sleeps: a wait with a time-out of 0 or a short tick would run many more.
TEST_F(LoginPassTest, AnIdleServerRunsAPassOnlyWhenWoken) {
  StartServer();
  ASSERT_TRUE(server_->Start());
  constexpr int kWakes = 20;
  for (int i = 0; i < kWakes; ++i) {
    const std::uint64_t before = server_->passes();
    ASSERT_TRUE(router_.Send("auth_server", "{\"message\":\"ignored\"}"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (server_->passes() == before) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "wake " << i << " ran no pass";
      std::this_thread::yield();
    }
  }
  // The first pass, one per wake, and at most one more per wake that came
  // before the thread was waiting.
  EXPECT_GE(static_cast<std::uint64_t>(1 + 2 * kWakes), server_->passes());
  server_->Stop();
}

}  // namespace
}  // namespace ms::test
