/*
 * Implements WakeLoop on a non-blocking socket pair. Wake and RequestStop write one byte to the
 * write end. The owner's Wait or WaitReady polls the read end along with its own sockets, drains
 * it and leaves it out of the results. The write end is read and changed only under writerLock_,
 * so other threads may wake while Open or Close runs.
 */
#include "common/wake_loop.h"

#include <algorithm>

#include "platform/system.h"

namespace ms {

WakeLoop::~WakeLoop() { Close(); }

bool WakeLoop::Open() {
  if (IsOpen()) return true;
  if (!platform::StartSockets()) return false;
  platform::SocketHandle pair[2];
  if (!platform::MakeSocketPair(pair)) return false;
  // Non-blocking, so the drain loop ends once the pair is empty and a waker never blocks on the
  // write.
  platform::SetNonBlocking(pair[0], true);
  platform::SetNonBlocking(pair[1], true);
  reader_ = pair[0];
  {
    SpinLockGuard guard(&writerLock_);
    writer_ = pair[1];
  }
  pending_.store(false);
  stop_.store(false);
  return true;
}

void WakeLoop::Close() {
  platform::SocketHandle writer;
  {
    SpinLockGuard guard(&writerLock_);
    writer = writer_;
    writer_ = platform::kInvalidSocket;
  }
  // Closed outside the lock, so the spin lock is held only for the swap.
  platform::CloseSocket(writer);
  platform::CloseSocket(reader_);
  reader_ = platform::kInvalidSocket;
}

bool WakeLoop::SendWakeByte() {
  SpinLockGuard guard(&writerLock_);
  if (writer_ == platform::kInvalidSocket) return false;
  const std::uint8_t byte = 1;
  platform::SendSocket(writer_, &byte, 1);
  return true;
}

void WakeLoop::Wake() {
  // Only the caller that turns the flag from false to true writes a byte.
  if (pending_.exchange(true, std::memory_order_acq_rel)) return;
  // A closed loop has nobody to wake; the flag stays set until Open.
  SendWakeByte();
}

void WakeLoop::RequestStop() {
  stop_.store(true, std::memory_order_release);
  // A stop must get through even with a wake byte already on its way.
  pending_.store(true, std::memory_order_release);
  SendWakeByte();
}

void WakeLoop::DrainWake() {
  std::uint8_t bytes[64];
  // Reads until a read returns 0 or less, that is, until the pair is empty or the read fails.
  while (platform::ReceiveSocket(reader_, bytes, sizeof(bytes)) > 0) {
  }
  pending_.store(false, std::memory_order_release);
}

int WakeLoop::Wait(std::vector<platform::PollEntry>* entries, int timeoutMs) {
  waiter_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  all_.resize(entries->size() + 1);
  // The wake reader sits at index 0, so the caller's entry i is all_[i + 1].
  all_[0] = {reader_, platform::kPollRead, 0};
  std::copy(entries->begin(), entries->end(), all_.begin() + 1);
  int n = platform::WaitSockets(all_.data(), static_cast<int>(all_.size()), timeoutMs);
  if (n < 0) {
    for (platform::PollEntry& e : *entries) e.got = 0;
    platform::SleepMilliseconds(1);
    return 0;
  }
  if (all_[0].got != 0) {
    DrainWake();
    // The wake is not counted as a ready entry.
    --n;
  }
  for (std::size_t i = 0; i < entries->size(); ++i) (*entries)[i].got = all_[i + 1].got;
  return n;
}

bool WakeLoop::Watch(platform::ReadinessSet* set) { return set->Add(reader_, platform::kPollRead, kWakeKey); }

int WakeLoop::WaitReady(platform::ReadinessSet* set, platform::ReadyEvent* events, int capacity, int timeoutMs) {
  waiter_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  const int n = set->Wait(events, capacity, timeoutMs);
  if (n < 0) {
    platform::SleepMilliseconds(1);
    return 0;
  }
  int kept = 0;
  for (int i = 0; i < n; ++i) {
    if (events[i].key == kWakeKey && events[i].socket == reader_) {
      DrainWake();
      continue;
    }
    // Compacts the events in place and drops the wake events, so the caller sees only its own
    // keys.
    events[kept++] = events[i];
  }
  return kept;
}

}  // namespace ms
