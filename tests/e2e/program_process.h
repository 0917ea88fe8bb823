// The program as a separate process for the end-to-end tests (POSIX): started
// in a folder with its output in output.txt, waited for by what it writes,
// and its exit.
#pragma once

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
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

inline bool WaitForText(const std::string& file, const std::string& text, int timeoutMs) {
  const auto end = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
  while (SteadyClock::now() < end) {
    if (test::ReadFile(file).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The exit status, or -1 when the process is still running after `timeoutMs`.
inline int WaitForExit(pid_t pid, int timeoutMs) {
  const auto end = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
  while (SteadyClock::now() < end) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

}  // namespace ms
#endif
