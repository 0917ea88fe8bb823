#include "platform/stop.h"

#include <windows.h>

#include <atomic>

#include "platform/stop_side.h"

namespace platform {
namespace {

std::atomic<bool> finished{false};
DWORD savedInputMode = 0;
bool inputModeSaved = false;

// How long a console close waits for the orderly stop; Windows ends the
// process about five seconds after the event.
constexpr DWORD kCloseWaitMs = 4500;

// Everyone in the world is saved on the calling thread, before the system
// may end the process; then the main thread gets what is left of the time
// for the rest of the stop.
void CloseAndWait() {
  const DWORD start = GetTickCount();
  HandleConsoleClose();
  while (!finished.load() && GetTickCount() - start < kCloseWaitMs) Sleep(20);
}

BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event == CTRL_CLOSE_EVENT) {
    CloseAndWait();
    return TRUE;
  }
  return HandleStopEvent(static_cast<int>(event)) ? TRUE : FALSE;
}

// A hidden top-level window: where the console's close event does not come
// (wine's console window), the end of the session and a close asked of the
// program's windows still do, as window messages.
LRESULT CALLBACK OnCloseMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      if (wParam) CloseAndWait();
      return 0;
    case WM_CLOSE:
      CloseAndWait();
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

DWORD WINAPI CloseWindowThread(LPVOID) {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = OnCloseMessage;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"MarrowspindleClose";
  if (RegisterClassW(&windowClass) == 0) return 0;
  // Without a display (wine with none) there is no window, and nothing to do.
  if (CreateWindowExW(0, windowClass.lpszClassName, L"Marrowspindle", 0, 0, 0, 0, 0, nullptr, nullptr,
                      windowClass.hInstance, nullptr) == nullptr) {
    return 0;
  }
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  return 0;
}

}  // namespace

std::intptr_t StopWaitable() {
  // Manual reset: it stays set for every later wait, as the request stays.
  static const HANDLE event = CreateEventW(nullptr, TRUE, StopRequested() ? TRUE : FALSE, nullptr);
  return reinterpret_cast<std::intptr_t>(event);
}

void stop_side::WakeWaiters() {
  const HANDLE event = reinterpret_cast<HANDLE>(StopWaitable());
  if (event != nullptr) SetEvent(event);
}

void stop_side::ForgetStop() {
  finished.store(false);
  const HANDLE event = reinterpret_cast<HANDLE>(StopWaitable());
  if (event != nullptr) ResetEvent(event);
}

bool HandleStopEvent(int event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return false;
  // A second Ctrl+C ends the process at once; a close always gets its wait.
  if (!stop_side::CountRequest() && event != CTRL_CLOSE_EVENT) ExitProcess(kForcedExitStatus);
  stop_side::WakeWaiters();
  return true;
}

void InstallStopHandler() {
  StopWaitable();
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  // Its thread runs until the process ends, as the console's handler does.
  static const HANDLE closeWindow = CreateThread(nullptr, 0, CloseWindowThread, nullptr, 0, nullptr);
  (void)closeWindow;
}

void StopFinished() { finished.store(true); }

void DisableQuickEdit() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (in == INVALID_HANDLE_VALUE || in == nullptr || !GetConsoleMode(in, &mode)) return;
  savedInputMode = mode;
  inputModeSaved = true;
  SetConsoleMode(in, (mode | ENABLE_EXTENDED_FLAGS) & ~static_cast<DWORD>(ENABLE_QUICK_EDIT_MODE));
}

void RestoreConsoleMode() {
  if (!inputModeSaved) return;
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (in != INVALID_HANDLE_VALUE && in != nullptr) SetConsoleMode(in, savedInputMode);
}

}  // namespace platform
