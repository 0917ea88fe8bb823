// The headless game client: plays one session through every server as the
// game client would (login, queue, key exchange, character selection, the
// world, logout).
#pragma once

#include "tools/headless/options.h"
#include "tools/headless/reporter.h"

namespace ms::headless {

// One whole play session; true when every step passed.
bool PlaySession(const Options& options, Reporter* reporter);

}  // namespace ms::headless
