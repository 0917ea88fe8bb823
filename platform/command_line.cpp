#include "platform/command_line.h"

namespace platform {

std::string BuildCommandLine(const char* program, const std::vector<std::string>& arguments) {
  std::string line(program);
  for (const std::string& a : arguments) {
    line += ' ';
    line += a;
  }
  return line;
}

}  // namespace platform
