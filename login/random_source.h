// The process-wide random source: one MT19937, seeded once on first use from
// the operating system's random device.
#pragma once

#include <cstdint>

namespace mz::auth {

// Uniform over the full 32-bit range. Safe to call from any thread.
std::uint32_t DrawRandom();

}  // namespace mz::auth
