// Between the stop code both systems share (stop.cpp) and each system's side
// (stop_posix.cpp, stop_win32.cpp). Inside platform/ only.
#pragma once

namespace platform::stop_side {

// Given by each side. Makes StopWaitable ready; POSIX: async-signal-safe.
void WakeWaiters();
// Given by each side. Makes StopWaitable not ready again and forgets what the
// side keeps of a stop (ResetStopRequest).
void ForgetStop();

// Given by the shared file. Counts a request from outside without waking
// anyone; true for the first. Async-signal-safe.
bool CountRequest();

}  // namespace platform::stop_side
