#include "common/log.h"

#include <cstdarg>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "platform/system.h"

namespace ms {

void FormatTimeStamp(unsigned long long ticks100ns, char (&out)[30]) {
  std::tm local{};
  if (!platform::ToLocalCalendar(static_cast<long long>(ticks100ns / 10000000u), &local)) {
    out[0] = '\0';
    return;
  }
  if (std::strftime(out, sizeof(out), "%Y-%m-%d %H:%M:%S", &local) == 0) out[0] = '\0';
}

void MakeTimeStamp(char (&out)[30]) {
  FormatTimeStamp(platform::SystemTime100ns(), out);
}

namespace {

// The log file is the process's one log sink beside standard output.
std::mutex logFileMutex;
std::FILE* logFile = nullptr;  // guarded by logFileMutex

// The line without its colour escapes (ESC [ ... m).
std::string WithoutEscapes(const char* line, std::size_t length) {
  std::string out;
  out.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    if (line[i] == '\033' && i + 1 < length && line[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < length && line[end] != 'm') ++end;
      i = end;
      continue;
    }
    out.push_back(line[i]);
  }
  return out;
}

}  // namespace

bool OpenLogFile(const char* path) {
  std::lock_guard<std::mutex> guard(logFileMutex);
  if (logFile != nullptr) return true;
  std::error_code error;
  const std::string previous = std::string(path) + ".1";
  if (std::filesystem::is_regular_file(path, error)) {
    std::filesystem::remove(previous, error);
    std::filesystem::rename(path, previous, error);
  }
  logFile = std::fopen(path, "wb");
  return logFile != nullptr;
}

void CloseLogFile() {
  std::lock_guard<std::mutex> guard(logFileMutex);
  if (logFile != nullptr) std::fclose(logFile);
  logFile = nullptr;
}

void Log(const char* level, const char* format, ...) {
  const char* colour = "\033[0;37m";
  if (std::strcmp(level, kWarn) == 0) colour = "\033[0;33m";
  if (std::strcmp(level, kError) == 0) colour = "\033[0;31m";
  char stamp[30];
  MakeTimeStamp(stamp);
  char head[64];
  const int headLength = std::snprintf(head, sizeof(head), "%s[%s][%s]", colour, stamp, level);
  if (headLength < 0 || static_cast<std::size_t>(headLength) >= sizeof(head)) return;
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  va_copy(again, args);
  char body[1024];
  const int n = std::vsnprintf(body, sizeof(body), format, args);
  va_end(args);
  if (n >= 0) {
    std::string line(head, static_cast<std::size_t>(headLength));
    if (static_cast<std::size_t>(n) < sizeof(body)) {
      line.append(body, static_cast<std::size_t>(n));
    } else {
      std::string longer(static_cast<std::size_t>(n) + 1, '\0');
      std::vsnprintf(longer.data(), longer.size(), format, again);
      line.append(longer.data(), static_cast<std::size_t>(n));
    }
    WriteLogLine(line.data(), line.size());
  }
  va_end(again);
}

void WriteLogLine(const char* line, std::size_t length) {
  std::fwrite(line, 1, length, stdout);
  std::fflush(stdout);
  std::lock_guard<std::mutex> guard(logFileMutex);
  if (logFile == nullptr) return;
  const std::string plain = WithoutEscapes(line, length);
  std::fwrite(plain.data(), 1, plain.size(), logFile);
  std::fflush(logFile);
}

void EnableConsoleColours() {
  platform::SetStdoutBinary();
  platform::EnableVirtualTerminal();
}

}  // namespace ms
