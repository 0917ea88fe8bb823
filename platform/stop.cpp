// The stop code both systems share: the count of requests and the close
// hook. The side of each system (stop_posix.cpp, stop_win32.cpp) installs
// the handler and makes the waitable.
#include <atomic>

#include "common/mutex.h"
#include "platform/stop.h"
#include "platform/stop_side.h"

namespace platform {
namespace {

// Read by the POSIX signal handler: lock-free.
std::atomic<int> requests{0};

// The hook runs once per close; a second close event waits for the first.
ms::Mutex hookMutex;
void (*closeHook)(void*) MS_GUARDED_BY(hookMutex) = nullptr;
void* closeContext MS_GUARDED_BY(hookMutex) = nullptr;

}  // namespace

bool stop_side::CountRequest() { return requests.fetch_add(1) == 0; }

void RecordStopRequest() {
  requests.fetch_add(1);
  stop_side::WakeWaiters();
}

bool StopRequested() { return requests.load() > 0; }

void RequestStop() {
  int none = 0;
  requests.compare_exchange_strong(none, 1);
  stop_side::WakeWaiters();
}

void ResetStopRequest() {
  requests.store(0);
  stop_side::ForgetStop();
}

void SetCloseHook(void (*hook)(void* context), void* context) {
  ms::MutexLock guard(&hookMutex);
  closeHook = hook;
  closeContext = context;
}

void HandleConsoleClose() {
  RecordStopRequest();
  ms::MutexLock guard(&hookMutex);
  if (closeHook != nullptr) closeHook(closeContext);
}

}  // namespace platform
