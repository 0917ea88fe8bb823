/*
 * Supplies the one process-wide clock, a function-local static TickClock that reads the platform's
 * tick count.
 */
#include "common/clock.h"

#include "platform/system.h"

namespace ms {

namespace {

class TickClock final : public Clock {
 public:
  std::uint32_t NowMs() const override { return platform::TickCountMs(); }
};

}  // namespace

const Clock* SystemClock() {
  static const TickClock clock;
  return &clock;
}

}  // namespace ms
