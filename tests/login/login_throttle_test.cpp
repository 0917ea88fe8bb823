/*
 * Tests LoginThrottle, which counts failed logins per IPv4 address and refuses an address once
 * kThrottleFailures failures fall within kThrottleWindowMs, for kThrottleBlockMs. The caller
 * passes a 32-bit millisecond tick to every call. Failed records one failure and answers true on
 * the failure that starts a refusal, and Refused asks whether an address is barred at a given
 * tick.
 */
#include "login/login_throttle.h"

#include <gtest/gtest.h>

namespace mz::auth {
namespace {

constexpr std::uint32_t kA = 0x7F000014;  // 127.0.0.20
constexpr std::uint32_t kB = 0x7F000015;

TEST(LoginThrottleTest, TheFifthFailureWithinAMinuteRefusesTheAddressForAMinute) {
  LoginThrottle throttle;
  // 0xFFFFF000 + 4096 wraps to 0. The first failures fall before the wrap and the fifth, at t0 +
  // 5000, falls at 904 after it, so time is measured across the wrap.
  const std::uint32_t t0 = 0xFFFFF000;  // across the wrap of the tick count
  for (int i = 0; i < kThrottleFailures - 1; ++i) {
    EXPECT_FALSE(throttle.Failed(kA, t0 + 1000u * static_cast<std::uint32_t>(i))) << i;
    EXPECT_FALSE(throttle.Refused(kA, t0 + 1000u * static_cast<std::uint32_t>(i)));
  }
  const std::uint32_t fifth = t0 + 5000;
  EXPECT_TRUE(throttle.Failed(kA, fifth)) << "the refusal starts (one warning)";
  EXPECT_TRUE(throttle.Refused(kA, fifth + 1));
  EXPECT_FALSE(throttle.Refused(kB, fifth + 1)) << "another address is not touched";
  // The refusal holds through kThrottleBlockMs - 1 and is gone at exactly kThrottleBlockMs after
  // the fifth failure.
  EXPECT_TRUE(throttle.Refused(kA, fifth + kThrottleBlockMs - 1));
  EXPECT_FALSE(throttle.Refused(kA, fifth + kThrottleBlockMs)) << "lifted after the minute";
  EXPECT_FALSE(throttle.Failed(kA, fifth + kThrottleBlockMs)) << "counting starts again";
}

TEST(LoginThrottleTest, FailuresSpreadBeyondTheWindowNeverRefuse) {
  LoginThrottle throttle;
  for (std::uint32_t i = 0; i < 50; ++i) {
    // With failures kThrottleWindowMs / 4 + 1 apart, five in a row span 4 × (kThrottleWindowMs / 4
    // + 1), which is more than one window, so the count never reaches five inside a window.
    EXPECT_FALSE(throttle.Failed(kA, i * (kThrottleWindowMs / 4 + 1))) << i;
    EXPECT_FALSE(throttle.Refused(kA, i * (kThrottleWindowMs / 4 + 1)));
  }
}

TEST(LoginThrottleTest, TheTableOfAddressesIsBoundedAndARefusalOutlivesNewcomers) {
  LoginThrottle throttle;
  // All failures share tick 100, so they fall inside one window and kA is refused.
  for (int i = 0; i < kThrottleFailures; ++i) throttle.Failed(kA, 100);
  ASSERT_TRUE(throttle.Refused(kA, 200));
  // Many other addresses fail once each, later than kA's last failure.
  for (std::uint32_t i = 0; i < 2 * kThrottleAddresses; ++i) throttle.Failed(0x0A000000 + i, 300 + i);
  // The table holds no more than kThrottleAddresses entries, even after twice that many addresses
  // have failed.
  EXPECT_EQ(kThrottleAddresses, throttle.size());
  EXPECT_TRUE(throttle.Refused(kA, 400)) << "a flood of new addresses does not lift a refusal";
  EXPECT_FALSE(throttle.Failed(kB, 500));
}

}  // namespace
}  // namespace mz::auth
