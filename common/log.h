// The console log: one line per call on standard output,
//   <colour escape>[YYYY-MM-DD HH:MM:SS][LEVEL] message\r\n
// Every format begins with its colour escape and "[%s][%s]"; Log passes the
// time stamp and the level word as the first two arguments. Any thread may
// log; a line is written by one formatted-output call, so lines never mix.
#pragma once

#include <cstdio>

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

template <typename... Args>
void Log(const char* level, const char* format, Args... args) {
  char stamp[30];
  MakeTimeStamp(stamp);
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
#endif
  std::printf(format, stamp, level, args...);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
  std::fflush(stdout);
}

}  // namespace ms
