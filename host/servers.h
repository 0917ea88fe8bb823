// The program's servers behind the run sequence's seams.
#pragma once

#include <memory>

#include "host/run.h"

namespace ms::host {

std::unique_ptr<Servers> MakeProgramServers();

}  // namespace ms::host
