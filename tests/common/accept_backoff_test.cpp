// The hold of a listener after an accept that failed for lack of
// descriptors: how long it lasts, which errors start it, and the one log
// line per streak of failures.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "common/accept_backoff.h"

namespace ms {
namespace {

#if defined(_WIN32)
constexpr int kOutOfDescriptors = 10024;  // WSAEMFILE
constexpr int kOtherError = 10054;        // WSAECONNRESET
#else
constexpr int kOutOfDescriptors = EMFILE;
constexpr int kOtherError = ECONNABORTED;
#endif

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(AcceptBackoffTest, HoldsTheListenerForItsTimeAfterALackOfDescriptors) {
  struct Case {
    const char* name;
    std::uint32_t failedAt;  // the tick of the failure
    std::uint32_t askedAt;   // the tick MayAccept is asked at
    bool mayAccept;
    std::uint32_t leftMs;  // HoldLeftMs at askedAt, before MayAccept
  };
  const Case kCases[] = {
      {"at once", 1000, 1000, false, kAcceptBackoffMs},
      {"just before the end", 1000, 1000 + kAcceptBackoffMs - 1, false, 1},
      {"at the end", 1000, 1000 + kAcceptBackoffMs, true, 0},
      {"long after", 1000, 90000, true, 0},
      {"across the tick wrap, held", 0xFFFFFFF0u, 0x10u, false, kAcceptBackoffMs - 0x20u},
      {"across the tick wrap, ended", 0xFFFFFFF0u, kAcceptBackoffMs, true, 0},
  };
  for (const Case& c : kCases) {
    AcceptBackoff backoff("test");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(backoff.MayAccept(c.failedAt)) << c.name;
    EXPECT_TRUE(backoff.Failed(kOutOfDescriptors, c.failedAt)) << c.name;
    EXPECT_TRUE(backoff.holding()) << c.name;
    EXPECT_EQ(c.leftMs, backoff.HoldLeftMs(c.askedAt)) << c.name;
    EXPECT_EQ(c.mayAccept, backoff.MayAccept(c.askedAt)) << c.name;
    EXPECT_EQ(!c.mayAccept, backoff.holding()) << c.name;
    testing::internal::GetCapturedStdout();
  }
}

TEST(AcceptBackoffTest, OtherErrorsHoldNothingAndAStreakLogsOnce) {
  AcceptBackoff backoff("queue");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(backoff.Failed(kOtherError, 10));
  EXPECT_FALSE(backoff.holding());
  EXPECT_TRUE(backoff.MayAccept(10));

  // One streak: three failures, one line.
  std::uint32_t now = 100;
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(backoff.Failed(kOutOfDescriptors, now)) << i;
    now += kAcceptBackoffMs;
    EXPECT_TRUE(backoff.MayAccept(now)) << i;
  }
  // An accept that works ends the streak; the next failure is logged again.
  backoff.Accepted();
  EXPECT_TRUE(backoff.Failed(kOutOfDescriptors, now));
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(2u, Count(log, "The queue server is out of file descriptors; it stops accepting for 250 ms at a time"))
      << log;
}

}  // namespace
}  // namespace ms
