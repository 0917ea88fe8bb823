// The program as a separate process for the end-to-end tests (Linux): started
// in a folder with its output in output.txt, waited for by what it writes,
// and its exit.
#pragma once

#if defined(__linux__)
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/system.h"
#include "tests/support/test_support.h"

namespace ms {

using SteadyClock = std::chrono::steady_clock;

// Starts the program in `folder` with its output in output.txt and its
// input from `input` (-1: /dev/null, at its end at once) and `args` on its
// command line.
inline pid_t StartProgram(const test::TempFolder& folder, int input = -1, const std::vector<std::string>& args = {}) {
  const std::string program = test::ProgramPath("marrowspindle");
  const std::string output = folder.File("output.txt");
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = input >= 0 ? input : open("/dev/null", O_RDONLY);
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || chdir(folder.path().c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

// The program with the headless client as its game client, staying in the
// world; the characters kept in `database`, the client's report in
// report.txt.
inline pid_t StartStaying(const test::TempFolder& folder, const std::string& database, int input = -1) {
  std::filesystem::copy_file(test::ProgramPath("headless_client"), folder.path() / "cindervault.exe");
  platform::SetEnvironment("MARROWSPINDLE_DATABASE", database.c_str());
  platform::SetEnvironment("MARROWSPINDLE_CLIENT_REPORT", folder.File("report.txt").c_str());
  platform::SetEnvironment("MARROWSPINDLE_CLIENT_LOAD", "--stay");
  const pid_t pid = StartProgram(folder, input);
  platform::SetEnvironment("MARROWSPINDLE_DATABASE", "");
  platform::SetEnvironment("MARROWSPINDLE_CLIENT_REPORT", "");
  platform::SetEnvironment("MARROWSPINDLE_CLIENT_LOAD", "");
  return pid;
}

// The staying program with its window's input on a pipe, typed into as the
// host types; the pipe's end is closed when this goes.
class TypedProgram {
 public:
  TypedProgram(const test::TempFolder& folder, const std::string& database) {
    int ends[2];
    if (pipe(ends) != 0) return;
    pid_ = StartStaying(folder, database, ends[0]);
    close(ends[0]);
    input_ = ends[1];
  }
  ~TypedProgram() {
    if (input_ >= 0) close(input_);
  }
  TypedProgram(const TypedProgram&) = delete;
  TypedProgram& operator=(const TypedProgram&) = delete;

  bool Started() const { return pid_ > 0 && input_ >= 0; }
  pid_t pid() const { return pid_; }
  // One line into the window; false when it could not be written whole.
  bool Type(const std::string& line) {
    const std::string text = line + "\n";
    return write(input_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
};

// True once `file` holds `text` (at or after byte `from`), within
// `timeoutMs`. Woken by every change in the file's folder (inotify), not by a
// timer.
inline bool WaitForText(const std::string& file, const std::string& text, int timeoutMs, std::size_t from = 0) {
  const int watch = inotify_init1(IN_CLOEXEC);
  const std::string folder = std::filesystem::path(file).parent_path().string();
  if (watch < 0 || inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
    if (watch >= 0) close(watch);
    return false;
  }
  const auto end = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
  bool found = false;
  for (;;) {
    // Read after the watch is in place, so nothing written meanwhile is missed.
    if (test::ReadFile(file).find(text, from) != std::string::npos) {
      found = true;
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - SteadyClock::now()).count();
    if (left <= 0) break;
    pollfd changed{watch, POLLIN, 0};
    if (poll(&changed, 1, static_cast<int>(left)) > 0) {
      char events[4096];
      if (read(watch, events, sizeof(events)) < 0) break;
    }
  }
  close(watch);
  return found;
}

// The exit status (-2 when it did not exit by itself), or -1 when the process
// is still running after `timeoutMs` (it is then killed). A thread waits for
// the process itself.
inline int WaitForExit(pid_t pid, int timeoutMs) {
  std::promise<int> exited;
  std::future<int> status = exited.get_future();
  std::thread waiter([pid, &exited] {
    int s = 0;
    pid_t r;
    do {
      r = waitpid(pid, &s, 0);
    } while (r < 0 && errno == EINTR);
    exited.set_value(r == pid && WIFEXITED(s) ? WEXITSTATUS(s) : -2);
  });
  int result = -1;
  if (status.wait_for(std::chrono::milliseconds(timeoutMs)) == std::future_status::ready) {
    result = status.get();
  } else {
    kill(pid, SIGKILL);  // the waiter then returns
  }
  waiter.join();
  return result;
}

}  // namespace ms
#endif
