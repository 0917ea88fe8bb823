#include "tools/headless/reporter.h"

#include <cstdio>
#include <fstream>

#include "platform/system.h"

namespace ms::headless {

Reporter::Reporter(std::string reportFile) : reportFile_(std::move(reportFile)) {
  if (!reportFile_.empty()) std::ofstream(reportFile_, std::ios::trunc);
}

void Reporter::Write(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  if (!reportFile_.empty()) {
    // The report also carries the wall-clock time of each line, in
    // milliseconds since 1970, for timing the road from outside.
    std::ofstream out(reportFile_, std::ios::app);
    out << line << " t=" << platform::SystemTime100ns() / 10000u << "\n";
  }
}

void Reporter::Step(const char* step, const std::string& detail) {
  Write(std::string("[client] ") + step + ": ok" + (detail.empty() ? "" : " (" + detail + ")"));
}

bool Reporter::Fail(const char* step, const std::string& reason) {
  Write(std::string("[client] ") + step + ": FAILED: " + reason);
  return false;
}

void Reporter::Finish(bool passed) { Write(passed ? "[client] result: passed" : "[client] result: failed"); }

}  // namespace ms::headless
