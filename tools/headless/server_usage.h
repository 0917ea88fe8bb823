// What the server process (the headless client's parent) uses: CPU time,
// resident memory and open descriptors, read from /proc where there is one.
#pragma once

#include <cstdint>

namespace ms::headless {

struct ServerUsage {
  double cpuSeconds = 0;          // user and system time so far
  std::uint64_t residentKiB = 0;  // resident memory now
  std::uint64_t openFiles = 0;    // descriptors open now
};

// False where the figures cannot be read (no /proc).
bool ReadServerUsage(ServerUsage* out);

}  // namespace ms::headless
