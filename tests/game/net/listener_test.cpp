// The game listener over loopback sockets, driven by the client library; and
// the assembly of handshake messages, byte by byte.
#include "game/net/listener.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "common/settings.h"
#include "platform/system.h"
#include "tests/support/test_support.h"
#include "tools/game_session.h"

#if !defined(_WIN32)
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

using ms::tools::Bytes;
using ms::tools::GameSession;
using ms::tools::ServerParameters;

// Bounds every wait on the listener or a socket, so a test whose listener never answers fails
// instead of hanging.
constexpr int kTimeoutMs = 5000;

// One connection as the listener passed it on: the accepted socket and the cipher it derived for
// it.
struct handedOff_t {
  platform::SocketHandle socket;
  sessionCipher_t cipher;
};

// What the listener handed off, for the test thread to take.
std::mutex handOffMutex;
std::condition_variable handOffSignal;
// Shared by every test in this file, so TearDown closes and clears whatever a test left here;
// otherwise a later TakeHandOff could return an earlier test's socket.
std::deque<handedOff_t> handedOff;  // guarded by handOffMutex

// Installed as the listener's hand-off callback by TestConfig; the context pointer is unused. It
// copies the cipher into the queue and wakes any TakeHandOff waiting on the signal.
void RecordHandOff(void*, platform::SocketHandle socket, const sessionCipher_t& cipher) {
  std::lock_guard<std::mutex> guard(handOffMutex);
  handedOff.push_back({socket, cipher});
  handOffSignal.notify_all();
}

// Takes hand-offs in the order they were recorded. The predicate form of wait_for copes with
// spurious wake-ups and returns false only if the queue is still empty after kTimeoutMs, leaving
// out untouched.
bool TakeHandOff(handedOff_t* out) {
  std::unique_lock<std::mutex> lock(handOffMutex);
  if (!handOffSignal.wait_for(lock, std::chrono::milliseconds(kTimeoutMs), [] { return !handedOff.empty(); })) {
    return false;
  }
  *out = handedOff.front();
  handedOff.pop_front();
  return true;
}

// Writes value into the first four bytes, low byte first, and leaves the rest zero: 0x12345679
// gives bytes 79 56 34 12 00 ... 00.
bigNum2048_t SmallNumber(std::uint32_t value) {
  bigNum2048_t n{};
  for (int i = 0; i < 4; ++i) n.bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return n;
}

// Ciphers count as equal when digest, key.P and rounds all match; no other field of the key is
// compared.
bool SameCipher(const sessionCipher_t& a, const sessionCipher_t& b) {
  return std::memcmp(a.digest, b.digest, sizeof(a.digest)) == 0 &&
         std::memcmp(a.key.P, b.key.P, sizeof(a.key.P)) == 0 &&
         a.key.rounds == b.key.rounds;
}

// Port 0 lets the system choose a free port, which the tests read back from listener_->port.
// Hand-offs go to RecordHandOff, and the prime is the default settings' group.
gameListenerConfig_t TestConfig() {
  gameListenerConfig_t config;
  config.port = 0;
  std::memcpy(config.prime, ms::DefaultSettings().dhPrime, sizeof(config.prime));
  config.handOff = RecordHandOff;
  return config;
}

// SetUp starts the listener with config_; a test that needs another configuration stops it, edits
// config_ and starts it again.
class ListenerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(StartGameListener(listener_.get(), config_)); }

  // Outlives the listener thread, which TearDown stops.
  ms::ManualClock clock_;

  // Stopping first means no hand-off can arrive while the leftovers are being closed.
  void TearDown() override {
    StopGameListener(listener_.get());
    std::lock_guard<std::mutex> guard(handOffMutex);
    for (const handedOff_t& h : handedOff) platform::CloseSocket(h.socket);
    handedOff.clear();
  }

  // A TCP connection that has read the listener's first message.
  bool Open(GameSession* session, ServerParameters* params) {
    // Reads exactly one server-parameters message; any failure in connect, read or parse makes the
    // whole call false.
    std::uint8_t first[ms::tools::kServerParametersSize];
    return session->ConnectOnly(GameListenerPort()) &&
           session->connection().ReceiveExact(first, sizeof(first), kTimeoutMs) &&
           ms::tools::ParseServerParameters(first, sizeof(first), params);
  }

  // Sends Yc = g^y mod p and checks the confirmation; the client's cipher.
  bool Finish(GameSession* session, const ServerParameters& params, const bigNum2048_t& y, sessionCipher_t* cipher) {
    // The order matters: the 12-byte confirmation only arrives after the client's public value has
    // been sent.
    ms::tools::ClientPublicValue yc = ms::tools::ComputeClientPublic(params, y);
    std::uint8_t confirmation[ms::tools::kConfirmationMessageSize];
    return session->connection().SendAll(ms::tools::ClientPublicMessage(yc.bytes, yc.length)) &&
           session->connection().ReceiveExact(confirmation, sizeof(confirmation), kTimeoutMs) &&
           ms::tools::FinishClientExchange(params, y, confirmation, sizeof(confirmation), cipher);
  }

  std::uint16_t GameListenerPort() const { return listener_->port; }

  gameListenerConfig_t config_ = TestConfig();
  std::unique_ptr<gameListener_t> listener_ = std::make_unique<gameListener_t>();
};

