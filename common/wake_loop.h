// The wait of a thread that serves sockets, which any other thread can end
// early: a byte written to a socket pair makes the loop's own reader socket
// ready. One wake byte is in flight at most (the pending flag). The owner
// drains the wake before it clears the flag, so a wake that comes while the
// owner drains is never lost: either its byte is still to be read, or the
// owner has not yet looked at what the waker changed.
//
// Threads: Open, Close and the loop's Wait belong to the owner (Open and
// Close may run on the thread that starts and joins it); Wake and
// RequestStop are safe from any thread, also while or after the loop closes:
// the write end is taken and given up under writerLock_, so a late wake
// (a store completion after its loop's thread stopped) does nothing rather
// than write to a socket that is gone or already another's.
#pragma once

#include <atomic>
#include <thread>
#include <vector>

#include "common/spin_lock.h"
#include "common/thread_annotations.h"
#include "platform/readiness.h"
#include "platform/socket.h"

namespace ms {

class WakeLoop {
 public:
  WakeLoop() = default;
  ~WakeLoop();
  WakeLoop(const WakeLoop&) = delete;
  WakeLoop& operator=(const WakeLoop&) = delete;

  // Makes the wake socket pair and clears the stop request. False when the
  // pair cannot be made.
  bool Open();
  void Close();
  bool IsOpen() const { return reader_ != platform::kInvalidSocket; }

  // Ends the owner's current or next wait. Any thread.
  void Wake();
  // Asks the owner to leave its loop, and wakes it. Any thread.
  void RequestStop();
  bool StopRequested() const { return stop_.load(std::memory_order_acquire); }
  // True on the thread that waits in this loop (a wake from there is not
  // needed: it is not waiting).
  bool OnWaitingThread() const { return waiter_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

  // Waits until an entry is ready, a wake arrives or timeoutMs passes (-1:
  // no limit), and fills in what each entry got. Returns the number of ready
  // entries (0 after a wake or a time-out). A wait that fails pauses a
  // millisecond, so that a failing wait never spins, and reports 0.
  int Wait(std::vector<platform::PollEntry>* entries, int timeoutMs);

  // The same over a readiness set the owner keeps: Watch puts the wake
  // socket into it (under kWakeKey) once, and WaitReady leaves the wake out
  // of the events it returns.
  static constexpr std::uint32_t kWakeKey = 0xFFFFFFFFu;
  bool Watch(platform::ReadinessSet* set);
  int WaitReady(platform::ReadinessSet* set, platform::ReadyEvent* events, int capacity, int timeoutMs);

 private:
  void DrainWake();

  platform::SocketHandle reader_ = platform::kInvalidSocket;
  // Writes the wake byte when the loop is open; false otherwise.
  bool SendWakeByte();

  SpinLock writerLock_;
  platform::SocketHandle writer_ MS_GUARDED_BY(writerLock_) = platform::kInvalidSocket;
  std::atomic<bool> pending_{false};
  std::atomic<bool> stop_{false};
  std::atomic<std::thread::id> waiter_{};
  std::vector<platform::PollEntry> all_;  // the wake reader, then the entries
};

}  // namespace ms
