// The command-line forms that carry a character to or from a file, with the
// program otherwise not started:
//   marrowspindle --export-character NAME FILE
//   marrowspindle --import-character FILE [--slot N]
// The database is the one the settings name (file and environment).
#pragma once

#include <string>
#include <vector>

namespace ms::host {

// True when `args` (without the program name) is one of the forms above.
bool IsCharacterCommand(const std::vector<std::string>& args);
// Runs it and returns the exit status: 0 done, 1 refused (one line on
// standard error says why), 2 malformed command line.
int RunCharacterCommand(const std::vector<std::string>& args);

}  // namespace ms::host
