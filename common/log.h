// The console log: one line per call on standard output,
//   <colour escape>[YYYY-MM-DD HH:MM:SS][LEVEL] message\r\n
// Every format begins with its colour escape and "[%s][%s]"; Log passes the
// time stamp and the level word as the first two arguments. Any thread may
// log; a line is written by one output call, so lines never mix. While a log
// file is open, every line also goes there without its colour escapes.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace ms {

inline constexpr const char* kInfo = "INFO";
inline constexpr const char* kWarn = "WARN";
inline constexpr const char* kError = "ERROR";

// Writes the local time of a system time (100-ns ticks since 1970) as
// "%Y-%m-%d %H:%M:%S" into the 30-byte buffer; the fraction of the second is
// dropped, never rounded.
void FormatTimeStamp(unsigned long long ticks100ns, char (&out)[30]);
// The current local time, whole seconds (the fraction is dropped).
void MakeTimeStamp(char (&out)[30]);

// Sets the console of standard output to show colour escapes, when it is one.
void EnableConsoleColours();

// Opens `path` for the log, the previous run's file kept as `path`.1. False
// when it cannot be written; the log then goes to the console alone.
bool OpenLogFile(const char* path);
void CloseLogFile();
// Writes one formatted line to the console and to the log file.
void WriteLogLine(const char* line, std::size_t length);

template <typename... Args>
void Log(const char* level, const char* format, Args... args) {
  char stamp[30];
  MakeTimeStamp(stamp);
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
#endif
  char line[1024];
  const int n = std::snprintf(line, sizeof(line), format, stamp, level, args...);
  if (n < 0) return;
  if (static_cast<std::size_t>(n) < sizeof(line)) {
    WriteLogLine(line, static_cast<std::size_t>(n));
  } else {
    std::string longer(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(longer.data(), longer.size(), format, stamp, level, args...);
    WriteLogLine(longer.data(), static_cast<std::size_t>(n));
  }
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
}

}  // namespace ms
