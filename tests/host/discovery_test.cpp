// Finding a host on the home network: the request and answer forms, the
// answer limit, and live answerers on loopback addresses. Every request goes
// to 127.255.255.255, the loopback network's broadcast address; no test
// sends anywhere outside 127.0.0.0/8.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/discovery.h"
#include "host/run.h"
#include "platform/system.h"
#include "platform/udp.h"
#include "tests/support/test_support.h"

namespace ms {
namespace {

using host::hostAnswer_t;

// A request is the 6-byte header (magic, format 1, kind 1) padded with zeros; the length parameter
// builds the wrong-sized variants.
std::vector<std::uint8_t> Request(std::size_t length = 64) {
  std::vector<std::uint8_t> r = {'M', 'S', 'H', 'Q', 1, 1};
  r.resize(length, 0);
  return r;
}

// Only exactly 64 bytes with the right magic, format and kind pass; the padding's content is not
// checked.
TEST(DiscoveryFormatTest, OnlyAWholeRequestOfThisFormatIsAnswered) {
  // A valid request with one byte replaced.
  auto edited = [](std::size_t at, std::uint8_t value) {
    std::vector<std::uint8_t> r = Request();
    r[at] = value;
    return r;
  };
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool answered;
  } kCases[] = {
      {"the request", Request(), true},
      {"what follows the kind ignored", edited(63, 0xFF), true},
      {"65 bytes", Request(65), false},
      {"63 bytes", Request(63), false},
      {"the header alone (an answer to it would be larger)", Request(6), false},
      {"empty", {}, false},
      {"another magic", edited(3, 'X'), false},
      {"another format", edited(4, 2), false},
      {"an answer", edited(5, 2), false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.answered, host::IsDiscoveryRequest(c.bytes.data(), c.bytes.size())) << c.name;
  }
  // The encoder's request is byte for byte the 64-byte form built above.
  EXPECT_EQ(Request(), host::EncodeDiscoveryRequest());
}

// Worked layout: 2106 is 0x083A, written low byte first as 0x3A 0x08; each text is a length byte
// followed by its bytes.
TEST(DiscoveryFormatTest, AnAnswerByteForByteAndWhatADecoderRefuses) {
  hostAnswer_t a;
  a.loginPort = 2106;
  a.players = 3;
  a.accountsOpen = true;
  a.version = "0.1.0";
  a.name = "den";
  // magic, format 1, kind 2, port 2106 LE, players 3 LE, open, "0.1.0", "den"
  const std::vector<std::uint8_t> want = {'M', 'S', 'H', 'Q', 1,   2,   0x3A, 0x08, 3,   0,   1,
                                          5,   '0', '.', '1', '.', '0', 3,    'd',  'e', 'n'};
  const std::vector<std::uint8_t> bytes = host::EncodeDiscoveryAnswer(a);
  EXPECT_EQ(want, bytes);
  hostAnswer_t back;
  ASSERT_TRUE(host::DecodeDiscoveryAnswer(bytes.data(), bytes.size(), &back));
  EXPECT_EQ(2106, back.loginPort);
  EXPECT_EQ(3, back.players);
  EXPECT_TRUE(back.accountsOpen);
  EXPECT_EQ("0.1.0", back.version);
  EXPECT_EQ("den", back.name);
  // Every prefix is refused, down to zero bytes.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    EXPECT_FALSE(host::DecodeDiscoveryAnswer(bytes.data(), n, &back)) << "cut to " << n;
  }
  // One byte past the name is refused too, so the decoder wants the exact length.
  std::vector<std::uint8_t> longer = bytes;
  longer.push_back(0);
  EXPECT_FALSE(host::DecodeDiscoveryAnswer(longer.data(), longer.size(), &back)) << "a byte behind the name";
  // A request, being of kind 1, is not taken as an answer.
  std::vector<std::uint8_t> request = Request();
  EXPECT_FALSE(host::DecodeDiscoveryAnswer(request.data(), request.size(), &back));

  // The longest texts still fit one datagram; a name is cut at a whole
  // character, and a control character from outside never reaches a console.
  a.version = std::string(40, '9');
  // Here the name is 31 ASCII bytes, then a two-byte character, then an escape sequence.
  a.name = std::string(31, 'x') + "\xC3\xA9" + "\x1b[31m";
  const std::vector<std::uint8_t> longest = host::EncodeDiscoveryAnswer(a);
  // Header 6, port 2, players 2, open 1, version 1+16 and name 1+31 make 60 bytes, within one
  // 64-byte datagram.
  EXPECT_LE(longest.size(), 64u);
  ASSERT_TRUE(host::DecodeDiscoveryAnswer(longest.data(), longest.size(), &back));
  EXPECT_EQ(std::string(16, '9'), back.version);
  // Everything after the cut, the escape sequence included, is gone.
  EXPECT_EQ(std::string(31, 'x'), back.name) << "the two-byte character does not fit whole";
  a.name = "a\x1b[31mb";
  const std::vector<std::uint8_t> escaped = host::EncodeDiscoveryAnswer(a);
  ASSERT_TRUE(host::DecodeDiscoveryAnswer(escaped.data(), escaped.size(), &back));
  // The control byte becomes '?', and the printable bytes after it stay.
  EXPECT_EQ("a?[31mb", back.name);
}

