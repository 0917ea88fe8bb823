/*
 * Chooses the reader by the kind of handle: GetConsoleMode succeeds only on a console, which is
 * read one UTF-16 unit at a time and converted to UTF-8. Pipes and files are read one byte at a
 * time and taken as UTF-8 as they are. ReadSecretLine clears echo only in the console case and
 * restores the saved mode after the read.
 */
#include "platform/console_input.h"

#include <windows.h>

namespace platform {
namespace {

std::string ToUtf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  // The first call, with a null output buffer, only measures the UTF-8 size; the second call fills
  // the string.
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                       nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr,
                        nullptr);
  }
  return out;
}

// A console: characters as the console reads them, in UTF-16.
bool ReadConsoleLine(HANDLE input, std::string* line) {
  std::wstring wide;
  for (;;) {
    wchar_t c = 0;
    DWORD read = 0;
    if (!ReadConsoleW(input, &c, 1, &read, nullptr) || read == 0) return false;
    if (c == L'\n') break;
    if (c == 26 && wide.empty()) return false;  // Ctrl+Z at the start of a line ends the input
    // The cut counts UTF-16 units, so after conversion a line of 1024 non-ASCII characters can
    // hold two or three times as many bytes.
    if (wide.size() < kMaxInputLine) wide.push_back(c);
  }
  if (!wide.empty() && wide.back() == L'\r') wide.pop_back();
  *line = ToUtf8(wide);
  return true;
}

// A pipe or a file: bytes, taken as UTF-8.
bool ReadByteLine(HANDLE input, std::string* line) {
  bool any = false;
  for (;;) {
    char c = 0;
    DWORD read = 0;
    // A last line without a newline still counts; a read that returns nothing before any byte ends
    // the input.
    if (!ReadFile(input, &c, 1, &read, nullptr) || read == 0) return any;
    any = true;
    if (c == '\n') break;
    if (line->size() < kMaxInputLine) line->push_back(c);
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

}  // namespace

bool ReadInputLine(std::string* line) {
  line->clear();
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  if (GetConsoleMode(input, &mode)) return ReadConsoleLine(input, line);
  return ReadByteLine(input, line);
}

bool ReadSecretLine(std::string* line) {
  line->clear();
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  if (!GetConsoleMode(input, &mode)) return ReadByteLine(input, line);
  SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  const bool ok = ReadConsoleLine(input, line);
  // The saved mode is put back whether or not the read succeeded.
  SetConsoleMode(input, mode);
  // The Enter that ended the line was not shown either.
  DWORD written = 0;
  WriteConsoleW(GetStdHandle(STD_OUTPUT_HANDLE), L"\r\n", 2, &written, nullptr);
  return ok;
}

}  // namespace platform
