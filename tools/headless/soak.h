// Soak mode of the headless client: for a number of seconds it opens
// sessions and drops them at every stage (login, queue, key exchange,
// character selection, the world, halfway through a frame), then checks that
// the server's memory and open descriptors came back to within a small margin
// of where they started and that a normal session still plays.
#pragma once

#include "tools/headless/options.h"
#include "tools/headless/reporter.h"

namespace ms::headless {

// What the server may keep after the soak beyond its figures at the start.
inline constexpr std::uint64_t kSoakMemoryMarginKiB = 16 * 1024;
inline constexpr std::uint64_t kSoakDescriptorMargin = 4;

bool RunSoak(const Options& options, Reporter* reporter);

}  // namespace ms::headless
