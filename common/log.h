// The console log: one line per call on standard output,
//   <colour escape>[YYYY-MM-DD HH:MM:SS][LEVEL] message\r\n
// The colour is the level's (INFO white, WARN yellow, ERROR red). A call
// gives the level and a printf format of the message, which the compiler
// checks against the arguments; the format starts with the space after
// "[LEVEL]" and ends with "\r\n". Any thread may log; a line is written by
// one output call, so lines never mix. While a log file is open, every line
// also goes there without its colour escapes.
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

#if defined(__MINGW32__)
#define MS_PRINTF_FORMAT(f, a) __attribute__((format(gnu_printf, f, a)))
#elif defined(__GNUC__)
#define MS_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#define MS_PRINTF_FORMAT(f, a)
#endif

// `level` is kInfo, kWarn or kError; `format` the message after "[LEVEL]".
void Log(const char* level, const char* format, ...) MS_PRINTF_FORMAT(2, 3);

}  // namespace ms
