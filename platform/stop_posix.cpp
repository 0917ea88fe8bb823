#include "platform/stop.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace platform {
namespace {

std::atomic<int> requests{0};

void OnSignal(int signal) { HandleStopEvent(signal); }

}  // namespace

bool HandleStopEvent(int event) {
  if (event != SIGINT && event != SIGTERM) return false;
  if (requests.fetch_add(1) > 0) _exit(kForcedExitStatus);
  return true;
}

void InstallStopHandler() {
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a wait for input on the start-up error path ends too.
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void RecordStopRequest() { requests.fetch_add(1); }
bool StopRequested() { return requests.load() > 0; }
void RequestStop() {
  int none = 0;
  requests.compare_exchange_strong(none, 1);
}
void StopFinished() {}
void ResetStopRequest() { requests.store(0); }
void DisableQuickEdit() {}
void RestoreConsoleMode() {}

}  // namespace platform
