// The command line that starts a program on Windows: the program name and
// its arguments, one space apart, each quoted by the rules the C runtime's
// parser (and CommandLineToArgvW) undoes, so that an argument with a space
// or a quote arrives whole. An argument without a space, tab, newline or
// quote is written as it is.
#pragma once

#include <string>
#include <vector>

namespace platform {

std::string BuildCommandLine(const char* program, const std::vector<std::string>& arguments);
// One argument as the command line writes it.
std::string QuoteArgument(const std::string& argument);

}  // namespace platform