// The listener is restarted because SetUp already started it with the default prime, which the
// first message would otherwise carry.
TEST_F(ListenerTest, FirstMessageCarriesTheConfiguredGroup) {
  StopGameListener(listener_.get());
  for (int i = 0; i < 64; ++i) config_.prime[i] = static_cast<std::uint8_t>(0xF1 - i);
  // Sets the low bit of the final byte so the configured prime is odd.
  config_.prime[63] |= 1;
  ASSERT_TRUE(StartGameListener(listener_.get(), config_));

  GameSession session;
  ASSERT_TRUE(session.ConnectOnly(GameListenerPort()));
  std::uint8_t first[145];
  ASSERT_TRUE(session.connection().ReceiveExact(first, sizeof(first), kTimeoutMs));
  // The first 16 bytes must match these fixed values whatever the prime; the prime itself is
  // checked at offset 80 and the final byte at 144.
  const std::uint8_t kHeader[16] = {141, 0, 0, 0, 64, 0, 0, 0, 64, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(first, kHeader, sizeof(kHeader)));
  EXPECT_EQ(0, std::memcmp(first + 80, config_.prime, 64));
  EXPECT_EQ(5, first[144]);
  // Ys is g^x mod p for a fresh x: never 0 or 1, never the same twice.
  GameSession other;
  ServerParameters a, b;
  ASSERT_TRUE(ms::tools::ParseServerParameters(first, sizeof(first), &a));
  ASSERT_TRUE(Open(&other, &b));
  EXPECT_NE(0, std::memcmp(a.publicValue, b.publicValue, 64));
  // At least one byte past the first must be nonzero.
  EXPECT_GT(std::count_if(a.publicValue + 1, a.publicValue + 64, [](std::uint8_t v) { return v != 0; }), 0);
}

