#include <string>
#include <vector>

#include "common/log.h"
#include "host/friends.h"
#include "host/program_modes.h"
#include "host/run.h"
#include "host/servers.h"
#include "platform/command_line.h"
#include "platform/system.h"

int main(int argc, char** argv) {
  platform::TuneAllocator();
  // UTF-8 from here on, whatever the system's code page.
  const std::vector<std::string> args = platform::ProgramArguments(argc, argv);
  if (!args.empty()) {
    // Names outside ASCII show as they are in a console, and a red line is red.
    ms::EnableConsoleColours();
    return ms::host::RunProgramMode(args);
  }
  // join in the settings: a double-click joins (a host's address, or auto).
  if (const std::string join = ms::host::JoinSetting(); !join.empty()) {
    return ms::host::RunProgramMode({"--join", join});
  }
  auto servers = ms::host::MakeProgramServers();
  return ms::host::RunProgram(servers.get());
}
