/*
 * Windows side of the platform layer: console output, files, processes, clocks, threads, memory
 * and the random device. Text inside the program is UTF-8, and Widen turns it into UTF-16 before
 * each wide system call. SetUpConsole must run before any write, because WriteStandardOutput
 * chooses between the C runtime and WriteConsoleW by the flag it sets. WaitProcess also wakes on
 * the stop event from StopWaitable. Process handles from StartProcess are closed by
 * WaitAndCloseProcess, by a successful WaitProcess, or by ReleaseProcess.
 */
#include <windows.h>
#include <bcrypt.h>
#include <shellapi.h>
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/command_line.h"
#include "platform/system.h"

#include "platform/stop.h"

namespace platform {
namespace {

// Names and command lines are UTF-8 inside the program; the system's wide
// calls take any folder name, whatever the code page.
std::wstring Widen(const std::string& text) {
  // An empty string returns at once, so no conversion is made with a length of zero.
  if (text.empty()) return std::wstring();
  // This first call only measures: n is the number of UTF-16 units, e.g. "aé" (3 bytes) gives 2.
  // When the conversion fails, n is 0 and the result is empty.
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

}  // namespace

bool RunsUnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

namespace {
// Set once by SetUpConsole, before any thread logs.
std::atomic<bool> outputIsConsole{false};
}  // namespace

ConsoleStyle SetUpConsole() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  // Without a console (a file, a pipe, no handle) the style is plain and outputIsConsole stays
  // false, so writes keep going through the C runtime.
  if (out == INVALID_HANDLE_VALUE || out == nullptr || !GetConsoleMode(out, &mode)) return ConsoleStyle::kPlain;
  outputIsConsole.store(true);
  // The code page is set before the wine check, so consoles of both styles take UTF-8.
  SetConsoleOutputCP(CP_UTF8);
  if (RunsUnderWine()) return ConsoleStyle::kAttributes;
  // The mode may be taken and still not act (some consoles accept the bit
  // and print the escapes); read it back before trusting it.
  constexpr DWORD kVirtualTerminal = 0x0004;  // ENABLE_VIRTUAL_TERMINAL_PROCESSING
  // The bit counts only when SetConsoleMode succeeds and the mode read back still holds it; any
  // other outcome gives attributes.
  if (SetConsoleMode(out, mode | kVirtualTerminal) && GetConsoleMode(out, &mode) && (mode & kVirtualTerminal)) {
    return ConsoleStyle::kEscapes;
  }
  return ConsoleStyle::kAttributes;
}

void WriteStandardOutput(const char* text, std::size_t length) {
  // Not a console: the bytes go out unchanged, as on POSIX.
  if (!outputIsConsole.load()) {
    std::fwrite(text, 1, length, stdout);
    std::fflush(stdout);
    return;
  }
  // What the C runtime still holds goes first, so the order stays.
  std::fflush(stdout);
  // The whole text is converted in one piece, so a multi-byte letter is never split between two
  // writes.
  const std::wstring wide = Widen(std::string(text, length));
  DWORD written = 0;
  WriteConsoleW(GetStdHandle(STD_OUTPUT_HANDLE), wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
}

void SetConsoleColour(int escapeColour) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == INVALID_HANDLE_VALUE || out == nullptr) return;
  // Only 33 and 31 change the default: 33 gives bright red plus green (yellow), 31 gives bright
  // red, and every other number gives plain white.
  WORD attributes = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE;  // 37, and anything else
  if (escapeColour == 33) attributes = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_INTENSITY;
  if (escapeColour == 31) attributes = FOREGROUND_RED | FOREGROUND_INTENSITY;
  SetConsoleTextAttribute(out, attributes);
}

// Binary mode keeps the C runtime from turning each "\n" into "\r\n".
void SetStdoutBinary() { _setmode(_fileno(stdout), _O_BINARY); }

