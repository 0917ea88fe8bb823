// The reading of lines typed into the program's window while it runs. A
// thread of its own blocks in the read and hands each line on; the end of
// the input (no console, a closed pipe) ends the reading and nothing else.
//
// The reading thread is not joined: a read cannot be ended from outside on
// every system, so the thread ends with its input or with the process. A
// line is handed on without the reader's lock held, and a line's handling
// may read further lines (an answer, a password) through the reader. Stop
// never waits for input: it waits only for a handling that is not reading
// to return, and a read that is under way when Stop is called gives the
// handling nothing (as at the end of the input). Once Stop has returned, no
// line is handed on any more and no handling runs beyond a read.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace ms::host {

class ConsoleReader {
 public:
  // Reads the next line into *line; false at the end of the input.
  using Read = std::function<bool(std::string* line)>;
  // Where lines come from: the program's window unless a test gives its own.
  struct Input {
    Read line;
    Read secret;  // a line not shown (a password)
  };
  // Hands a line on; false when it could not be taken (too many waiting).
  // `more` reads further lines for this line's handling (an answer, a
  // password), through the reader.
  using Post = std::function<bool(const std::string& line, const Input& more)>;
  static Input WindowInput();

  ConsoleReader() = default;
  ~ConsoleReader();
  ConsoleReader(const ConsoleReader&) = delete;
  ConsoleReader& operator=(const ConsoleReader&) = delete;

  // Starts the reading thread. Main thread.
  void Start(Post post, Input input = WindowInput());
  // No line is handed on after this returns. Main thread.
  void Stop();

 private:
  struct shared_t;
  std::shared_ptr<shared_t> shared_;
};

}  // namespace ms::host
