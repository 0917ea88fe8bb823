// The program's servers behind the run sequence's seams.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/run.h"

namespace ms::host {

std::unique_ptr<Servers> MakeProgramServers();

// What the red line says about a port a server could not open with the
// system's `error`; `lanAddress` is the home-network setting (empty: off)
// and `addresses` this computer's own, named when the setting is none of
// them.
std::string PortProblem(std::uint16_t port, const char* server, int error, const std::string& lanAddress,
                        const std::vector<std::string>& addresses);

}  // namespace ms::host
