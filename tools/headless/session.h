// The headless game client: plays one session through every server as the
// game client would (login, queue, key exchange, character selection, the
// world, logout).
#pragma once

#include <cstdint>

#include "tools/headless/options.h"
#include "tools/headless/reporter.h"

namespace ms::headless {

// The ports a play session found on its way: the queue server's from the
// server list, the game server's from the redirect.
struct RoadPorts {
  std::uint16_t queue = 0;
  std::uint16_t game = 0;
};

// One whole play session; true when every step passed. `ports`, when given,
// receives the ports found.
bool PlaySession(const Options& options, Reporter* reporter, RoadPorts* ports = nullptr);

}  // namespace ms::headless
