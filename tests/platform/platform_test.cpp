#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "platform/command_line.h"
#include "platform/socket.h"
#include "platform/system.h"

namespace platform {
namespace {

TEST(PlatformTest, WouldBlockCodesOfEveryRuntime) {
  for (int code : {10035, 140, 11}) EXPECT_TRUE(IsWouldBlockError(code)) << code;
  for (int code : {0, 10054, 104, 32}) EXPECT_FALSE(IsWouldBlockError(code)) << code;
}

TEST(PlatformTest, WaitOnAnEmptySetReturnsAtOnce) {
  // Without a limit: a wait that slept here would never come back.
  EXPECT_EQ(0, WaitReadable(nullptr, 0, nullptr, -1));
}

TEST(PlatformTest, WaitReportsOnlyTheReadableSocket) {
  SocketHandle a[2], b[2];
  ASSERT_TRUE(MakeSocketPair(a));
  ASSERT_TRUE(MakeSocketPair(b));
  ASSERT_EQ(1, SendSocket(b[0], "x", 1));
  SocketHandle set[2] = {a[1], b[1]};
  std::uint8_t ready[2] = {9, 9};
  EXPECT_EQ(1, WaitReadable(set, 2, ready, 5000));
  EXPECT_EQ(0, ready[0]);
  EXPECT_EQ(1, ready[1]);
  EXPECT_EQ(0, WaitReadable(set, 1, ready, 0));
  // A peer that closes makes its end readable, and the read gives 0.
  CloseSocket(a[0]);
  EXPECT_EQ(1, WaitReadable(set, 1, ready, 5000));
  char c;
  EXPECT_EQ(0, ReceiveSocket(a[1], &c, 1));
  for (SocketHandle s : {a[1], b[0], b[1]}) CloseSocket(s);
}

TEST(PlatformTest, WaitForWritingAndReadingTogether) {
  SocketHandle pair[2];
  ASSERT_TRUE(MakeSocketPair(pair));
  PollEntry entries[2] = {{pair[0], kPollRead | kPollWrite, 0}, {pair[1], kPollRead, 0}};
  // An empty send buffer can take bytes; nothing is there to read.
  EXPECT_EQ(1, WaitSockets(entries, 2, 5000));
  EXPECT_EQ(kPollWrite, entries[0].got);
  EXPECT_EQ(0, entries[1].got);
  ASSERT_EQ(1, SendSocket(pair[0], "x", 1));
  EXPECT_EQ(2, WaitSockets(entries, 2, 5000));
  EXPECT_EQ(kPollRead, entries[1].got);
  for (SocketHandle s : pair) CloseSocket(s);
}

TEST(PlatformTest, ClocksAndRandomDevice) {
  std::uint64_t t0 = MonotonicNs();
  std::uint64_t t1 = MonotonicNs();
  EXPECT_LE(t0, t1);
  std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  std::int64_t system = static_cast<std::int64_t>(SystemTime100ns() / 10000000u);
  EXPECT_LE(std::llabs(system - now), 2);

  std::uint8_t zero[64] = {}, bytes[64] = {};
  ASSERT_TRUE(RandomBytes(bytes, sizeof(bytes)));
  EXPECT_NE(0, std::memcmp(zero, bytes, sizeof(bytes)));
  EXPECT_NE(0u, CurrentThreadId());
}

TEST(PlatformTest, CommandLineHasSingleSpacesAndNoTrailingSpace) {
  EXPECT_EQ("cindervault.exe /a /b=1", BuildCommandLine("cindervault.exe", {"/a", "/b=1"}));
  EXPECT_EQ("cindervault.exe", BuildCommandLine("cindervault.exe", {}));
  EXPECT_EQ("\"C:\\My Games\\cindervault.exe\" /a", BuildCommandLine("C:\\My Games\\cindervault.exe", {"/a"}));
}

// Each argument as the C runtime's parser reads it back. (The whole round
// trip through a child's argv is in the run-sequence test.)
TEST(PlatformTest, ArgumentsAreQuotedByTheRuntimesRules) {
  const struct {
    const char* argument;
    const char* written;
  } kCases[] = {
      {"/password=plain", "/password=plain"},
      {"C:\\Games\\x", "C:\\Games\\x"},  // backslashes alone stay literal
      {"", "\"\""},
      {"my pass", "\"my pass\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\"b", "\"a\\\"b\""},
      {"C:\\My Games\\", "\"C:\\My Games\\\\\""},  // the closing quote is not escaped
      {"x\\\"y z", "\"x\\\\\\\"y z\""},          // a backslash before a quote: three and the quote
  };
  for (const auto& c : kCases) EXPECT_EQ(c.written, QuoteArgument(c.argument)) << c.argument;
}

#if defined(__linux__)
// Lowering one thread leaves the process's other threads (the game's) as
// they were.
TEST(PlatformTest, LoweringAThreadLowersThatThreadOnly) {
  const int before = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  if (before >= 19) GTEST_SKIP() << "the tests run at the lowest priority already";
  int lowered = before;
  std::thread page([&] {
    LowerThisThreadPriority();
    lowered = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  });
  page.join();
  EXPECT_GT(lowered, before);
  EXPECT_EQ(before, getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())));
}
#endif

}  // namespace
}  // namespace platform
