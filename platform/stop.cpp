#include <atomic>
#include <mutex>

#include "platform/stop.h"

namespace platform {
namespace {

// The hook runs once per close; a second close event waits for the first.
std::mutex hookMutex;
void (*closeHook)(void*) = nullptr;  // guarded by hookMutex
void* closeContext = nullptr;        // guarded by hookMutex

}  // namespace

void SetCloseHook(void (*hook)(void* context), void* context) {
  std::lock_guard<std::mutex> guard(hookMutex);
  closeHook = hook;
  closeContext = context;
}

void HandleConsoleClose() {
  RecordStopRequest();
  std::lock_guard<std::mutex> guard(hookMutex);
  if (closeHook != nullptr) closeHook(closeContext);
}

}  // namespace platform
