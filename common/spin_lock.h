// A busy-wait lock on one 32-bit word: bit 0 set while held. A taker tries 16
// times, then yields the processor and tries again. Not re-entrant. Hold it
// for a short, bounded step only, through SpinLockGuard.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/system.h"

namespace ms {

class SpinLock {
 public:
  SpinLock() = default;
  SpinLock(const SpinLock&) = delete;
  SpinLock& operator=(const SpinLock&) = delete;

  void Lock() {
    for (;;) {
      for (int i = 0; i < 16; ++i) {
        if ((word_.fetch_or(1u, std::memory_order_acquire) & 1u) == 0) return;
      }
      platform::YieldThread();
    }
  }
  bool TryLock() { return (word_.fetch_or(1u, std::memory_order_acquire) & 1u) == 0; }
  void Unlock() { word_.store(0u, std::memory_order_release); }

 private:
  std::atomic<std::uint32_t> word_{0};
};

class SpinLockGuard {
 public:
  explicit SpinLockGuard(SpinLock* lock) : lock_(lock) { lock_->Lock(); }
  ~SpinLockGuard() { lock_->Unlock(); }
  SpinLockGuard(const SpinLockGuard&) = delete;
  SpinLockGuard& operator=(const SpinLockGuard&) = delete;

 private:
  SpinLock* lock_;
};

}  // namespace ms
