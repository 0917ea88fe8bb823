// An exclusive lock on a file held for as long as the program needs it, and
// the identity of a file (which file a path names now), so that a program can
// tell that the file it has open was deleted or replaced under it.
#pragma once

#include <cstdint>

namespace platform {

// Held by one open handle: a second TakeFileLock on the same path fails, from
// this process or another, until UnlockFile (or the holder's end).
struct FileLock {
  std::intptr_t handle = -1;
};

enum class FileLockResult { kTaken, kHeld, kCannotCreate };
// Creates `path` when missing and takes the lock without waiting. A file
// left by a holder that was killed takes no part: the lock ended with it.
FileLockResult TakeFileLock(const char* path, FileLock* out);
// Lets go of the lock and removes its file `path` (a clean end leaves no
// lock file behind). Windows removes it when the handle closes, after a
// kill too.
void ReleaseFileLock(FileLock* lock, const char* path);
// Takes the lock on the existing file `path` itself, whatever name reaches
// it (a symbolic or a hard link finds the same lock), without waiting and
// without keeping anyone from reading or writing the file. kCannotCreate
// when the file is missing or cannot be opened. Released by
// ReleaseFileLock with no path. On POSIX the lock is flock's, which SQLite's own
// fcntl locks never meet.
FileLockResult TakeLockOnFile(const char* path, FileLock* out);

// Which file a path names: equal identities are the same file. `exists` is
// false for a missing path.
struct FileIdentity {
  bool exists = false;
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  bool operator==(const FileIdentity&) const = default;
};
FileIdentity IdentifyFile(const char* path);

}  // namespace platform
