// The program's modes on its command line, described once: each flag with
// its usage, its help and its handler. The help text is made from this
// table, and the entry point runs the mode its first argument names.
#pragma once

#include <string>
#include <vector>

namespace ms::host {

struct programMode_t {
  const char* flag;
  const char* alias;   // another spelling, or null
  const char* usage;   // what follows the flag, "" for nothing
  const char* help;    // one or more lines, '\n' between them
  std::size_t minArgs;
  std::size_t maxArgs;
  int (*run)(const std::vector<std::string>& args);  // the arguments after the flag
};

extern const programMode_t kProgramModes[];
extern const std::size_t kProgramModeCount;

// The "Options:" part of the help text.
std::string ModesHelp();
// `label` in a column `column` wide after two spaces (on a line of its own
// when wider), then `help` wrapped at word ends so that no line reaches the
// 80th column of a console; '\n' in `help` counts as a space.
std::string HelpEntry(const std::string& label, std::size_t column, const std::string& help);
// Runs the mode named by args[0] (the arguments without the program name)
// and returns its exit status: 2 for an unknown flag or a wrong number of
// arguments. An exception that escapes a mode (a path the system cannot
// convert) ends it with one red line and status 1, never the program.
int RunProgramMode(const std::vector<std::string>& args);

}  // namespace ms::host
