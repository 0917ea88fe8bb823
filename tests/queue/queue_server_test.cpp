/*
 * Tests a queue server that the test thread drives one RunPass at a time on a ManualClock, so
 * every deadline moves only when a test advances it. Each client first reads a key offer, answers
 * it and reads "ENC OK". It then sends a token, and the server redirects it to the game server
 * once a matching pair has been announced over the router. The cases cover malformed frames,
 * silent clients and unmatched tokens, token lifetime and the size of the token table. They also
 * cover the wait each pass leaves for the next and an accept that fails for want of descriptors.
 * Options such as the deadlines must be set before StartServer, since they are copied into the
 * server when it is built.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "queue/server.h"
#include "router/message.h"
#include "router/router.h"
#include "tests/support/test_support.h"
#include "tools/queue_client.h"

#if !defined(_WIN32)
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace ms::test {
namespace {

// Bounds each client-side blocking read in milliseconds.
constexpr int kWaitMs = 3000;
// Caps the passes a helper runs while waiting for a reply, so a server that never answers fails
// the test rather than looping.
constexpr int kMaxPasses = 100;

// A queue server on an ephemeral port with a router of its own, driven pass
// by pass from the test thread.
class QueueServerTest : public testing::Test {
 protected:
  // The peers registered before the server is built decide whether confirmations go to auth_server
  // or to the coordinator (see useCoordinator).
  void StartServer(const std::vector<std::string>& peers = {"auth_server", "game_server"}) {
    for (const std::string& name : peers) router_.Register(name);
    mz::queue::ServerOptions options;
    options.port = 0;
    options.router = &router_;
    options.clientDeadlineMs = clientDeadlineMs_;
    options.tokenWaitMs = tokenWaitMs_;
    options.clock = &clock_;
    server_ = std::make_unique<mz::queue::Server>("127.0.0.1", options);
    server_->SetGameServerAddress(ParseAddress("127.0.0.1", 8102));
    // Listen alone starts no thread; RunPass is called by the test itself.
    ASSERT_TRUE(server_->Listen());
  }
  void Pass(int count = 1) {
    for (int i = 0; i < count; ++i) server_->RunPass();
  }
  // Runs one pass, then gives the client up to 1 ms to see data or a close, and repeats up to
  // kMaxPasses times.
  bool PassUntilReadable(tools::QueueClient& client) {
    for (int i = 0; i < kMaxPasses; ++i) {
      server_->RunPass();
      if (client.connection().Readable(1)) return true;
    }
    return false;
  }
  // A closed connection also reads as readable, so WaitForClose is what tells a close from a
  // reply.
  bool PassUntilClosed(tools::QueueClient& client) {
    return PassUntilReadable(client) && client.connection().WaitForClose(kWaitMs);
  }
  // EXPECT rather than ASSERT, because a gtest ASSERT cannot return from a function with a value.
  std::unique_ptr<tools::QueueClient> Connect() {
    auto client = std::make_unique<tools::QueueClient>();
    EXPECT_TRUE(client->Connect(server_->port()));
    return client;
  }
  std::vector<std::uint8_t> NextPayload(tools::QueueClient& client) {
    std::vector<std::uint8_t> payload;
    EXPECT_TRUE(PassUntilReadable(client));
    EXPECT_TRUE(client.ReadPayload(&payload, kWaitMs));
    return payload;
  }
  // Key offer read, key answer sent, "ENC OK" read.
  std::unique_ptr<tools::QueueClient> Encrypted() {
    auto client = Connect();
    std::vector<std::uint8_t> offer = NextPayload(*client);
    EXPECT_TRUE(tools::IsKeyOffer(offer.data(), offer.size()));
    EXPECT_TRUE(client->connection().SendAll(tools::KeyAnswerFrame()));
    std::vector<std::uint8_t> ok = NextPayload(*client);
    EXPECT_TRUE(tools::IsEncOk(ok.data(), ok.size()));
    return client;
  }
  // Sends what the login server would send over the router; the server reads it on its next pass.
  void AnnounceToken(std::uint32_t uid, std::uint32_t userID, std::uint32_t oneTimeKey) {
    ASSERT_TRUE(router_.Send("queue_server", mz::BuildSessionTokenMessage("queue_server", uid, userID, oneTimeKey)));
  }

  mz::Router router_;
  ms::ManualClock clock_;  // the server's deadlines move only when a test advances it
  std::unique_ptr<mz::queue::Server> server_;
  // The server's defaults; a test lowers them before StartServer to reach a deadline quickly.
  std::uint32_t clientDeadlineMs_ = ms::kClientDeadlineMs;
  std::uint32_t tokenWaitMs_ = mz::queue::kTokenWaitMs;
};

TEST_F(QueueServerTest, KeyOfferIsThirtyOneBytes) {
  StartServer();
  auto client = Connect();
  ASSERT_TRUE(PassUntilReadable(*client));
  std::uint8_t offer[31];
  ASSERT_TRUE(client->connection().ReceiveExact(offer, sizeof(offer), kWaitMs));
  // The exact bytes expected; the frame is checked whole rather than parsed.
  std::vector<std::uint8_t> want = {0x1B, 0, 0, 0, 0x08, 0, 0, 0, 0x06, 0, 0, 0, 0x01, 0, 0, 0};
  for (char c : std::string("PUBKEY12QUILTEX")) want.push_back(static_cast<std::uint8_t>(c));
  EXPECT_EQ(want, std::vector<std::uint8_t>(offer, offer + 31));
  // With no answer from the client, the following passes send nothing more.
  Pass(2);
  EXPECT_FALSE(client->connection().Readable(0));
}

TEST_F(QueueServerTest, KeyAnswers) {
  StartServer();
  std::vector<std::uint8_t> nine = tools::KeyAnswerFrame();
  // Each frame changes one thing in a valid answer, as its case name below says.
  nine[4] = 9;
  std::vector<std::uint8_t> short11 = tools::KeyAnswerFrame();
  short11.pop_back();
  short11[0] = 11;
  std::vector<std::uint8_t> wrongText = tools::KeyAnswerFrame();
  wrongText[15] = '3';
  std::vector<std::uint8_t> oversize = {0xC8, 0, 0, 0};  // 200 bytes announced, 128 held: the buffer fills
  oversize.resize(128, 0x55);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> frame;
    bool accepted;
  };
  const Case kCases[] = {
      {"u32 8 and PUBKEY12", tools::KeyAnswerFrame(), true},
      {"followed by key material", tools::KeyAnswerFrame(64), true},
      {"u32 9", nine, false},
      {"11 bytes", short11, false},
      {"PUBKEY13", wrongText, false},
      {"frame beyond the buffer", oversize, false},
  };
  // Each case uses a fresh connection, which reads and discards the key offer first.
  for (const Case& c : kCases) {
    auto client = Connect();
    NextPayload(*client);
    ASSERT_TRUE(client->connection().SendAll(c.frame)) << c.name;
    if (c.accepted) {
      std::vector<std::uint8_t> ok = NextPayload(*client);
      EXPECT_TRUE(tools::IsEncOk(ok.data(), ok.size())) << c.name;
    } else {
      EXPECT_TRUE(PassUntilClosed(*client)) << c.name;
    }
  }
}

TEST_F(QueueServerTest, MalformedTokenPacketsClose) {
  StartServer();
  // The token frames with a bad field, a short length, and a key answer sent again after
  // encryption is set up.
  std::vector<std::uint8_t> opcode = tools::TokenFrame(1, 2);
  opcode[4] = 8;
  std::vector<std::uint8_t> shortToken = tools::TokenFrame(1, 2);
  shortToken.pop_back();
  shortToken[0] = 8;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> frame;
  };
  const Case kCases[] = {
      {"oneTimeKey 0", tools::TokenFrame(5, 0)},
      {"userID 0", tools::TokenFrame(0, 5)},
      {"opcode 8", opcode},
      {"8 bytes", shortToken},
      {"a second key answer", tools::KeyAnswerFrame()},
  };
  // Any of these frames closes the connection; none of them draws a reply.
  for (const Case& c : kCases) {
    auto client = Encrypted();
    ASSERT_TRUE(client->connection().SendAll(c.frame)) << c.name;
    EXPECT_TRUE(PassUntilClosed(*client)) << c.name;
  }
}

TEST_F(QueueServerTest, RedirectCarriesTheGameServerAndThePair) {
  StartServer();
  // The pair is announced before the client sends it, so the redirect comes without any waiting.
  AnnounceToken(1, 0x11223344, 0x55667788);
  auto client = Encrypted();
  ASSERT_TRUE(client->SendToken(0x11223344, 0x55667788));
  std::vector<std::uint8_t> payload = NextPayload(*client);
  // Built from the game server address set in StartServer and the pair used above.
  const std::vector<std::uint8_t> want = {0x0E, 0x7F, 0x00, 0x00, 0x01, 0xA6, 0x1F,
                                          0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55};
  EXPECT_EQ(want, payload);
  EXPECT_TRUE(PassUntilClosed(*client)) << "removed after the redirect";

  // A frame while the pair is awaited closes too.
  auto waiting = Encrypted();
  // The pair 9, 9 was never announced, so this client is left waiting; two passes let the server
  // read the token first.
  ASSERT_TRUE(waiting->SendToken(9, 9));
  Pass(2);
  ASSERT_TRUE(waiting->SendToken(9, 9));
  EXPECT_TRUE(PassUntilClosed(*waiting));
}

TEST_F(QueueServerTest, AUsedPairWaitsWithAWarning) {
  // Captures stdout so the test can count the server's warning lines.
  testing::internal::CaptureStdout();
  StartServer();
  AnnounceToken(1, 7, 8);
  auto first = Encrypted();   // client 0
  auto second = Encrypted();  // client 1
  ASSERT_TRUE(first->SendToken(7, 8));
  tools::QueueRedirect redirect;
  ASSERT_TRUE(PassUntilReadable(*first));
  ASSERT_TRUE(first->ReadRedirect(&redirect, kWaitMs));

  // The pair was used by the first client, so the second finds no token and waits.
  ASSERT_TRUE(second->SendToken(7, 8));
  Pass(4);
  EXPECT_FALSE(second->connection().Readable(0));
  std::vector<std::string> lines = LogMessages(testing::internal::GetCapturedStdout());
  EXPECT_EQ(1, std::count(lines.begin(), lines.end(), "WARN [client 1] theres no token to match against"))
      << "the warning is logged once, however many passes the client waits";

  // The pair announced again admits the waiting client.
  AnnounceToken(1, 7, 8);
  ASSERT_TRUE(PassUntilReadable(*second));
  EXPECT_TRUE(second->ReadRedirect(&redirect, kWaitMs));
}

TEST_F(QueueServerTest, AClientWhoseTokenNeverComesIsClosed) {
  testing::internal::CaptureStdout();
  // The client waits 200 ms for its pair, counted on the manual clock.
  tokenWaitMs_ = 200;
  StartServer();
  auto waiting = Encrypted();  // client 0
  ASSERT_TRUE(waiting->SendToken(5, 6));
  Pass(3);
  EXPECT_FALSE(waiting->connection().Readable(0));
  // At 199 ms the client is still open; the last millisecond closes it.
  clock_.Advance(199);
  Pass(2);
  EXPECT_FALSE(waiting->connection().Readable(0)) << "closed before its time";
  clock_.Advance(1);
  EXPECT_TRUE(PassUntilClosed(*waiting));
  std::vector<std::string> lines = LogMessages(testing::internal::GetCapturedStdout());
  EXPECT_EQ(1, std::count(lines.begin(), lines.end(), "WARN [client 0] theres no token to match against"));
  EXPECT_EQ(1, std::count(lines.begin(), lines.end(), "WARN [client 0] no token came for it; closed"));
}

TEST_F(QueueServerTest, AClientThatStaysSilentIsClosed) {
  // The key offer is sent, but the client never answers; the deadline runs from its connection.
  clientDeadlineMs_ = 200;
  StartServer();
  auto silent = Connect();
  std::vector<std::uint8_t> offer = NextPayload(*silent);
  ASSERT_TRUE(tools::IsKeyOffer(offer.data(), offer.size()));
  // One millisecond short of the deadline the client is kept, and the next millisecond closes it.
  clock_.Advance(199);
  Pass(2);
  EXPECT_FALSE(silent->connection().Readable(0)) << "closed before its time";
  clock_.Advance(1);
  EXPECT_TRUE(PassUntilClosed(*silent));
}

TEST_F(QueueServerTest, OneClientIsAdmittedPerPass) {
  StartServer();
  AnnounceToken(1, 100, 200);
  AnnounceToken(2, 300, 400);
  auto first = Encrypted();
  auto second = Encrypted();
  ASSERT_TRUE(first->SendToken(100, 200));
  ASSERT_TRUE(second->SendToken(300, 400));
  // Runs a pass at a time until either client sees data, so a second admission in that same pass
  // would still show.
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    Pass();
    if (first->connection().Readable(1) || second->connection().Readable(0)) break;
  }
  ASSERT_TRUE(first->connection().Readable(0)) << "the first in list order goes first";
  EXPECT_FALSE(second->connection().Readable(0)) << "two admissions in one pass";
  // Read before the pass that removes the first client.
  tools::QueueRedirect redirect;
  ASSERT_TRUE(first->ReadRedirect(&redirect, kWaitMs));
  EXPECT_EQ(100u, redirect.userID);
  Pass();
  ASSERT_TRUE(second->ReadRedirect(&redirect, kWaitMs)) << "admitted in the next pass";
  EXPECT_EQ(300u, redirect.userID);
}

TEST_F(QueueServerTest, SessionTokenIsConfirmedToTheLoginServer) {
  StartServer();
  // auth_server was registered before the server was built, so confirmations go to it.
  EXPECT_FALSE(server_->useCoordinator());
  // A session_token carrying a coordinator field, then a message of another kind, then text that
  // is not JSON; all three are read in one pass.
  const std::string announced =
      R"({"message":"session_token","target":"queue_server","coordinator":"x","uid":5,"token":{"userID":1,"oneTimeKey":2}})";
  ASSERT_TRUE(router_.Send("queue_server", announced));
  ASSERT_TRUE(router_.Send("queue_server", R"({"message":"server_info","server":{}})"));
  ASSERT_TRUE(router_.Send("queue_server", "not json"));
  Pass();
  std::string answer;
  ASSERT_TRUE(router_.Receive("auth_server", &answer));
  EXPECT_EQ(R"({"message":"session_token_ok","target":"auth_server","uid":5,"token":{"userID":1,"oneTimeKey":2}})",
            answer);
  EXPECT_FALSE(router_.Receive("auth_server", &answer)) << "only session_token is answered: " << answer;
}

TEST_F(QueueServerTest, WithoutTheLoginEndpointConfirmationsGoToTheCoordinator) {
  // Without auth_server at start, the server uses the coordinator; registering it afterwards does
  // not change that.
  StartServer({"game_server"});
  EXPECT_TRUE(server_->useCoordinator());
  router_.Register("auth_server");
  AnnounceToken(1, 10, 20);
  auto client = Encrypted();
  ASSERT_TRUE(client->SendToken(10, 20));
  tools::QueueRedirect redirect;
  ASSERT_TRUE(PassUntilReadable(*client));
  EXPECT_TRUE(client->ReadRedirect(&redirect, kWaitMs)) << "the pair is stored all the same";
  std::string answer;
  // The confirmation did not go to auth_server, yet the client was still redirected.
  EXPECT_FALSE(router_.Receive("auth_server", &answer)) << answer;
}

// The wait after a pass: none at all with nobody on, the nearest of a
// pair's lifetime, a client's deadline and its wait for a pair otherwise,
// and no wait while a pass left work for the next: the redirect of an
// admitted client, and a second client whose pair is there already (one
// admission per pass).
TEST_F(QueueServerTest, TheWaitAfterAPassIsSetByWhatIsLeftToDo) {
  clientDeadlineMs_ = 5000;
  tokenWaitMs_ = 3000;
  StartServer();
  Pass();
  EXPECT_EQ(-1, server_->nextWaitMs()) << "nobody on: no time limit";
  AnnounceToken(1, 10, 20);
  AnnounceToken(2, 30, 40);
  Pass();
  // The only thing pending is the pairs, so the wait is their lifetime.
  EXPECT_EQ(static_cast<int>(mz::queue::kTokenLifetimeMs), server_->nextWaitMs());

  auto first = Encrypted();
  auto second = Encrypted();
  EXPECT_EQ(5000, server_->nextWaitMs()) << "the clients' deadline comes first";
  auto stranger = Encrypted();
  // The stranger's pair is never announced, so it keeps the token wait in play.
  ASSERT_TRUE(stranger->SendToken(50, 60));
  // The stranger's token is first read in a pass after this advance, so its 3000 ms wait starts
  // here; at the last check the clock has not moved since, and the full 3000 is left.
  clock_.Advance(1000);
  ASSERT_TRUE(first->SendToken(10, 20));
  ASSERT_TRUE(second->SendToken(30, 40));
  // Both tokens are read in the same pass once they have arrived.
  for (int i = 0; i < kMaxPasses && server_->nextWaitMs() != 0; ++i) Pass();
  ASSERT_EQ(0, server_->nextWaitMs());
  tools::QueueRedirect redirect;
  for (auto* client : {first.get(), second.get()}) {
    for (int i = 0; i < 4 && !client->connection().Readable(0); ++i) {
      Pass();
      // While a redirect or an admission is still due, the wait never goes back to -1.
      EXPECT_LE(0, server_->nextWaitMs());
    }
    ASSERT_TRUE(client->connection().Readable(kWaitMs));
    EXPECT_TRUE(client->ReadRedirect(&redirect, kWaitMs));
  }
  Pass();
  EXPECT_EQ(3000, server_->nextWaitMs()) << "the stranger waits for its pair";
}

// On its own thread an idle server runs one pass per wake and otherwise
// sleeps: a wait with a time-out of 0 or a short tick would run many more.
TEST_F(QueueServerTest, AnIdleServerRunsAPassOnlyWhenWoken) {
  StartServer();
  // Start runs the passes on the server's own thread; each router message should wake it once.
  ASSERT_TRUE(server_->Start());
  constexpr int kWakes = 20;
  for (int i = 0; i < kWakes; ++i) {
    const std::uint64_t before = server_->passes();
    ASSERT_TRUE(router_.Send("queue_server", "{\"message\":\"ignored\"}"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (server_->passes() == before) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "wake " << i << " ran no pass";
      std::this_thread::yield();
    }
  }
  // Allows one pass at start and at most two per wake; a loop that woke on a short tick or a zero
  // time-out would run far more.
  EXPECT_GE(static_cast<std::uint64_t>(1 + 2 * kWakes), server_->passes());
  server_->Stop();
}

// A pair that no client presents within its lifetime is dropped: a client
// that presents it later waits as for a pair never announced.
TEST_F(QueueServerTest, AnAnnouncedPairExpiresAfterItsLifetime) {
  StartServer();
  AnnounceToken(1, 7, 8);
  AnnounceToken(2, 9, 10);
  Pass();
  EXPECT_EQ(2u, server_->tokenCount());
  // One millisecond before the lifetime ends, both pairs are still held.
  clock_.Advance(mz::queue::kTokenLifetimeMs - 1);
  Pass();
  EXPECT_EQ(2u, server_->tokenCount()) << "one millisecond before its end";
  auto early = Encrypted();
  ASSERT_TRUE(early->SendToken(9, 10));
  tools::QueueRedirect redirect;
  ASSERT_TRUE(PassUntilReadable(*early));
  ASSERT_TRUE(early->ReadRedirect(&redirect, kWaitMs)) << "used within its lifetime";

  // At exactly kTokenLifetimeMs the pass drops the unused pair, and the pair used earlier is
  // already gone.
  clock_.Advance(1);
  Pass();
  EXPECT_EQ(0u, server_->tokenCount()) << "expired at its end";
  auto late = Encrypted();
  ASSERT_TRUE(late->SendToken(7, 8));
  Pass(4);
  EXPECT_FALSE(late->connection().Readable(0)) << "no redirect";
}

// The table holds kMaxTokens pairs; one more takes the place of the oldest,
// and the others still admit their clients.
TEST_F(QueueServerTest, TheTokenTableIsBounded) {
  StartServer();
  // Pair i is userID i and oneTimeKey 1000 + i; the last one pushes out pair 1.
  for (std::uint32_t i = 1; i <= mz::queue::kMaxTokens + 1; ++i) AnnounceToken(i, i, 1000 + i);
  Pass();
  EXPECT_EQ(mz::queue::kMaxTokens, server_->tokenCount());
  auto oldest = Encrypted();
  ASSERT_TRUE(oldest->SendToken(1, 1001));
  Pass(4);
  EXPECT_FALSE(oldest->connection().Readable(0)) << "the oldest pair was dropped";
  // Both the oldest pair kept and the newest one still admit their clients.
  for (std::uint32_t i : {2u, static_cast<std::uint32_t>(mz::queue::kMaxTokens + 1)}) {
    auto client = Encrypted();
    ASSERT_TRUE(client->SendToken(i, 1000 + i));
    tools::QueueRedirect redirect;
    ASSERT_TRUE(PassUntilReadable(*client)) << i;
    ASSERT_TRUE(client->ReadRedirect(&redirect, kWaitMs)) << i;
  }
  // The two pairs used above are removed, and nothing takes their place.
  EXPECT_EQ(mz::queue::kMaxTokens - 2, server_->tokenCount());
}

#if !defined(_WIN32)
// With no descriptor left an accept fails while the connection waits in the
// backlog: the server logs once, holds its listener (not accepted on, not
// waited for, so its thread does not spin) and takes the connection once
// descriptors are free again and the hold is over.
TEST_F(QueueServerTest, AnAcceptWithoutDescriptorsHoldsTheListenerAndLogsOnce) {
  // Skipped under sanitizers, whose runtime needs descriptors of its own.
  if (SanitizerBuild()) GTEST_SKIP() << "the sanitizer's runtime needs descriptors of its own";
  StartServer();
  // The connection is made before the limit drops, so it waits in the backlog for an accept that
  // cannot get a descriptor.
  auto client = Connect();
  testing::internal::CaptureStdout();
  rlimit old{};
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &old));
  // The lowest free descriptor becomes the limit: nothing more can open.
  const int probe = dup(0);
  ASSERT_GE(probe, 0);
  close(probe);
  rlimit low = old;
  low.rlim_cur = static_cast<rlim_t>(probe);
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &low));
  // One pass tries the accept, fails, and puts the listener on hold.
  server_->RunPass();
  const bool heldAfterFailure = server_->acceptHeld();
  // More passes while the limit stays low: the log must show one message, not one per pass.
  for (int i = 0; i < 20; ++i) server_->RunPass();
  // The old limit is restored before any assertion can end the test early.
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &old));
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(heldAfterFailure);
  std::size_t lines = 0;
  for (std::size_t at = log.find("out of file descriptors"); at != std::string::npos;
       at = log.find("out of file descriptors", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(1u, lines) << log;
  EXPECT_NE(std::string::npos, log.find("The queue server is out of file descriptors")) << log;

  // The hold is timed on the manual clock; the connection is taken only once kAcceptBackoffMs has
  // passed in full.
  clock_.Advance(ms::kAcceptBackoffMs - 1);
  Pass(2);
  EXPECT_TRUE(server_->acceptHeld()) << "held for its whole time";
  EXPECT_FALSE(client->connection().Readable(0));
  clock_.Advance(1);
  EXPECT_TRUE(PassUntilReadable(*client)) << "accepted once the hold is over";
  EXPECT_FALSE(server_->acceptHeld());
}
#endif

}  // namespace
}  // namespace ms::test