PathKind GetPathKind(const char* path) {
  // Any failure to read the attributes, including a denied access, is reported as missing.
  DWORD attributes = GetFileAttributesW(Widen(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::kMissing;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::kDirectory : PathKind::kFile;
}

bool NeedsWine(const char*) { return false; }

bool StartProcess(const char* program, const std::vector<std::string>& arguments,
                  ProcessHandle* out, int* errorCode) {
  // Because the application name is passed, the system does not search PATH for the program.
  const std::wstring name = Widen(program);
  std::wstring line = Widen(BuildCommandLine(program, arguments));
  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof(startup));
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info;
  ZeroMemory(&info, sizeof(info));
  // CreateProcessW may write into the command line, so it gets the mutable buffer of line. FALSE:
  // the child inherits no handles.
  if (!CreateProcessW(name.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    *errorCode = static_cast<int>(GetLastError());
    return false;
  }
  // The caller owns both handles from here until they are released.
  out->process = reinterpret_cast<std::uintptr_t>(info.hProcess);
  out->thread = reinterpret_cast<std::uintptr_t>(info.hThread);
  return true;
}

void WaitAndCloseProcess(ProcessHandle* process) {
  HANDLE p = reinterpret_cast<HANDLE>(process->process);
  HANDLE t = reinterpret_cast<HANDLE>(process->thread);
  WaitForSingleObject(p, INFINITE);
  CloseHandle(p);
  CloseHandle(t);
  process->process = 0;
  process->thread = 0;
}

bool WaitProcess(ProcessHandle* process, int timeoutMs) {
  HANDLE p = reinterpret_cast<HANDLE>(process->process);
  // This may be null when the event could not be made; then only the process is waited for.
  const HANDLE stop = reinterpret_cast<HANDLE>(StopWaitable());
  const HANDLE handles[2] = {p, stop};
  // A negative time-out, e.g. -1, waits without limit.
  const DWORD limit = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
  // The process comes first: when both are ready the wait reports it.
  if (WaitForMultipleObjects(stop != nullptr ? 2 : 1, handles, FALSE, limit) != WAIT_OBJECT_0) return false;
  // Reached only when the process is signalled; a stop, a time-out or a failed wait returns false
  // with the handles still open for another wait or a release.
  ReleaseProcess(process);
  return true;
}

void ReleaseProcess(ProcessHandle* process) {
  CloseHandle(reinterpret_cast<HANDLE>(process->process));
  CloseHandle(reinterpret_cast<HANDLE>(process->thread));
  process->process = 0;
  process->thread = 0;
}

int RunAndWait(const std::string& program, const std::vector<std::string>& arguments,
               const std::string& folder, const std::string& inputFile, const std::string& outputFile) {
  // Inheritable, so that the child can receive them as its standard handles when bInheritHandles
  // is TRUE.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE in = CreateFileA(inputFile.c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE out = CreateFileA(outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  // If either file fails to open, the one that did open is closed before returning.
  if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE) {
    if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    return -1;
  }
  // Wide, so that an argument outside the code page (a file name with an
  // accent) arrives as it is.
  std::wstring line = Widen(BuildCommandLine(program.c_str(), arguments));
  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof(startup));
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = out;
  PROCESS_INFORMATION info;
  ZeroMemory(&info, sizeof(info));
  const std::wstring where = Widen(folder);
  BOOL ok = CreateProcessW(Widen(program).c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                           where.empty() ? nullptr : where.c_str(), &startup, &info);
  // The child holds its own copies now, so this process closes its copies whether or not the start
  // succeeded.
  CloseHandle(in);
  CloseHandle(out);
  if (!ok) return -1;
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 0;
  // The exit code is cast to int, so a large code such as 0xC0000005 comes back negative.
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
  return static_cast<int>(code);
}

std::string OwnCommandLine() { return GetCommandLineA(); }

void SetEnvironment(const char* name, const char* value) {
  // Both the C runtime's copy (getenv) and the process block (children).
  _putenv_s(name, value ? value : "");
  // A null value removes the variable from the process block.
  SetEnvironmentVariableA(name, (value && *value) ? value : nullptr);
}

std::uint32_t TickCountMs() { return static_cast<std::uint32_t>(GetTickCount()); }

bool ThreadCpuNs(std::thread&, std::uint64_t*) { return false; }

std::uint64_t MonotonicNs() {
  // The counter frequency is read once on the first call and kept for later calls.
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  std::uint64_t f = static_cast<std::uint64_t>(frequency.QuadPart);
  std::uint64_t c = static_cast<std::uint64_t>(now.QuadPart);
  // Splitting the count keeps c * 1e9 from overflowing, which would happen at about half an hour
  // on a 10 MHz counter. Example: f = 10,000,000 and c = 25,000,000 give 2 * 1e9 + 5,000,000 * 1e9
  // / 1e7 = 2,500,000,000 ns.
  return (c / f) * 1000000000u + (c % f) * 1000000000u / f;
}

std::uint64_t SystemTime100ns() {
  FILETIME ft;
  GetSystemTimePreciseAsFileTime(&ft);
  std::uint64_t t = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // FILETIME counts 100-ns ticks from 1601; a value equal to this constant maps to 0, the 1970
  // start.
  return t - 116444736000000000ull;  // 1601 -> 1970
}

bool ToLocalCalendar(std::int64_t seconds, std::tm* out) {
  time_t t = static_cast<time_t>(seconds);
  // localtime_s returns 0 on success.
  return localtime_s(out, &t) == 0;
}

void YieldThread() { SwitchToThread(); }
void SleepMilliseconds(std::uint32_t ms) { Sleep(ms); }
std::uint32_t CurrentThreadId() { return static_cast<std::uint32_t>(GetCurrentThreadId()); }
void LowerThisThreadPriority() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL); }

bool RandomBytes(void* out, std::size_t length) {
  // With a null algorithm handle and the system-preferred flag, BCryptGenRandom uses the system's
  // generator; 0 is STATUS_SUCCESS.
  return BCryptGenRandom(nullptr, static_cast<PUCHAR>(out), static_cast<ULONG>(length),
                         BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  int count = 0;
  // The wide command line is parsed so that arguments outside the code page survive; argv is used
  // only when that parsing fails.
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  std::vector<std::string> args;
  // Index 0 is the program name, so it is skipped, as the POSIX version skips argv[0].
  for (int i = 1; i < count; ++i) {
    const int length = static_cast<int>(wcslen(wide[i]));
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide[i], length, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide[i], length, text.data(), n, nullptr, nullptr);
    args.push_back(text);
  }
  // The array from CommandLineToArgvW is freed with LocalFree once every argument has been copied.
  LocalFree(wide);
  return args;
}

// The process heap's low-fragmentation front end and its own decommitting
// already do what glibc needs telling.
void TuneAllocator() {}

// Only the default process heap is compacted.
void ReleaseFreeMemory() { HeapCompact(GetProcessHeap(), 0); }

}  // namespace platform
