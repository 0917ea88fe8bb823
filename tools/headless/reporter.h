// The headless client's report: one line per step on standard output and,
// when a report file is named, in that file with its wall-clock time.
#pragma once

#include <string>

namespace ms::headless {

// Prints one line per step and appends it to the report file.
class Reporter {
 public:
  explicit Reporter(std::string reportFile);
  void Step(const char* step, const std::string& detail);
  // Prints the failure and returns false.
  bool Fail(const char* step, const std::string& reason);
  void Finish(bool passed);

 private:
  void Write(const std::string& line);
  std::string reportFile_;
};

}  // namespace ms::headless
