// The command line that starts a program on Windows: the program name and
// its arguments, one space apart.
#pragma once

#include <string>
#include <vector>

namespace platform {

std::string BuildCommandLine(const char* program, const std::vector<std::string>& arguments);

}  // namespace platform
