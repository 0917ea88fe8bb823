// The command-line forms that find a host on the home network:
//   marrowspindle --join [auto] [--discover-on ADDRESS]...
//   marrowspindle --list-hosts [--discover-on ADDRESS]...
//   marrowspindle --join HOST
// --discover-on (which may be given several times) replaces the broadcast
// address of every network with the addresses given.
#pragma once

#include <string>
#include <vector>

namespace ms::host {

// True when `args` (without the program name) holds --join, --list-hosts or
// --discover-on.
bool IsDiscoveryCommand(const std::vector<std::string>& args);
// Runs it; the exit status (2: a malformed command line).
int RunDiscoveryCommand(const std::vector<std::string>& args);

}  // namespace ms::host
