// The millisecond clock that connection deadlines are measured on. A server
// reads it once per pass and hands that time to everything the pass
// decides; tests give a server a ManualClock and advance it instead of
// waiting the deadline out.
//
// Threads: NowMs from any thread; a ManualClock is advanced by its test.
#pragma once

#include <atomic>
#include <cstdint>

namespace ms {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds; wraps, so only differences mean anything.
  virtual std::uint32_t NowMs() const = 0;
};

// The system's tick count. The one instance lives as long as the process.
const Clock* SystemClock();

// A clock that moves only when told to.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::uint32_t startMs = 0) : now_(startMs) {}
  std::uint32_t NowMs() const override { return now_.load(std::memory_order_acquire); }
  void Advance(std::uint32_t ms) { now_.fetch_add(ms, std::memory_order_acq_rel); }

 private:
  std::atomic<std::uint32_t> now_;
};

}  // namespace ms
