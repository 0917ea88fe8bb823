/*
 * Takes process-wide locks on Windows in two ways and reports each result as kTaken, kHeld or
 * kCannotCreate. TakeFileLock opens or creates a lock file with no sharing and delete-on-close, so
 * holding the open handle is the lock itself. TakeLockOnFile opens a file that must already exist,
 * with full sharing, and locks one byte far past its data with LockFileEx. Both store the handle
 * as an integer in FileLock, which ReleaseFileLock closes and resets to -1. IdentifyFile pairs a
 * volume serial number with a 64-bit file index.
 */
#include <windows.h>

#include <string>

#include "platform/file_lock.h"

namespace platform {
namespace {

// The first call measures the UTF-16 length; because the input length is -1, that count includes
// the terminator. If conversion fails, n is 0 and the result is a single null character, so the
// path becomes empty.
std::wstring Widen(const char* text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring wide(n > 0 ? static_cast<std::size_t>(n) : 1u, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), n);
  return wide;
}

// Far beyond the bytes SQLite locks (from 1 GiB on), so the two never meet.
constexpr DWORD kLockOffsetHigh = 0x7fff0000u;

}  // namespace

FileLockResult TakeFileLock(const char* path, FileLock* out) {
  // No sharing at all: a second open fails with a sharing violation. The
  // file goes when the handle closes, whatever ends the program.
  HANDLE h = CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // Only a sharing violation counts as another holder. Every other error is reported as
    // kCannotCreate.
    return GetLastError() == ERROR_SHARING_VIOLATION ? FileLockResult::kHeld : FileLockResult::kCannotCreate;
  }
  // ReleaseFileLock casts this integer back to a HANDLE.
  out->handle = reinterpret_cast<std::intptr_t>(h);
  return FileLockResult::kTaken;
}

FileLockResult TakeLockOnFile(const char* path, FileLock* out) {
  HANDLE h = CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // This call uses OPEN_EXISTING, so a missing file fails here instead of being created.
  if (h == INVALID_HANDLE_VALUE) return FileLockResult::kCannotCreate;
  OVERLAPPED at{};
  // OffsetHigh holds the upper 32 bits of the 64-bit offset, so the locked byte lies at
  // kLockOffsetHigh times 2^32.
  at.OffsetHigh = kLockOffsetHigh;
  // LOCKFILE_FAIL_IMMEDIATELY makes a lock held elsewhere fail at once instead of waiting. On
  // failure the handle is closed, so out is left untouched.
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    const DWORD error = GetLastError();
    CloseHandle(h);
    // ERROR_IO_PENDING is treated as held, just like a lock violation.
    return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? FileLockResult::kHeld
                                                                       : FileLockResult::kCannotCreate;
  }
  out->handle = reinterpret_cast<std::intptr_t>(h);
  return FileLockResult::kTaken;
}

void ReleaseFileLock(FileLock* lock, const char*) {
  // -1 marks a released lock, so a second release does nothing. The path argument is not used
  // here.
  if (lock->handle == -1) return;
  CloseHandle(reinterpret_cast<HANDLE>(lock->handle));
  lock->handle = -1;
}

FileIdentity IdentifyFile(const char* path) {
  FileIdentity id;
  // Access 0 opens the file only to query its metadata. If the open or the query fails, id is
  // returned as default-constructed.
  HANDLE h = CreateFileW(Widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return id;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(h, &info)) {
    id.exists = true;
    id.device = info.dwVolumeSerialNumber;
    // The two halves join into one number; for example, high 1 and low 2 give 0x100000002.
    id.file = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  }
  CloseHandle(h);
  return id;
}

}  // namespace platform
