// The command line that starts a program on Windows: the program name and
// its arguments, one space apart, each quoted by the rules the C runtime's
// parser (and CommandLineToArgvW) undoes, so that an argument with a space
// or a quote arrives whole. An argument without a space, tab, newline or
// quote is written as it is.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The program's own arguments (without its name) as UTF-8: on Windows read
// from the wide command line, which holds any file name whatever the code
// page; elsewhere argv as it is.
std::vector<std::string> ProgramArguments(int argc, char** argv);

std::string BuildCommandLine(const char* program, const std::vector<std::string>& arguments);
// One argument as the command line writes it.
std::string QuoteArgument(const std::string& argument);

}  // namespace platform
