#include "platform/command_line.h"

namespace platform {

std::string QuoteArgument(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) return argument;
  // Backslashes are literal unless they come before a quote: there each one
  // is doubled, and the quote itself is escaped. Backslashes before the
  // closing quote are doubled too.
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      quoted.append(backslashes * 2 + 1, '\\');
    } else {
      quoted.append(backslashes, '\\');
    }
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, '\\');
  quoted.push_back('"');
  return quoted;
}

std::string BuildCommandLine(const char* program, const std::vector<std::string>& arguments) {
  // The program name is read up to the next quote, without escapes, and
  // cannot hold a quote.
  const std::string name(program);
  std::string line = name.find_first_of(" \t") == std::string::npos ? name : "\"" + name + "\"";
  for (const std::string& a : arguments) {
    line += ' ';
    line += QuoteArgument(a);
  }
  return line;
}

}  // namespace platform
