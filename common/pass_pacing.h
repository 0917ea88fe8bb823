// The login and queue servers run a pass about every 100 milliseconds.
#pragma once

#include <cstdint>

namespace ms {

// Milliseconds to sleep after a pass that took `elapsedMs`: the rest of 100,
// at least 1.
inline std::uint32_t PassSleepMs(std::uint64_t elapsedMs) {
  return elapsedMs >= 100 ? 1 : static_cast<std::uint32_t>(100 - elapsedMs);
}

}  // namespace ms
