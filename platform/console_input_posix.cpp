/*
 * Reads stdin one byte at a time, retrying a read cut off by a signal. ReadSecretLine turns
 * terminal echo off around the same reader and then puts the saved settings back.
 */
#include "platform/console_input.h"

#include <cerrno>
#include <cstdio>

#include <termios.h>
#include <unistd.h>

namespace platform {

bool ReadInputLine(std::string* line) {
  line->clear();
  for (;;) {
    const int c = std::fgetc(stdin);
    if (c == EOF) {
      // A signal (Ctrl+C) ends the read without ending the input.
      if (std::ferror(stdin) && errno == EINTR) {
        std::clearerr(stdin);
        continue;
      }
      // At the end of input, a last line without a newline still counts as a line; an empty
      // remainder ends the input.
      return !line->empty();
    }
    if (c == '\n') break;
    if (line->size() < kMaxInputLine) line->push_back(static_cast<char>(c));
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

bool ReadSecretLine(std::string* line) {
  termios saved{};
  const bool terminal = isatty(STDIN_FILENO) == 1 && tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal) {
    termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    // ECHONL keeps the Enter visible, so output after the password starts on a new line.
    quiet.c_lflag |= ECHONL;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  const bool ok = ReadInputLine(line);
  if (terminal) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  return ok;
}

}  // namespace platform
