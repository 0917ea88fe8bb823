#include "common/log.h"

#include <cstdarg>
#include <cstring>
#include <atomic>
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
// Guarded by logFileMutex.
std::FILE* logFile = nullptr;
std::string logFilePath;
std::size_t logFileBytes = 0;
std::size_t logFileMaxBytes = kMaxLogFileBytes;

// Moves `path` to `path`.1, replacing what was there.
void KeepAsPrevious(const std::string& path) {
  std::error_code error;
  const std::string previous = path + ".1";
  if (std::filesystem::is_regular_file(path, error)) {
    std::filesystem::remove(previous, error);
    std::filesystem::rename(path, previous, error);
  }
}

// The full file goes to .1 and a new one starts; with the new one not
// writable the log goes on on the console alone. Under logFileMutex.
void RollLogFile() {
  std::fclose(logFile);
  KeepAsPrevious(logFilePath);
  logFile = std::fopen(logFilePath.c_str(), "wb");
  logFileBytes = 0;
}

std::atomic<int> consoleStyle{static_cast<int>(platform::ConsoleStyle::kEscapes)};
// With attributes a line takes several writes; they must not mix.
std::mutex consoleMutex;

void StdoutWrite(void*, const char* text, std::size_t length) { platform::WriteStandardOutput(text, length); }
void StdoutColour(void*, int escapeColour) { platform::SetConsoleColour(escapeColour); }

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

bool OpenLogFile(const char* path, std::size_t maxBytes) {
  std::lock_guard<std::mutex> guard(logFileMutex);
  if (logFile != nullptr) return true;
  logFilePath = path;
  logFileMaxBytes = maxBytes;
  logFileBytes = 0;
  KeepAsPrevious(logFilePath);
  logFile = std::fopen(path, "wb");
  return logFile != nullptr;
}

void CloseLogFile() {
  std::lock_guard<std::mutex> guard(logFileMutex);
  if (logFile != nullptr) std::fclose(logFile);
  logFile = nullptr;
}

void Log(const char* level, const char* format, ...) {
  const char* colour = "[0;37m";
  if (std::strcmp(level, kWarn) == 0) colour = "[0;33m";
  if (std::strcmp(level, kError) == 0) colour = "[0;31m";
  char stamp[30];
  MakeTimeStamp(stamp);
  char line[kMaxLogLineBytes + 1];
  const int head = std::snprintf(line, sizeof(line), "%s[%s][%s]", colour, stamp, level);
  if (head < 0 || static_cast<std::size_t>(head) >= sizeof(line)) return;
  std::va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line + head, sizeof(line) - static_cast<std::size_t>(head), format, args);
  va_end(args);
  if (n < 0) return;
  const std::size_t length = static_cast<std::size_t>(head) + static_cast<std::size_t>(n);
  const bool cut = length > kMaxLogLineBytes;
  WriteLogLine(line, cut ? kMaxLogLineBytes : length, cut);
}

void WriteConsoleLine(const char* line, std::size_t length, int style, const consoleSink_t& sink) {
  if (style == static_cast<int>(platform::ConsoleStyle::kEscapes)) {
    sink.write(sink.context, line, length);
    return;
  }
  if (style == static_cast<int>(platform::ConsoleStyle::kPlain)) {
    const std::string plain = WithoutEscapes(line, length);
    sink.write(sink.context, plain.data(), plain.size());
    return;
  }
  // Each escape ESC [ a ; b m becomes a colour change by its last number.
  std::size_t textStart = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (line[i] != '\033' || i + 1 >= length || line[i + 1] != '[') continue;
    if (i > textStart) sink.write(sink.context, line + textStart, i - textStart);
    std::size_t end = i + 2;
    int number = 0;
    while (end < length && line[end] != 'm') {
      number = line[end] == ';' ? 0 : number * 10 + (line[end] >= '0' && line[end] <= '9' ? line[end] - '0' : 0);
      if (number > 1000) number = 1000;
      ++end;
    }
    sink.colour(sink.context, number);
    i = end;
    textStart = end + 1;
  }
  if (textStart < length) sink.write(sink.context, line + textStart, length - textStart);
}

void WriteLogLine(const char* line, std::size_t length, bool cut) {
  std::string text(line, length < kMaxLogLineBytes ? length : kMaxLogLineBytes);
  if (cut || length > kMaxLogLineBytes) text += kLogLineCutMarker;
  const int style = consoleStyle.load(std::memory_order_relaxed);
  const consoleSink_t out{&StdoutWrite, &StdoutColour, nullptr};
  if (style == static_cast<int>(platform::ConsoleStyle::kAttributes)) {
    std::lock_guard<std::mutex> guard(consoleMutex);
    WriteConsoleLine(text.data(), text.size(), style, out);
  } else {
    WriteConsoleLine(text.data(), text.size(), style, out);
  }
  std::lock_guard<std::mutex> guard(logFileMutex);
  if (logFile == nullptr) return;
  const std::string plain = WithoutEscapes(text.data(), text.size());
  if (logFileBytes > 0 && logFileBytes + plain.size() > logFileMaxBytes) {
    RollLogFile();
    if (logFile == nullptr) return;
  }
  std::fwrite(plain.data(), 1, plain.size(), logFile);
  std::fflush(logFile);
  logFileBytes += plain.size();
}

void EnableConsoleColours() {
  platform::SetStdoutBinary();
  consoleStyle.store(static_cast<int>(platform::SetUpConsole()), std::memory_order_relaxed);
}

}  // namespace ms
