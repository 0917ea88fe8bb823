// The console log: one line per call on standard output,
//   <colour escape>[YYYY-MM-DD HH:MM:SS][LEVEL] message\r\n
// The colour is the level's (INFO white, WARN yellow, ERROR red). A call
// gives the level and a printf format of the message, which the compiler
// checks against the arguments; the format starts with the space after
// "[LEVEL]" and ends with "\r\n". Any thread may log; a line is written by
// one output call, so lines never mix. While a log file is open, every line
// also goes there without its colour escapes; the file is rolled over (the
// full one kept as <path>.1) before it would pass its size bound. A line
// longer than kMaxLogLineBytes is cut there and ends with
// kLogLineCutMarker, on the console and in the file alike. In a message,
// control characters and the characters that turn the direction of text
// are written as escapes (\x1b, \u202e): text from outside never makes a
// line of its own or colours the console. While a log file is open and
// standard output is no console, standard output takes at most the log
// file's bound, then says once that further lines go to the log file only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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

// Sets up the console of standard output for the colours: escapes where it
// shows them, its text attributes where it does not, and no colour at all
// when standard output is a file or a pipe. Until then lines carry their
// escapes.
void EnableConsoleColours();
// Test seam: lines carry their escapes again, as before EnableConsoleColours.
void ResetConsoleColoursForTest();

// Where a console line goes: its text and, for the attribute style, the
// colour changes in between (by the escape's number, 37, 33 or 31).
struct consoleSink_t {
  void (*write)(void* context, const char* text, std::size_t length);
  void (*colour)(void* context, int escapeColour);
  void* context;
};
// Writes one line in a style: 0 escapes as they are, 1 attributes, 2 plain
// (the values of platform::ConsoleStyle).
void WriteConsoleLine(const char* line, std::size_t length, int style, const consoleSink_t& sink);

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

#if defined(__MINGW32__)
#define MS_PRINTF_FORMAT(f, a) __attribute__((format(gnu_printf, f, a)))
#elif defined(__GNUC__)
#define MS_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#define MS_PRINTF_FORMAT(f, a)
#endif

// `text` with the escapes a log message gets.
std::string EscapedForLog(const std::string& text);

// The last kRecentLogLines lines, without their colour escapes and line
// ends, each with its number (counted from 1 since the start): what the
// host page shows of the log. Any thread.
inline constexpr std::size_t kRecentLogLines = 200;
struct recentLogLine_t {
  std::uint64_t number = 0;
  std::string text;
};
// The kept lines numbered above `after`, oldest first.
std::vector<recentLogLine_t> RecentLogLines(std::uint64_t after);

// `level` is kInfo, kWarn or kError; `format` the message after "[LEVEL]".
void Log(const char* level, const char* format, ...) MS_PRINTF_FORMAT(2, 3);
// One line that holds a secret the host must see: `shown` (" text\r\n" as a
// Log message) goes to the program's window only; the log file and the
// recent lines get `kept` in its place.
void LogShownInWindowOnly(const char* level, const std::string& shown, const std::string& kept);

}  // namespace ms
