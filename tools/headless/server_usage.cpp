/*
 * Reads the parent process's CPU time, resident memory and open descriptor count from its /proc
 * entries on Linux. On other systems it returns false and writes nothing.
 */
#include "tools/headless/server_usage.h"

#if defined(__linux__)
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#endif

namespace ms::headless {

#if defined(__linux__)
bool ReadServerUsage(ServerUsage* out) {
  // getppid names the process that started this client, whose figures are read.
  const std::string base = "/proc/" + std::to_string(getppid());
  std::ifstream stat(base + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The fields after the command name, which ends with the last ')'.
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // Counting starts at 3 because the stream begins with the state field, the third in stat. Fields
  // 14 and 15 are user and system time in clock ticks, and the loop stops after 15.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  // Ticks become seconds by the tick rate: 250 ticks at 100 per second give 2.5 s.
  out->cpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  std::ifstream status(base + "/status");
  while (std::getline(status, line)) {
    // stoull skips the spaces after "VmRSS:" and stops at the unit that follows the number.
    if (line.rfind("VmRSS:", 0) == 0) out->residentKiB = std::stoull(line.substr(6));
  }
  std::error_code error;
  out->openFiles = 0;
  // Each entry under fd is one descriptor. An error while listing stops the count and makes the
  // reading fail.
  for (std::filesystem::directory_iterator it(base + "/fd", error), end; !error && it != end; it.increment(error)) {
    ++out->openFiles;
  }
  return !error;
}
#else
bool ReadServerUsage(ServerUsage*) { return false; }
#endif

}  // namespace ms::headless
