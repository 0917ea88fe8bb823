#include "platform/stop.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace platform {
namespace {

std::atomic<int> requests{0};
// The pipe that a request writes a byte into, so that a wait for the
// client process ends. The write end is read by the signal handler, so it
// lives in a lock-free atomic; -1 until the pipe is made.
std::atomic<int> wakeWriter{-1};

// Async-signal-safe: an atomic load and a non-blocking write. A full pipe
// is fine: it is readable already.
void WakeWaiters() {
  const int saved = errno;
  const int fd = wakeWriter.load();
  if (fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = write(fd, &byte, 1);
  }
  errno = saved;
}

int MakeWakePipe() {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  for (int fd : fds) {
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  wakeWriter.store(fds[1]);
  // A request counted before the writer was there has written nothing.
  if (requests.load() > 0) WakeWaiters();
  return fds[0];
}

void OnSignal(int signal) { HandleStopEvent(signal); }

}  // namespace

std::intptr_t StopWaitable() {
  static const int reader = MakeWakePipe();
  return reader;
}

bool HandleStopEvent(int event) {
  if (event != SIGINT && event != SIGTERM) return false;
  if (requests.fetch_add(1) > 0) _exit(kForcedExitStatus);
  WakeWaiters();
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

void RecordStopRequest() {
  requests.fetch_add(1);
  WakeWaiters();
}
bool StopRequested() { return requests.load() > 0; }
void RequestStop() {
  int none = 0;
  requests.compare_exchange_strong(none, 1);
  WakeWaiters();
}
void StopFinished() {}
void ResetStopRequest() {
  requests.store(0);
  const int reader = static_cast<int>(StopWaitable());
  char bytes[64];
  while (reader >= 0 && read(reader, bytes, sizeof(bytes)) > 0) {
  }
}
void DisableQuickEdit() {}
void RestoreConsoleMode() {}

}  // namespace platform
