// Console, files, processes, clocks, threads and the random device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace platform {

// The build's system, for what the program says about itself.
#if defined(_WIN32)
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif

// Console. How the log's colours reach standard output: as the escapes
// themselves, through the console's text attributes (a Windows console
// without virtual-terminal processing: wine's, older Windows), or not at all
// (standard output is a file or a pipe).
enum class ConsoleStyle { kEscapes, kAttributes, kPlain };
// Adds virtual-terminal processing to the console of standard output where
// it can, and says which style the console then takes. Windows also sets
// the console's output code page to UTF-8, the log's encoding. Under wine the
// console accepts the mode and still prints the escapes, so there it takes
// the attributes.
ConsoleStyle SetUpConsole();
// True when this Windows program runs under wine (its ntdll says so); false
// elsewhere.
bool RunsUnderWine();
// Writes UTF-8 text to standard output, flushed. To a Windows console it
// goes as UTF-16, so that any letter shows whatever the console's code page
// or font; elsewhere the bytes go as they are.
void WriteStandardOutput(const char* text, std::size_t length);
// kAttributes: the colour of what is written next, by the number of its
// escape (37 white, 33 yellow, 31 red). Does nothing without a console.
void SetConsoleColour(int escapeColour);
// Standard output writes bytes unchanged ("\r\n" stays "\r\n").
void SetStdoutBinary();

// Files.
enum class PathKind { kMissing, kFile, kDirectory };
PathKind GetPathKind(const char* path);

// Processes. Starts `program` from the current folder with `arguments`
// (without the program name). On Windows the command line is the program name
// followed by the arguments, one space apart. On POSIX a Windows program (one
// that begins with "MZ") is started through wine when wine is on PATH.
struct ProcessHandle {
  std::uintptr_t process = 0;
  std::uintptr_t thread = 0;
};
bool StartProcess(const char* program, const std::vector<std::string>& arguments,
                  ProcessHandle* out, int* errorCode);
// True when `program` is a Windows program that this system cannot start
// because wine is not on PATH (POSIX); false on Windows.
bool NeedsWine(const char* program);
// Waits without time limit for the process to end, then releases its handles.
void WaitAndCloseProcess(ProcessHandle* process);
// Waits up to `timeoutMs` (-1: without limit) for the process to end; true,
// with its handles released, when it has. A stop request (platform/stop.h)
// ends the wait early, with false. The wait sleeps on the process itself
// (a process descriptor or handle), so it costs nothing while it lasts.
bool WaitProcess(ProcessHandle* process, int timeoutMs);
// Releases the handles and lets the process run on.
void ReleaseProcess(ProcessHandle* process);

// Runs `program` (a path) with `arguments` in `folder`, standard input read
// from `inputFile` and standard output and error written to `outputFile`, and
// waits for it. Returns its exit status, or -1 when it could not be started.
// Used by tests and tools.
int RunAndWait(const std::string& program, const std::vector<std::string>& arguments,
               const std::string& folder, const std::string& inputFile, const std::string& outputFile);
// The command line this process was started with, as the system holds it (a
// single string on Windows); empty where the system keeps only an argument
// vector.
std::string OwnCommandLine();

// Sets (or, with an empty value, clears) an environment variable of this
// process; children started later inherit it.
void SetEnvironment(const char* name, const char* value);

// Clocks.
std::uint32_t TickCountMs();        // milliseconds, wraps after about 49 days
std::uint64_t MonotonicNs();        // never goes back
std::uint64_t SystemTime100ns();    // 100-ns ticks since 1970-01-01 00:00:00 UTC
bool ToLocalCalendar(std::int64_t secondsSince1970, std::tm* out);

// Threads.
void YieldThread();
void SleepMilliseconds(std::uint32_t ms);
std::uint32_t CurrentThreadId();
// For a thread whose work can wait (the host page's): when it and the game's
// threads both want a core, the system runs the game's first. Linux and
// Windows; elsewhere nothing.
void LowerThisThreadPriority();
// CPU time the thread has used so far, nanoseconds; false where the system
// does not say (Windows here). For measurements.
bool ThreadCpuNs(std::thread& thread, std::uint64_t* out);

// Memory. Sets the allocator up for a server of many connections, once at the
// start before any thread: a block above 32 KiB (a burst's output buffer)
// is mapped on its own and goes back to the system when freed, rather than
// staying in the heap as a hole that the resident size keeps; the threads
// share at most two arenas. glibc only; elsewhere nothing.
void TuneAllocator();
// Gives the free pages the allocator holds back to the system (glibc; a
// compaction of the process heap on Windows). Takes the allocator's locks
// for a moment: for a thread that can spare it, now and then.
void ReleaseFreeMemory();

// The operating system's random device.
bool RandomBytes(void* out, std::size_t length);

}  // namespace platform