#if !defined(_WIN32)
// With no descriptor left for the accepted socket the listener holds off
// (logging once) instead of spinning on its readable socket, and serves the
// waiting connection once descriptors are free again.
TEST_F(ListenerTest, AnAcceptWithoutDescriptorsHoldsOffAndLogsOnce) {
  // The descriptor limit is lowered for the whole process, which a sanitizer runtime would also
  // hit.
  if (ms::test::SanitizerBuild()) GTEST_SKIP() << "the sanitizer's runtime needs descriptors of its own";
  testing::internal::CaptureStdout();
  rlimit old{};
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &old));
  // dup returns the lowest free descriptor, so probe is the number the client's socket will take
  // next once it is closed again.
  const int probe = dup(0);
  ASSERT_GE(probe, 0);
  close(probe);
  // Room for the client's socket alone: the accepted one finds none.
  rlimit low = old;
  // Only descriptors below probe + 1 are allowed. With probe 7 the limit is 8, so the client
  // socket gets 7 and the listener's accept needs an eighth that does not exist.
  low.rlim_cur = static_cast<rlim_t>(probe) + 1;
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &low));
  GameSession session;
  const bool connected = session.ConnectOnly(GameListenerPort());
  bool failed = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
  // Polls the listener's counter of failed accepts until it moves or the deadline passes.
  while (connected && !failed && std::chrono::steady_clock::now() < deadline) {
    failed = listener_->acceptsWithoutDescriptors.load() > 0;
    if (!failed) platform::YieldThread();
  }
  // The limit is restored before any ASSERT, so a failing check cannot leave the process short of
  // descriptors for the tests after it.
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &old));
  ASSERT_TRUE(connected);
  EXPECT_TRUE(failed);

  std::uint8_t first[ms::tools::kServerParametersSize];
  EXPECT_TRUE(session.connection().ReceiveExact(first, sizeof(first), kTimeoutMs)) << "served once the hold ends";
  StopGameListener(listener_.get());
  const std::string log = testing::internal::GetCapturedStdout();
  std::size_t lines = 0;
  // Counts each occurrence of the phrase by restarting the search one past the last match; holding
  // off must log it exactly once, not once per readable wake-up.
  for (std::size_t at = log.find("out of file descriptors"); at != std::string::npos;
       at = log.find("out of file descriptors", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(1u, lines) << log;
  EXPECT_NE(std::string::npos, log.find("The game server is out of file descriptors")) << log;
}
#endif

TEST_F(ListenerTest, ExchangeConfirmsAndHandsTheConnectionOff) {
  GameSession session;
  ASSERT_TRUE(session.Connect(GameListenerPort(), kTimeoutMs));
  handedOff_t handed;
  ASSERT_TRUE(TakeHandOff(&handed));
  EXPECT_TRUE(SameCipher(session.cipher(), handed.cipher));
  // The socket went over open: what its new owner writes reaches the client.
  const std::uint8_t ping[3] = {1, 2, 3};
  // Raw bytes written on the handed-off socket reach the client, so the listener neither closed
  // nor kept the socket it passed on.
  ASSERT_EQ(3, platform::SendSocket(handed.socket, ping, 3));
  std::uint8_t got[3];
  ASSERT_TRUE(session.connection().ReceiveExact(got, 3, kTimeoutMs));
  EXPECT_EQ(0, std::memcmp(ping, got, 3));
  platform::CloseSocket(handed.socket);
}

TEST_F(ListenerTest, MessageInPiecesIsAssembled) {
  GameSession session;
  ServerParameters params;
  ASSERT_TRUE(Open(&session, &params));
  const bigNum2048_t y = SmallNumber(0x12345679);
  ms::tools::ClientPublicValue yc = ms::tools::ComputeClientPublic(params, y);
  Bytes message = ms::tools::ClientPublicMessage(yc.bytes, yc.length);
  // The pieces split the 4-byte length prefix into 1 and 3 bytes and cut the body at several
  // points, so the listener must assemble across every boundary.
  const std::size_t cuts[] = {0, 1, 4, 6, 9, 40, message.size()};
  for (std::size_t i = 0; i + 1 < std::size(cuts); ++i) {
    ASSERT_TRUE(session.connection().SendAll(message.data() + cuts[i], cuts[i + 1] - cuts[i]));
  }
  std::uint8_t confirmation[12];
  sessionCipher_t cipher;
  ASSERT_TRUE(session.connection().ReceiveExact(confirmation, sizeof(confirmation), kTimeoutMs));
  EXPECT_TRUE(ms::tools::FinishClientExchange(params, y, confirmation, sizeof(confirmation), &cipher));
}

// The 65-byte value is one byte longer than the 64-byte field; the listener drops it without
// closing and still accepts the next message.
TEST_F(ListenerTest, OverlongPublicValueIsIgnoredAndTheNextOneCompletes) {
  GameSession session;
  ServerParameters params;
  ASSERT_TRUE(Open(&session, &params));
  std::uint8_t tooLong[65];
  std::memset(tooLong, 0x5A, sizeof(tooLong));
  ASSERT_TRUE(session.connection().SendAll(ms::tools::ClientPublicMessage(tooLong, 65)));
  // Nothing answers the ignored message: the next 12 bytes are the
  // confirmation of the following one.
  sessionCipher_t cipher;
  ASSERT_TRUE(Finish(&session, params, SmallNumber(0xBEEF01), &cipher));
  handedOff_t handed;
  ASSERT_TRUE(TakeHandOff(&handed));
  EXPECT_TRUE(SameCipher(cipher, handed.cipher));
}

// Yc = 1 gives Z = 1, whose one significant byte stands first in the field:
// S = 01 00 ... 00.
TEST_F(ListenerTest, ShortSecretIsWrittenLeftAligned) {
  GameSession session;
  ServerParameters params;
  ASSERT_TRUE(Open(&session, &params));
  const std::uint8_t one = 1;
  ASSERT_TRUE(session.connection().SendAll(ms::tools::ClientPublicMessage(&one, 1)));
  std::uint8_t confirmation[12];
  ASSERT_TRUE(session.connection().ReceiveExact(confirmation, sizeof(confirmation), kTimeoutMs));

  // Two 64-byte secrets holding the value 1: left has it in the first byte and right in the last.
  // Only the left-aligned one may match the listener's confirmation.
  std::uint8_t left[64] = {1};
  std::uint8_t right[64] = {};
  right[63] = 1;
  EXPECT_TRUE(ms::tools::CheckConfirmation(DeriveSessionCipher(left), confirmation, sizeof(confirmation)));
  EXPECT_FALSE(ms::tools::CheckConfirmation(DeriveSessionCipher(right), confirmation, sizeof(confirmation)));
  // Deriving from the number 1 directly must give the same cipher as the left-aligned bytes.
  EXPECT_TRUE(ms::tools::CheckConfirmation(SessionCipherOfSecret(SmallNumber(1)), confirmation, sizeof(confirmation)));
}

TEST_F(ListenerTest, MalformedMessagesClose) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const Case kCases[] = {
      {"prefix over 508", {0xFD, 0x01, 0, 0}},
      {"prefix 0", {0, 0, 0, 0}},
      {"too short for n", {8, 0, 0, 0, 64, 0, 0, 0, 1, 2, 3, 4}},
  };
  // Each case uses a fresh connection, because a malformed message must end its own connection.
  for (const Case& c : kCases) {
    GameSession session;
    ServerParameters params;
    ASSERT_TRUE(Open(&session, &params)) << c.name;
    ASSERT_TRUE(session.connection().SendAll(c.bytes)) << c.name;
    EXPECT_TRUE(session.connection().WaitForClose(kTimeoutMs)) << c.name;
  }
}

