#include "host/run.h"
#include "host/servers.h"

int main() {
  auto servers = ms::host::MakeProgramServers();
  return ms::host::RunProgram(servers.get());
}
