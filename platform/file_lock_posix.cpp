#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_lock.h"

namespace platform {

FileLockResult TakeFileLock(const char* path, FileLock* out) {
  // The holder before removes the file as it lets go, so a lock taken on the
  // file it removed locks nothing: taken only when the path still names the
  // locked file; otherwise tried again on the new one.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return FileLockResult::kCannotCreate;
    // flock belongs to the open file, so a second open in this process is
    // refused as another process's would be.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const bool held = errno == EWOULDBLOCK;
      close(fd);
      return held ? FileLockResult::kHeld : FileLockResult::kCannotCreate;
    }
    struct stat locked{}, named{};
    if (fstat(fd, &locked) == 0 && stat(path, &named) == 0 && locked.st_dev == named.st_dev &&
        locked.st_ino == named.st_ino) {
      out->handle = fd;
      return FileLockResult::kTaken;
    }
    close(fd);
  }
  return FileLockResult::kHeld;
}

FileLockResult TakeLockOnFile(const char* path, FileLock* out) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FileLockResult::kCannotCreate;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const bool held = errno == EWOULDBLOCK;
    close(fd);
    return held ? FileLockResult::kHeld : FileLockResult::kCannotCreate;
  }
  out->handle = fd;
  return FileLockResult::kTaken;
}

void ReleaseFileLock(FileLock* lock, const char* path) {
  if (lock->handle < 0) return;
  // Removed while still held, so that nobody locks the file being removed.
  if (path != nullptr) unlink(path);
  close(static_cast<int>(lock->handle));
  lock->handle = -1;
}

FileIdentity IdentifyFile(const char* path) {
  struct stat st{};
  FileIdentity id;
  if (stat(path, &st) != 0) return id;
  id.exists = true;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.file = static_cast<std::uint64_t>(st.st_ino);
  return id;
}

}  // namespace platform
