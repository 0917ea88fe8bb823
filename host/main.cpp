#include <cstdio>
#include <string>
#include <vector>

#include "host/backup_commands.h"
#include "host/character_commands.h"
#include "host/client_tables.h"
#include "host/friends.h"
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
    if (option == "--join" || option == "--add-account") {
      if (argc != 3) {
        std::fprintf(stderr, "Usage: marrowspindle %s\n", option == "--join" ? "--join HOST" : "--add-account NAME");
        return 2;
      }
      return option == "--join" ? ms::host::RunJoin(argv[2]) : ms::host::AddAccountCommand(argv[2]);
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
  if (const std::string join = ms::host::JoinSetting(); !join.empty()) return ms::host::RunJoin(join);
  auto servers = ms::host::MakeProgramServers();
  return ms::host::RunProgram(servers.get());
}
