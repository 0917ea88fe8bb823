// A busy-wait lock on one 32-bit word: bit 0 set while held. A taker tries 16
// times, then yields the processor and tries again. Not re-entrant. Hold it
// for a short, bounded step only, through SpinLockGuard.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/thread_annotations.h"
#include "platform/system.h"

namespace ms {

class MS_CAPABILITY("mutex") SpinLock {
 public:
  SpinLock() = default;
  SpinLock(const SpinLock&) = delete;
  SpinLock& operator=(const SpinLock&) = delete;

  void Lock() MS_ACQUIRE() {
    for (;;) {
      for (int i = 0; i < 16; ++i) {
        if ((word_.fetch_or(1u, std::memory_order_acquire) & 1u) == 0) return;
      }
      platform::YieldThread();
    }
  }
  bool TryLock() MS_TRY_ACQUIRE(true) { return (word_.fetch_or(1u, std::memory_order_acquire) & 1u) == 0; }
  void Unlock() MS_RELEASE() { word_.store(0u, std::memory_order_release); }

 private:
  std::atomic<std::uint32_t> word_{0};
};

class MS_SCOPED_CAPABILITY SpinLockGuard {
 public:
  explicit SpinLockGuard(SpinLock* lock) MS_ACQUIRE(lock) : lock_(lock) { lock_->Lock(); }
  ~SpinLockGuard() MS_RELEASE() { lock_->Unlock(); }
  SpinLockGuard(const SpinLockGuard&) = delete;
  SpinLockGuard& operator=(const SpinLockGuard&) = delete;

 private:
  SpinLock* lock_;
};

}  // namespace ms
