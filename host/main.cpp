#include <cstdio>
#include <string>
#include <vector>

#include "host/character_commands.h"
#include "host/client_tables.h"
#include "host/run.h"
#include "host/servers.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (ms::host::IsCharacterCommand(args)) return ms::host::RunCharacterCommand(args);
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h" || option == "/?") {
      std::fputs(ms::host::HelpText().c_str(), stdout);
      return 0;
    }
    if (option == "--check-tables") return ms::host::CheckTables();
    if (option == "--version") {
      std::fputs(ms::host::VersionText().c_str(), stdout);
      return 0;
    }
    std::fprintf(stderr, "Unknown option %s (see --help)\n", option.c_str());
    return 2;
  }
  auto servers = ms::host::MakeProgramServers();
  return ms::host::RunProgram(servers.get());
}
