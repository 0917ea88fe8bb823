#include "common/log.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <atomic>
#include <ctime>
#include <filesystem>
#include "common/mutex.h"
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
ms::Mutex logFileMutex;
std::FILE* logFile MS_GUARDED_BY(logFileMutex) = nullptr;
std::string logFilePath MS_GUARDED_BY(logFileMutex);
std::size_t logFileBytes MS_GUARDED_BY(logFileMutex) = 0;
std::size_t logFileMaxBytes MS_GUARDED_BY(logFileMutex) = kMaxLogFileBytes;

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
// writable the log goes on on the console alone.
void RollLogFile() MS_REQUIRES(logFileMutex) {
  std::fclose(logFile);
  KeepAsPrevious(logFilePath);
  logFile = std::fopen(logFilePath.c_str(), "wb");
  logFileBytes = 0;
}

// Standard output when it is no console (a file or a pipe) holds at most
// what the log file does; the lines after that go to the log file only.
std::size_t stdoutBytes MS_GUARDED_BY(logFileMutex) = 0;
bool stdoutFull MS_GUARDED_BY(logFileMutex) = false;

std::atomic<int> consoleStyle{static_cast<int>(platform::ConsoleStyle::kEscapes)};
// With attributes a line takes several writes; they must not mix.
ms::Mutex consoleMutex;

// The recent lines: a ring of kRecentLogLines, the oldest overwritten.
ms::Mutex recentMutex;
std::string recentLines[kRecentLogLines] MS_GUARDED_BY(recentMutex);
std::uint64_t recentCount MS_GUARDED_BY(recentMutex) = 0;

void KeepRecent(std::string plain) {
  while (!plain.empty() && (plain.back() == '\n' || plain.back() == '\r')) plain.pop_back();
  ms::MutexLock guard(&recentMutex);
  recentLines[recentCount % kRecentLogLines] = std::move(plain);
  ++recentCount;
}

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

// Appends `text` with every control character, and every character that
// turns the direction of text, written as an escape: text from outside
// (a name, a path) can neither start a line of its own, colour the
// console nor run backwards.
void AppendEscaped(const char* text, std::size_t length, std::string* out) {
  char code[12];
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char ch = static_cast<unsigned char>(text[i]);
    if (ch < 0x20 || ch == 0x7f) {
      std::snprintf(code, sizeof(code), "\\x%02x", ch);
      *out += code;
      continue;
    }
    // UTF-8 C1 controls (U+0080-U+009F) and the direction marks, embeddings,
    // overrides and isolates (U+200E-U+200F, U+202A-U+202E, U+2066-U+2069).
    const unsigned char next = i + 1 < length ? static_cast<unsigned char>(text[i + 1]) : 0;
    const unsigned char third = i + 2 < length ? static_cast<unsigned char>(text[i + 2]) : 0;
    unsigned point = 0;
    std::size_t size = 0;
    if (ch == 0xc2 && next >= 0x80 && next <= 0x9f) {
      point = next;
      size = 2;
    } else if (ch == 0xe2 && next == 0x80 && (third == 0x8e || third == 0x8f || (third >= 0xaa && third <= 0xae))) {
      point = 0x2000u + (third - 0x80u);
      size = 3;
    } else if (ch == 0xe2 && next == 0x81 && third >= 0xa6 && third <= 0xa9) {
      point = 0x2040u + (third - 0x80u);
      size = 3;
    }
    if (size != 0) {
      std::snprintf(code, sizeof(code), "\\u%04x", point);
      *out += code;
      i += size - 1;
      continue;
    }
    out->push_back(static_cast<char>(ch));
  }
}

}  // namespace

std::string EscapedForLog(const std::string& text) {
  std::string out;
  AppendEscaped(text.data(), text.size(), &out);
  return out;
}

bool OpenLogFile(const char* path, std::size_t maxBytes) {
  ms::MutexLock guard(&logFileMutex);
  if (logFile != nullptr) return true;
  logFilePath = path;
  logFileMaxBytes = maxBytes;
  logFileBytes = 0;
  KeepAsPrevious(logFilePath);
  logFile = std::fopen(path, "wb");
  stdoutBytes = 0;
  stdoutFull = false;
  return logFile != nullptr;
}

void CloseLogFile() {
  ms::MutexLock guard(&logFileMutex);
  if (logFile != nullptr) std::fclose(logFile);
  logFile = nullptr;
}

