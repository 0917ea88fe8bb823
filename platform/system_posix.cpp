#include "platform/command_line.h"
#include "platform/system.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sys/random.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "platform/stop.h"

extern char** environ;

namespace platform {
namespace {

bool StartsWithMZ(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char head[2] = {0, 0};
  ssize_t n = read(fd, head, 2);
  close(fd);
  return n == 2 && head[0] == 'M' && head[1] == 'Z';
}

bool OnPath(const char* name) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string all(path);
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    // An empty entry is the current folder.
    std::string candidate = end > start ? all.substr(start, end - start) : std::string(1, '.');
    candidate += '/';
    candidate += name;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// True when the child has ended (and is reaped now), or is not ours to wait
// for any more.
bool Reaped(pid_t pid) {
  int status = 0;
  pid_t done;
  do {
    done = waitpid(pid, &status, WNOHANG);
  } while (done < 0 && errno == EINTR);
  return done == pid || done < 0;
}

// A descriptor that becomes readable when the process ends (Linux 5.3 on);
// -1 where the system has none.
int OpenProcessDescriptor(pid_t pid) {
#if defined(SYS_pidfd_open)
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// Where there is no process descriptor: a thread waits for the child with a
// blocking waitpid (which reaps it) and then writes into a pipe. The thread
// and the waiter share the pipe; whoever lets go last closes it, so a
// waiter that gave up (a stop) leaves the thread nothing to write into.
struct ExitPipe {
  int reader = -1;
  int writer = -1;
  ~ExitPipe() {
    if (reader >= 0) close(reader);
    if (writer >= 0) close(writer);
  }
};

std::shared_ptr<ExitPipe> WatchExit(pid_t pid) {
  auto pipe = std::make_shared<ExitPipe>();
  int fds[2];
  if (::pipe(fds) != 0) return nullptr;
  pipe->reader = fds[0];
  pipe->writer = fds[1];
  for (int fd : fds) fcntl(fd, F_SETFD, FD_CLOEXEC);
  try {
    std::thread([pipe, pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      const char byte = 1;
      [[maybe_unused]] ssize_t n = write(pipe->writer, &byte, 1);
    }).detach();
  } catch (const std::system_error&) {
    return nullptr;
  }
  return pipe;
}

}  // namespace

ConsoleStyle SetUpConsole() { return isatty(STDOUT_FILENO) ? ConsoleStyle::kEscapes : ConsoleStyle::kPlain; }
bool RunsUnderWine() { return false; }
void WriteStandardOutput(const char* text, std::size_t length) {
  std::fwrite(text, 1, length, stdout);
  std::fflush(stdout);
}
void SetConsoleColour(int) {}
void SetStdoutBinary() {}

PathKind GetPathKind(const char* path) {
  struct stat st{};
  if (stat(path, &st) != 0) return PathKind::kMissing;
  return S_ISDIR(st.st_mode) ? PathKind::kDirectory : PathKind::kFile;
}

bool NeedsWine(const char* program) {
  const std::string local = std::string("./") + program;
  return StartsWithMZ(local.c_str()) && !OnPath("wine");
}

bool StartProcess(const char* program, const std::vector<std::string>& arguments,
                  ProcessHandle* out, int* errorCode) {
  std::string local = std::string("./") + program;
  std::vector<std::string> argv;
  std::string file = local;
  bool useWine = StartsWithMZ(local.c_str()) && OnPath("wine");
  if (useWine) {
    argv.push_back("wine");
    file = "wine";
  }
  argv.push_back(program);
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> raw;
  for (std::string& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  pid_t pid = 0;
  int rc = useWine ? posix_spawnp(&pid, file.c_str(), nullptr, nullptr, raw.data(), environ)
                   : posix_spawn(&pid, file.c_str(), nullptr, nullptr, raw.data(), environ);
  if (rc != 0) {
    *errorCode = rc;
    return false;
  }
  out->process = static_cast<std::uintptr_t>(pid);
  out->thread = 0;
  return true;
}

void WaitAndCloseProcess(ProcessHandle* process) {
  pid_t pid = static_cast<pid_t>(process->process);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  process->process = 0;
}

bool WaitProcess(ProcessHandle* process, int timeoutMs) {
  const pid_t pid = static_cast<pid_t>(process->process);
  if (Reaped(pid)) {
    process->process = 0;
    return true;
  }
  // Taken before the stop check: a request after it makes the pipe ready.
  const int stop = static_cast<int>(StopWaitable());
  if (StopRequested()) return false;
  int ended = OpenProcessDescriptor(pid);
  std::shared_ptr<ExitPipe> pipe;
  if (ended < 0) {
    pipe = WatchExit(pid);
    ended = pipe != nullptr ? pipe->reader : -1;
  }
  pollfd fds[2] = {{ended, POLLIN, 0}, {stop, POLLIN, 0}};
  // Without a descriptor or a watcher, nothing but the time-out or a stop
  // ends the wait; the process is looked at after it.
  if (ended >= 0 || stop >= 0) {
    poll(ended >= 0 ? fds : fds + 1, ended >= 0 ? 2 : 1, timeoutMs);
  }
  if (pipe == nullptr && ended >= 0) close(ended);
  if (Reaped(pid)) {
    process->process = 0;
    return true;
  }
  return false;
}

// The child is not waited for; it is reaped by init once this process ends.
void ReleaseProcess(ProcessHandle* process) { process->process = 0; }

int RunAndWait(const std::string& program, const std::vector<std::string>& arguments,
               const std::string& folder, const std::string& inputFile, const std::string& outputFile) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> raw;
  for (std::string& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int in = open(inputFile.c_str(), O_RDONLY);
    int out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || chdir(folder.c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    execv(program.c_str(), raw.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string OwnCommandLine() { return std::string(); }

void SetEnvironment(const char* name, const char* value) {
  if (value == nullptr || *value == '\0') {
    unsetenv(name);
  } else {
    setenv(name, value, 1);
  }
}

std::uint32_t TickCountMs() { return static_cast<std::uint32_t>(MonotonicNs() / 1000000u); }

std::uint64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

bool ThreadCpuNs(std::thread& thread, std::uint64_t* out) {
  clockid_t clock = 0;
  timespec ts{};
  if (pthread_getcpuclockid(thread.native_handle(), &clock) != 0 || clock_gettime(clock, &ts) != 0) return false;
  *out = static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u + static_cast<std::uint64_t>(ts.tv_nsec);
  return true;
}

std::uint64_t SystemTime100ns() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 10000000u + static_cast<std::uint64_t>(ts.tv_nsec) / 100u;
}

bool ToLocalCalendar(std::int64_t seconds, std::tm* out) {
  time_t t = static_cast<time_t>(seconds);
  return localtime_r(&t, out) != nullptr;
}

void YieldThread() { sched_yield(); }

void LowerThisThreadPriority() {
#if defined(__linux__)
  // On Linux a thread has a nice value of its own, named by its thread id;
  // it starts with the process's (which a host may have lowered already).
  const id_t self = static_cast<id_t>(gettid());
  errno = 0;
  const int now = getpriority(PRIO_PROCESS, self);
  if (errno == 0 && now < 19) setpriority(PRIO_PROCESS, self, std::min(now + 10, 19));
#endif
}

void SleepMilliseconds(std::uint32_t ms) {
  timespec ts{};
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

std::uint32_t CurrentThreadId() {
#if defined(__linux__)
  return static_cast<std::uint32_t>(syscall(SYS_gettid));
#else
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pthread_self()));
#endif
}

bool RandomBytes(void* out, std::size_t length) {
  auto* p = static_cast<unsigned char*>(out);
#if defined(__linux__)
  while (length > 0) {
    ssize_t n = getrandom(p, length, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
#else
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  while (length > 0) {
    ssize_t n = read(fd, p, length);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      close(fd);
      return false;
    }
    p += n;
    length -= static_cast<std::size_t>(n);
  }
  close(fd);
  return true;
#endif
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
}

void TuneAllocator() {
#if defined(__GLIBC__)
  // A fixed threshold also ends glibc's habit of raising it to the size of
  // each mapped block freed, after which bursts land in the heap for good.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024);
  mallopt(M_ARENA_MAX, 2);
#endif
}

void ReleaseFreeMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace platform
