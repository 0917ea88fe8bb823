// The thread that owns a structure, for entry points that only that thread
// may call ("world thread only"). A check that fails aborts with the entry
// point's name in builds with thread checks (Debug and sanitizer builds,
// MS_CHECK_THREADS); elsewhere the checks compile to nothing.
#pragma once

#include <atomic>
#include <thread>

namespace ms {

class OwnerThread {
 public:
  // The calling thread becomes the owner (the owner's thread body calls it
  // first; a test that drives the structure itself calls it too).
  void Claim() { owner_.store(std::this_thread::get_id(), std::memory_order_relaxed); }
  // No thread owns the structure: every check passes (after a stop).
  void Release() { owner_.store(std::thread::id(), std::memory_order_relaxed); }

  // True when the calling thread may call the owner's entry points: nobody
  // owns the structure, or the caller does. Every build.
  bool Allows() const {
    const std::thread::id owner = owner_.load(std::memory_order_relaxed);
    return owner == std::thread::id() || owner == std::this_thread::get_id();
  }

#if defined(MS_CHECK_THREADS)
  void Check(const char* entryPoint) const {
    if (!Allows()) Fail(entryPoint);
  }
#else
  void Check(const char*) const {}
#endif

 private:
  [[noreturn]] static void Fail(const char* entryPoint);

  std::atomic<std::thread::id> owner_{};
};

}  // namespace ms
