#include <cstdio>
#include <string>
#include <vector>

#include "host/account_commands.h"
#include "host/backup_commands.h"
#include "host/character_commands.h"
#include "host/client_tables.h"
#include "host/friends.h"
#include "host/join_commands.h"
#include "host/run.h"
#include "host/servers.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (ms::host::IsCharacterCommand(args)) return ms::host::RunCharacterCommand(args);
  if (ms::host::IsDiscoveryCommand(args)) return ms::host::RunDiscoveryCommand(args);
  if (ms::host::IsAccountCommand(args)) return ms::host::RunAccountCommand(args);
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h" || option == "/?") {
      std::fputs(ms::host::HelpText().c_str(), stdout);
      return 0;
    }
    if (option == "--check-tables") return ms::host::CheckTables();
    if (option == "--add-account") {
      if (argc != 3) {
        std::fprintf(stderr, "Usage: marrowspindle --add-account NAME\n");
        return 2;
      }
      return ms::host::AddAccountCommand(argv[2]);
    }
    if (option == "--version") {
      std::fputs(ms::host::VersionText().c_str(), stdout);
      return 0;
    }
    if (option == "--list-backups" || (option == "--restore" && i + 1 < argc)) {
      ms::Settings settings;
      std::string problem;
      if (!ms::host::LoadProgramSettings(&settings, &problem)) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        return 1;
      }
      return option == "--list-backups" ? ms::host::ListBackups(settings, stdout)
                                        : ms::host::RestoreBackup(settings, argv[i + 1], stdout);
    }
    std::fprintf(stderr, "Unknown option %s (see --help)\n", option.c_str());
    return 2;
  }
  // join in the settings: a double-click joins (a host's address, or auto).
  if (const std::string join = ms::host::JoinSetting(); !join.empty()) {
    return ms::host::RunDiscoveryCommand({"--join", join});
  }
  auto servers = ms::host::MakeProgramServers();
  return ms::host::RunProgram(servers.get());
}