namespace {

void ToConsole(const std::string& text) {
  const int style = consoleStyle.load(std::memory_order_relaxed);
  const consoleSink_t out{&StdoutWrite, &StdoutColour, nullptr};
  if (style == static_cast<int>(platform::ConsoleStyle::kAttributes)) {
    ms::MutexLock guard(&consoleMutex);
    WriteConsoleLine(text.data(), text.size(), style, out);
  } else if (style == static_cast<int>(platform::ConsoleStyle::kPlain)) {
    // A file or a pipe: bounded like the log file while there is one.
    ms::MutexLock guard(&logFileMutex);
    if (logFile == nullptr || !stdoutFull) {
      const std::string plain = WithoutEscapes(text.data(), text.size());
      if (logFile != nullptr && stdoutBytes + plain.size() > logFileMaxBytes) {
        stdoutFull = true;
        char stamp[30];
        MakeTimeStamp(stamp);
        const std::string note = std::string("[") + stamp + "][" + kWarn + "] Standard output holds " +
                                 std::to_string(logFileMaxBytes) + " bytes: further lines go to " + logFilePath +
                                 " only\r\n";
        StdoutWrite(nullptr, note.data(), note.size());
      } else {
        StdoutWrite(nullptr, plain.data(), plain.size());
        stdoutBytes += plain.size();
      }
    }
  } else {
    WriteConsoleLine(text.data(), text.size(), style, out);
  }
}

void ToFileAndRecent(const std::string& text) {
  const std::string plain = WithoutEscapes(text.data(), text.size());
  KeepRecent(plain);
  ms::MutexLock guard(&logFileMutex);
  if (logFile == nullptr) return;
  if (logFileBytes > 0 && logFileBytes + plain.size() > logFileMaxBytes) {
    RollLogFile();
    if (logFile == nullptr) return;
  }
  std::fwrite(plain.data(), 1, plain.size(), logFile);
  std::fflush(logFile);
  logFileBytes += plain.size();
}

// The line as the log writes it: colour, time stamp, level, the message with
// its escapes; cut at kMaxLogLineBytes with the marker.
std::string FormattedLine(const char* level, const char* format, std::va_list args) MS_PRINTF_FORMAT(2, 0);
std::string FormattedLine(const char* level, const char* format, std::va_list args) {
  const char* colour = "\033[0;37m";
  if (std::strcmp(level, kWarn) == 0) colour = "\033[0;33m";
  if (std::strcmp(level, kError) == 0) colour = "\033[0;31m";
  char stamp[30];
  MakeTimeStamp(stamp);
  char line[kMaxLogLineBytes + 1];
  const int head = std::snprintf(line, sizeof(line), "%s[%s][%s]", colour, stamp, level);
  if (head < 0 || static_cast<std::size_t>(head) >= sizeof(line)) return "";
  const int n = std::vsnprintf(line + head, sizeof(line) - static_cast<std::size_t>(head), format, args);
  if (n < 0) return "";
  const std::size_t made = std::min(static_cast<std::size_t>(head) + static_cast<std::size_t>(n), kMaxLogLineBytes);
  // The message's own line end stays; everything before it is escaped.
  std::size_t body = made;
  if (body >= static_cast<std::size_t>(head) + 2 && line[body - 2] == '\r' && line[body - 1] == '\n') body -= 2;
  std::string text(line, static_cast<std::size_t>(head));
  AppendEscaped(line + head, body - static_cast<std::size_t>(head), &text);
  text.append(line + body, made - body);
  const bool cut = static_cast<std::size_t>(head) + static_cast<std::size_t>(n) > kMaxLogLineBytes ||
                   text.size() > kMaxLogLineBytes;
  if (text.size() > kMaxLogLineBytes) text.resize(kMaxLogLineBytes);
  if (cut) text += kLogLineCutMarker;
  return text;
}

}  // namespace

namespace {
std::string Formatted(const char* level, const char* format, ...) MS_PRINTF_FORMAT(2, 3);
std::string Formatted(const char* level, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string text = FormattedLine(level, format, args);
  va_end(args);
  return text;
}
}  // namespace

void Log(const char* level, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const std::string text = FormattedLine(level, format, args);
  va_end(args);
  if (text.empty()) return;
  ToConsole(text);
  ToFileAndRecent(text);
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
  ToConsole(text);
  ToFileAndRecent(text);
}

void LogShownInWindowOnly(const char* level, const std::string& shown, const std::string& kept) {
  const std::string forWindow = Formatted(level, "%s", shown.c_str());
  const std::string forFile = Formatted(level, "%s", kept.c_str());
  if (forWindow.empty() || forFile.empty()) return;
  ToConsole(forWindow);
  ToFileAndRecent(forFile);
}

std::vector<recentLogLine_t> RecentLogLines(std::uint64_t after) {
  std::vector<recentLogLine_t> lines;
  ms::MutexLock guard(&recentMutex);
  const std::uint64_t first = recentCount > kRecentLogLines ? recentCount - kRecentLogLines : 0;
  for (std::uint64_t i = after > first ? after : first; i < recentCount; ++i) {
    lines.push_back({i + 1, recentLines[i % kRecentLogLines]});
  }
  return lines;
}

void EnableConsoleColours() {
  platform::SetStdoutBinary();
  consoleStyle.store(static_cast<int>(platform::SetUpConsole()), std::memory_order_relaxed);
}

void ResetConsoleColoursForTest() {
  consoleStyle.store(static_cast<int>(platform::ConsoleStyle::kEscapes), std::memory_order_relaxed);
}

}  // namespace ms
