// Load mode of the headless client: many sessions straight on the game port,
// with round-trip percentiles of the echo and of movement relayed between
// sessions.
#pragma once

#include "tools/headless/options.h"
#include "tools/headless/reporter.h"

namespace ms::headless {

// Load mode; true when no session failed.
bool RunLoad(const Options& options, Reporter* reporter);

}  // namespace ms::headless
