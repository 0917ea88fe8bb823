#include "platform/stop.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "platform/stop_side.h"

namespace platform {
namespace {

// The pipe that a request writes a byte into, so that a wait for the
// client process ends. The write end is read by the signal handler, so it
// lives in a lock-free atomic; -1 until the pipe is made.
std::atomic<int> wakeWriter{-1};

int MakeWakePipe() {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  for (int fd : fds) {
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  wakeWriter.store(fds[1]);
  // A request counted before the writer was there has written nothing.
  if (StopRequested()) stop_side::WakeWaiters();
  return fds[0];
}

void OnSignal(int signal) { HandleStopEvent(signal); }

}  // namespace

// Async-signal-safe: an atomic load and a non-blocking write. A full pipe
// is fine: it is readable already.
void stop_side::WakeWaiters() {
  const int saved = errno;
  const int fd = wakeWriter.load();
  if (fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = write(fd, &byte, 1);
  }
  errno = saved;
}

void stop_side::ForgetStop() {
  const int reader = static_cast<int>(StopWaitable());
  char bytes[64];
  while (reader >= 0 && read(reader, bytes, sizeof(bytes)) > 0) {
  }
}

std::intptr_t StopWaitable() {
  static const int reader = MakeWakePipe();
  return reader;
}

bool HandleStopEvent(int event) {
  if (event != SIGINT && event != SIGTERM) return false;
  if (!stop_side::CountRequest()) _exit(kForcedExitStatus);
  stop_side::WakeWaiters();
  return true;
}

void InstallStopHandler() {
  StopWaitable();
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a wait for input on the start-up error path ends too.
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void StopFinished() {}
void DisableQuickEdit() {}
void RestoreConsoleMode() {}

}  // namespace platform