// With the table full a new connection waits in the backlog, neither
// served nor closed, and is served as soon as an entry frees.
TEST_F(ListenerTest, SeventeenthConnectionWaitsForAFreeEntry) {
  std::vector<std::unique_ptr<GameSession>> pending;
  std::vector<ServerParameters> params(kHandshakeTableSize + 2);
  for (std::uint32_t i = 0; i < kHandshakeTableSize; ++i) {
    pending.push_back(std::make_unique<GameSession>());
    ASSERT_TRUE(Open(pending.back().get(), &params[i])) << i;
  }
  GameSession seventeenth;
  ASSERT_TRUE(seventeenth.ConnectOnly(GameListenerPort()));
  // Readable stays false for 300 ms only if the waiting connection got neither data nor a close.
  EXPECT_FALSE(seventeenth.connection().Readable(300)) << "served or closed while the table is full";

  // A client that completes frees its entry: the waiting one is served.
  sessionCipher_t cipher;
  // Any pending entry would do; finishing it frees its table slot for the connection waiting in
  // the backlog.
  ASSERT_TRUE(Finish(pending[1].get(), params[1], SmallNumber(77777), &cipher));
  handedOff_t handed;
  ASSERT_TRUE(TakeHandOff(&handed));
  // The test now owns the handed-off socket and closes it itself.
  platform::CloseSocket(handed.socket);
  std::uint8_t first[ms::tools::kServerParametersSize];
  ASSERT_TRUE(seventeenth.connection().ReceiveExact(first, sizeof(first), kTimeoutMs));
  ASSERT_TRUE(ms::tools::ParseServerParameters(first, sizeof(first), &params[kHandshakeTableSize]));
  ASSERT_TRUE(Finish(&seventeenth, params[kHandshakeTableSize], SmallNumber(555), &cipher));
  ASSERT_TRUE(TakeHandOff(&handed));
  platform::CloseSocket(handed.socket);
}

