// Requests from outside to stop the program, and the console settings the
// program keeps while it runs. POSIX: Ctrl+C (SIGINT) and SIGTERM. Windows:
// Ctrl+C, Ctrl+Break and closing the console window. The first request is
// recorded for the main thread to act on (StopRequested); a second one while
// the program is stopping ends the process at once with kForcedExitStatus.
#pragma once

#include <cstdint>

namespace platform {

inline constexpr int kForcedExitStatus = 130;

void InstallStopHandler();
bool StopRequested();
// A stop asked for by the program itself (the console's "stop"): recorded as
// a first request is; never ends the process at once.
void RequestStop();
// Called once the orderly stop is done. Windows ends a process whose console
// is being closed as soon as the handler returns, so the handler waits for
// this (up to the few seconds Windows allows).
void StopFinished();

// What the handler does with one event: true when the event was taken as a
// stop request. POSIX events are the signal numbers, Windows events the
// console control codes. Used by the handler, and by tests to drive it.
bool HandleStopEvent(int event);
// Records a stop request without the second-request exit (the close path).
void RecordStopRequest();
// Forgets a recorded request (tests).
void ResetStopRequest();

// For waits inside platform/ that a stop request must end: what a request
// makes ready. POSIX: the read end of a pipe (a descriptor), which stays
// readable from the first request until ResetStopRequest. Windows: a
// manual-reset event (a HANDLE), set likewise. Made on first use (and by
// InstallStopHandler); a request made before that is still seen through
// StopRequested, which a waiter checks after taking the waitable.
std::intptr_t StopWaitable();

// The work that must be done before the system ends the process when its
// console window is closed: Windows ends it about five seconds after the
// event whatever the program does, so the handler does this work itself, in
// that time, rather than leave it to the main thread. Null: none.
void SetCloseHook(void (*hook)(void* context), void* context);
// What the handler does when the console is closed: records the stop request
// and runs the close hook on the calling thread; returns once the hook has.
// Used by the Windows handler, and by tests to drive it.
void HandleConsoleClose();

// Windows: turns QuickEdit selection off for the program's console (a click
// in the window would otherwise stop every write to it, and every thread
// that logs), keeping the previous mode for RestoreConsoleMode. Does nothing
// elsewhere or without a console.
void DisableQuickEdit();
void RestoreConsoleMode();

}  // namespace platform
