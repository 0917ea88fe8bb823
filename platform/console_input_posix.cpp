#include "platform/console_input.h"

#include <cerrno>
#include <cstdio>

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
      return !line->empty();
    }
    if (c == '\n') break;
    if (line->size() < kMaxInputLine) line->push_back(static_cast<char>(c));
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

}  // namespace platform
