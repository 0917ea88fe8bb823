// Failed logins counted per address: after kThrottleFailures failures within
// kThrottleWindowMs, the address is refused for kThrottleBlockMs, so that a
// password cannot be guessed at speed from the home network. Login server
// thread only; times are the pass's clock.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mz::auth {

inline constexpr int kThrottleFailures = 5;
inline constexpr std::uint32_t kThrottleWindowMs = 60000;
inline constexpr std::uint32_t kThrottleBlockMs = 60000;
// Addresses remembered at once; a new one replaces the one whose last
// failure is oldest among those not refused now.
inline constexpr std::size_t kThrottleAddresses = 256;

class LoginThrottle {
 public:
  // True while `address` (IPv4, host order) is refused.
  bool Refused(std::uint32_t address, std::uint32_t nowMs) const;
  // Counts a failed login. True when this failure starts a refusal.
  bool Failed(std::uint32_t address, std::uint32_t nowMs);
  // Addresses held now (for tests of the bound).
  std::size_t size() const { return count_; }

 private:
  struct entry_t {
    std::uint32_t address = 0;
    std::uint32_t failures[kThrottleFailures] = {};  // times, oldest first
    int count = 0;                                   // failures in the window
    std::uint32_t blockedUntilMs = 0;
    bool blocked = false;
    std::uint32_t lastMs = 0;
  };
  entry_t* Find(std::uint32_t address);
  const entry_t* Find(std::uint32_t address) const;

  entry_t entries_[kThrottleAddresses];
  std::size_t count_ = 0;
};

}  // namespace mz::auth
