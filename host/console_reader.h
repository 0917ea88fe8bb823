// The reading of lines typed into the program's window while it runs. A
// thread of its own blocks in the read and hands each line on; the end of
// the input (no console, a closed pipe) ends the reading and nothing else.
//
// The reading thread is not joined: a read cannot be ended from outside on
// every system, so the thread ends with its input or with the process. Once
// Stop has returned, no line is handed on any more.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace ms::host {

class ConsoleReader {
 public:
  // Hands a line on; false when it could not be taken (too many waiting).
  using Post = std::function<bool(const std::string& line)>;

  ConsoleReader() = default;
  ~ConsoleReader();
  ConsoleReader(const ConsoleReader&) = delete;
  ConsoleReader& operator=(const ConsoleReader&) = delete;

  // Starts the reading thread. Main thread.
  void Start(Post post);
  // No line is handed on after this returns. Main thread.
  void Stop();

 private:
  struct shared_t;
  std::shared_ptr<shared_t> shared_;
};

}  // namespace ms::host