// Silent connections are closed once their key exchange is overdue, which
// lets the one waiting in the backlog in.
TEST_F(ListenerTest, SilentConnectionsTimeOut) {
  StopGameListener(listener_.get());
  // A manual clock lets the test put every entry past its 300 ms deadline at once, without waiting
  // in real time.
  config_.keyExchangeDeadlineMs = 300;
  config_.clock = &clock_;
  ASSERT_TRUE(StartGameListener(listener_.get(), config_));
  std::vector<std::unique_ptr<GameSession>> silent;
  std::vector<ServerParameters> params(kHandshakeTableSize + 1);
  for (std::uint32_t i = 0; i < kHandshakeTableSize; ++i) {
    silent.push_back(std::make_unique<GameSession>());
    ASSERT_TRUE(Open(silent.back().get(), &params[i])) << i;
  }
  GameSession waiting;
  ASSERT_TRUE(waiting.ConnectOnly(GameListenerPort()));
  clock_.Advance(300);
  // Advancing the clock raises no socket event, so the loop is woken to check the deadlines again.
  listener_->loop.Wake();
  for (const auto& session : silent) EXPECT_TRUE(session->connection().WaitForClose(kTimeoutMs));
  std::uint8_t first[ms::tools::kServerParametersSize];
  ASSERT_TRUE(waiting.connection().ReceiveExact(first, sizeof(first), kTimeoutMs)) << "served after the time-out";
  ASSERT_TRUE(ms::tools::ParseServerParameters(first, sizeof(first), &params[kHandshakeTableSize]));
  // It too has 300 ms, and the clock stands still: its exchange completes.
  sessionCipher_t cipher;
  // This entry started after the advance, so its deadline is 300 ms past the current clock, which
  // never moves again.
  ASSERT_TRUE(Finish(&waiting, params[kHandshakeTableSize], SmallNumber(99), &cipher));
  handedOff_t handed;
  ASSERT_TRUE(TakeHandOff(&handed));
  platform::CloseSocket(handed.socket);
}

TEST_F(ListenerTest, StopClosesPendingHandshakes) {
  GameSession session;
  ServerParameters params;
  ASSERT_TRUE(Open(&session, &params));
  StopGameListener(listener_.get());
  // Stopping the listener resets its port to 0.
  EXPECT_EQ(0, GameListenerPort());
  EXPECT_TRUE(session.connection().WaitForClose(kTimeoutMs));
}

// The assembly without sockets: the bytes of one message fed in pieces.
TEST(HandshakeAssembly, PiecesMakeOneMessage) {
  std::uint8_t primeBytes[64];
  std::memcpy(primeBytes, ms::DefaultSettings().dhPrime, 64);
  // Builds the listener's group straight from the default prime, so handshakes run without a
  // listener or sockets.
  const bigNum2048_t prime = LoadGroupPrime(primeBytes);
  Bytes message = ms::tools::ClientPublicMessage(reinterpret_cast<const std::uint8_t*>("\x07\x06\x05"), 3);

  struct Case {
    const char* name;
    std::vector<std::size_t> pieces;
  };
  // Each split adds up to the 11-byte message, a 4-byte prefix and a 7-byte body, so every case
  // must end on kComplete.
  const Case kCases[] = {
      {"whole prefix, whole body", {4, 7}},
      {"prefix 1 + 3, body 1 + 6", {1, 3, 1, 6}},
      {"byte by byte", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
  };
  for (const Case& c : kCases) {
    handshakeClient_t entry;
    std::uint8_t first[kFirstMessageSize];
    // The invalid socket is never used here, since bytes are copied into the entry by hand.
    BeginHandshakeWith(&entry, platform::kInvalidSocket, prime, SmallNumber(99991), first);
    std::size_t at = 0;
    handshakeProgress_t progress = handshakeProgress_t::kMore;
    for (std::size_t piece : c.pieces) {
      ASSERT_EQ(handshakeProgress_t::kMore, progress) << c.name;
      // A piece may never exceed what the entry asks for, just as a receive would be capped at
      // HandshakeWanted.
      ASSERT_LE(piece, HandshakeWanted(&entry)) << c.name;
      // Copies straight into the entry's receive buffer at its current fill, the way a socket read
      // would, before HandshakeReceived is told how many bytes arrived.
      std::memcpy(entry.receiveBuffer + entry.received, message.data() + at, piece);
      at += piece;
      progress = HandshakeReceived(&entry, static_cast<std::uint32_t>(piece));
    }
    EXPECT_EQ(handshakeProgress_t::kComplete, progress) << c.name;
    std::uint8_t confirmation[kConfirmationSize];
    EXPECT_EQ(exchangeResult_t::kEstablished, RunExchange(&entry, prime, confirmation)) << c.name;
    bigNum2048_t expected;
    // The three bytes read as a big-endian number are what the entry must hold as yc after the
    // exchange.
    LoadBigEndian(reinterpret_cast<const std::uint8_t*>("\x07\x06\x05"), 3, &expected);
    EXPECT_EQ(0, std::memcmp(expected.bytes, entry.yc.bytes, sizeof(expected.bytes))) << c.name;
    // After a completed exchange the entry's receive count is back to zero.
    EXPECT_EQ(0u, entry.received) << c.name;
  }
}

}  // namespace
