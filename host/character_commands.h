// The command-line forms that carry a character to or from a file, with the
// program otherwise not started:
//   marrowspindle --export-character NAME FILE [--overwrite]
//   marrowspindle --import-character FILE [--slot N] [--keep-what-fits]
// The database is the one the settings name (file and environment); the
// tables are the ones the program would load (built in, and the game
// folder's tables/).
#pragma once

#include <string>
#include <vector>

namespace ms::host {

// Each runs its form with the arguments after the flag and returns the exit
// status: 0 done, 1 refused (the lines on standard error say why), 2
// malformed command line.
int ExportCharacterCommand(const std::vector<std::string>& args);
int ImportCharacterCommand(const std::vector<std::string>& args);

}  // namespace ms::host
