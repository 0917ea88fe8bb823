// The console log: one line per call on standard output,
//   <colour escape>[YYYY-MM-DD HH:MM:SS][LEVEL] message\r\n
// Every format begins with its colour escape and "[%s][%s]"; Log passes the
// time stamp and the level word as the first two arguments. Any thread may
// log; a line is written by one output call, so lines never mix. While a log
// file is open, every line also goes there without its colour escapes; the
// file is rolled over (the full one kept as <path>.1) before it would pass
// its size bound. A line longer than kMaxLogLineBytes is cut there and ends
// with kLogLineCutMarker, on the console and in the file alike.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace ms {

inline constexpr const char* kInfo = "INFO";
inline constexpr const char* kWarn = "WARN";
inline constexpr const char* kError = "ERROR";

inline constexpr std::size_t kMaxLogLineBytes = 4096;
inline constexpr const char* kLogLineCutMarker = " [line cut]\r\n";
inline constexpr std::size_t kMaxLogFileBytes = std::size_t{10} << 20;

// Writes the local time of a system time (100-ns ticks since 1970) as
// "%Y-%m-%d %H:%M:%S" into the 30-byte buffer; the fraction of the second is
// dropped, never rounded.
void FormatTimeStamp(unsigned long long ticks100ns, char (&out)[30]);
// The current local time, whole seconds (the fraction is dropped).
void MakeTimeStamp(char (&out)[30]);

// Sets the console of standard output to show colour escapes, when it is one.
void EnableConsoleColours();

// Opens `path` for the log, the previous run's file kept as `path`.1. False
// when it cannot be written; the log then goes to the console alone. The file
// holds at most `maxBytes`: the line that would pass it first moves the file
// to `path`.1 (replacing the one there) and starts a new one.
bool OpenLogFile(const char* path, std::size_t maxBytes = kMaxLogFileBytes);
void CloseLogFile();
// Writes one formatted line to the console and to the log file; `cut` when
// the line was longer than the `length` bytes given (at most
// kMaxLogLineBytes are written, then the cut marker).
void WriteLogLine(const char* line, std::size_t length, bool cut = false);

template <typename... Args>
void Log(const char* level, const char* format, Args... args) {
  char stamp[30];
  MakeTimeStamp(stamp);
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
#endif
  char line[kMaxLogLineBytes + 1];
  const int n = std::snprintf(line, sizeof(line), format, stamp, level, args...);
  if (n < 0) return;
  const bool cut = static_cast<std::size_t>(n) > kMaxLogLineBytes;
  WriteLogLine(line, cut ? kMaxLogLineBytes : static_cast<std::size_t>(n), cut);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
}

}  // namespace ms
