// Float to int conversion that never overflows.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace ms {

// Truncated toward zero; values outside the i32 range are held at its ends
// and NaN gives 0.
inline std::int32_t TruncateToInt(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

}  // namespace ms
