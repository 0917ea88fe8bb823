// Lines typed into the program's window: the console's input on Windows
// (read as UTF-16 and handed on as UTF-8), standard input elsewhere and
// wherever input is a pipe or a file.
//
// Threads: one reading thread; a read blocks until a line or the end of the
// input comes.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// A typed line longer than this is cut to it; the rest of the line is read
// and dropped.
inline constexpr std::size_t kMaxInputLine = 1024;

// The next line without its line end. False at the end of the input (no
// console, a closed pipe) or on a read error.
bool ReadInputLine(std::string* line);
// The same with the typed characters not shown (a password): echo is off
// for this one line when the input is a console or terminal.
bool ReadSecretLine(std::string* line);

}  // namespace platform
