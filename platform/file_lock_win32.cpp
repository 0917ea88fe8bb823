#include <windows.h>

#include "platform/file_lock.h"

namespace platform {

FileLockResult TakeFileLock(const char* path, FileLock* out) {
  // No sharing at all: a second open fails with a sharing violation. The
  // file goes when the handle closes, whatever ends the program.
  HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return GetLastError() == ERROR_SHARING_VIOLATION ? FileLockResult::kHeld : FileLockResult::kCannotCreate;
  }
  out->handle = reinterpret_cast<std::intptr_t>(h);
  return FileLockResult::kTaken;
}

void ReleaseFileLock(FileLock* lock, const char*) {
  if (lock->handle == -1) return;
  CloseHandle(reinterpret_cast<HANDLE>(lock->handle));
  lock->handle = -1;
}

FileIdentity IdentifyFile(const char* path) {
  FileIdentity id;
  HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return id;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(h, &info)) {
    id.exists = true;
    id.device = info.dwVolumeSerialNumber;
    id.file = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  }
  CloseHandle(h);
  return id;
}

}  // namespace platform