// Traced: answers at 5000 to 5450 fill the ten; 6000 passes once the 5000 answer is a second old,
// 6049 fails because the 5050 answer is 999 ms old, and 6050 passes.
TEST(AnswerLimiterTest, TenAnswersToAnAddressInAnySecond) {
  host::answerLimiter_t limiter;  // key 0: the buckets are fixed for the test
  // Loopback addresses as 32-bit numbers; each address is counted on its own.
  const std::uint32_t victim = 0x7F000009, other = 0x7F00000A;
  std::uint32_t now = 5000;
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(host::AllowAnswer(&limiter, victim, now + i * 50)) << i;
  EXPECT_FALSE(host::AllowAnswer(&limiter, victim, now + 500));
  EXPECT_FALSE(host::AllowAnswer(&limiter, victim, now + 999)) << "the first answer is not a second old";
  EXPECT_TRUE(host::AllowAnswer(&limiter, other, now + 999)) << "another address has its own count";
  EXPECT_TRUE(host::AllowAnswer(&limiter, victim, now + 1000));
  EXPECT_FALSE(host::AllowAnswer(&limiter, victim, now + 1049)) << "the second is not a second old yet";
  EXPECT_TRUE(host::AllowAnswer(&limiter, victim, now + 1050));
  // Across the wrap of the millisecond count.
  host::answerLimiter_t wrapped;
  // 256 ms before the count wraps; now + 1000 wraps to 744, yet it counts as 1000 ms after the
  // first answer.
  now = 0xFFFFFF00u;
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(host::AllowAnswer(&wrapped, victim, now + i));
  EXPECT_FALSE(host::AllowAnswer(&wrapped, victim, now + 600));
  EXPECT_TRUE(host::AllowAnswer(&wrapped, victim, now + 1000));
}

#if defined(__linux__)
constexpr std::uint32_t kLoopbackBroadcast = 0x7FFFFFFF;
constexpr std::uint32_t kLoopbackBroadcastNet = 0xFFFFFF7F;  // as the socket calls take it
constexpr int kWaitMs = 5000;

// The player count is not set here; Start supplies it through the answerer's callback.
hostAnswer_t Answer(const std::string& name, const std::string& version = host::kVersion) {
  hostAnswer_t a;
  a.loginPort = 2106;
  a.version = version;
  a.name = name;
  return a;
}

// The destructor stops the answerer even when an ASSERT ends the test early.
struct answererFixture_t {
  host::discoveryAnswerer_t answerer;
  ~answererFixture_t() { host::StopDiscoveryAnswerer(&answerer); }
};

// Binds an answerer to loopback address `lan` and `port`, reporting a fixed player count; a
// failure is recorded along with its error text.
bool Start(answererFixture_t* f, std::uint32_t lan, std::uint16_t port, const hostAnswer_t& answer, int players = 0) {
  std::string error;
  const bool ok =
      host::StartDiscoveryAnswerer(&f->answerer, lan, port, answer, [players] { return players; }, &error);
  EXPECT_TRUE(ok) << error;
  return ok;
}

// Broadcasts on the loopback network only, and expects no send to fail.
std::vector<host::foundHost_t> Seek(std::uint16_t port) {
  std::vector<host::foundHost_t> found;
  std::vector<std::string> failed;
  std::string error;
  // A longer wait than a friend's, for a loaded test machine.
  EXPECT_TRUE(host::SeekHosts({{"", kLoopbackBroadcast}}, port, host::seekTimes_t{3, 300, 2000}, &found, &failed,
                              &error))
      << error;
  EXPECT_TRUE(failed.empty());
  return found;
}

// The next datagram on `s` within `timeoutMs`; false when none comes.
bool NextDatagram(platform::SocketHandle s, int timeoutMs, std::vector<std::uint8_t>* bytes) {
  // A non-positive result means a timeout or an error; 128 bytes exceeds the 64-byte limit, so no
  // answer is cut, and the buffer shrinks to the datagram's real length.
  std::uint8_t ready = 0;
  if (platform::WaitReadable(&s, 1, &ready, timeoutMs) <= 0) return false;
  bytes->resize(128);
  platform::Datagram d;
  if (platform::ReceiveDatagramOn(s, bytes->data(), 128, &d) != 1) return false;
  bytes->resize(static_cast<std::size_t>(d.length));
  return true;
}

// Every datagram goes to the loopback broadcast address.
bool Send(platform::SocketHandle s, const std::vector<std::uint8_t>& bytes, std::uint16_t port) {
  return platform::SendDatagram(s, bytes.data(), static_cast<int>(bytes.size()), kLoopbackBroadcastNet, port);
}

TEST(DiscoveryTest, HostsAnswerFromTheirOwnAddressesWithWhatTheyAre) {
  test::ProgramEnvironment env;
  answererFixture_t den, attic;
  hostAnswer_t open = Answer("attic");
  open.accountsOpen = true;
  open.loginPort = 2206;
  ASSERT_TRUE(Start(&den, 0x7F000002, env.discovery, Answer("den"), 3));
  ASSERT_TRUE(Start(&attic, 0x7F000003, env.discovery, open));
  std::vector<host::foundHost_t> found = Seek(env.discovery);
  ASSERT_EQ(2u, found.size());
  // Answers may arrive in either order, so they are sorted by address first.
  if (found[0].address > found[1].address) std::swap(found[0], found[1]);
  EXPECT_EQ(0x7F000002u, found[0].address);
  EXPECT_EQ("den", found[0].answer.name);
  EXPECT_EQ(3, found[0].answer.players);
  EXPECT_EQ(2106, found[0].answer.loginPort);
  EXPECT_FALSE(found[0].answer.accountsOpen);
  EXPECT_EQ(0x7F000003u, found[1].address);
  EXPECT_EQ("attic", found[1].answer.name);
  EXPECT_EQ(2206, found[1].answer.loginPort);
  EXPECT_TRUE(found[1].answer.accountsOpen);
  EXPECT_EQ("attic  127.0.0.3 port 2206  version 0.1.0  0 players", host::DescribeHost(found[1], "0.1.0"));
  // When the host's version differs from the program's, the description adds the program's own.
  EXPECT_EQ("attic  127.0.0.3 port 2206  version 0.1.0 (this program: 0.2.0)  0 players",
            host::DescribeHost(found[1], "0.2.0"));
}

// Separate sockets keep any answer to a bad request apart from the answer to the good one.
TEST(DiscoveryTest, MalformedAndOversizedRequestsGetNoAnswer) {
  test::ProgramEnvironment env;
  answererFixture_t den;
  ASSERT_TRUE(Start(&den, 0x7F000002, env.discovery, Answer("den")));
  const platform::SocketHandle bad = platform::OpenDatagramSender();
  const platform::SocketHandle good = platform::OpenDatagramSender();
  ASSERT_NE(platform::kInvalidSocket, bad);
  ASSERT_NE(platform::kInvalidSocket, good);
  std::vector<std::uint8_t> answer = host::EncodeDiscoveryAnswer(Answer("other"));
  std::vector<std::uint8_t> wrongMagic = Request();
  wrongMagic[0] = 'X';
  // Too long, far too long, header only, wrong magic, and an answer of kind 2.
  for (const std::vector<std::uint8_t>& r : {Request(65), Request(200), Request(6), wrongMagic, answer}) {
    ASSERT_TRUE(Send(bad, r, env.discovery));
  }
  ASSERT_TRUE(Send(good, Request(), env.discovery));
  std::vector<std::uint8_t> got;
  ASSERT_TRUE(NextDatagram(good, kWaitMs, &got)) << "the answerer runs";
  hostAnswer_t decoded;
  EXPECT_TRUE(host::DecodeDiscoveryAnswer(got.data(), got.size(), &decoded));
  // After the good answer arrives, the bad socket gets a further 300 ms to receive anything.
  EXPECT_FALSE(NextDatagram(bad, 300, &got)) << "an answer came to something that was no request";
  platform::CloseSocket(bad);
  platform::CloseSocket(good);
}

// Forty requests come from one socket, so they share one address and one count.
TEST(DiscoveryTest, AnAddressGetsTenAnswersASecondAtMost) {
  test::ProgramEnvironment env;
  answererFixture_t den;
  ASSERT_TRUE(Start(&den, 0x7F000002, env.discovery, Answer("den")));
  const platform::SocketHandle s = platform::OpenDatagramSender();
  ASSERT_NE(platform::kInvalidSocket, s);
  // Timed from before the burst, so the upper bound allows for every second the sending and
  // reading took.
  const std::uint64_t start = platform::MonotonicNs();
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(Send(s, Request(), env.discovery));
  int answers = 0;
  std::vector<std::uint8_t> got;
  while (answers < 10 && NextDatagram(s, kWaitMs, &got)) ++answers;
  while (NextDatagram(s, 500, &got)) ++answers;
  // Each further second the burst may have lasted lets ten more through.
  const std::uint64_t seconds = (platform::MonotonicNs() - start) / 1000000000u;
  EXPECT_GE(answers, 10);
  // For example, a run of 1.4 s gives 1 whole second, and up to 20 answers are allowed.
  EXPECT_LE(static_cast<std::uint64_t>(answers), 10 * (1 + seconds)) << "sent 40";
  platform::CloseSocket(s);
}
#endif

}  // namespace
}  // namespace ms
