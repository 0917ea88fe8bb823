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
  platform::SetNonBlocking(pair[0], true);
  platform::SetNonBlocking(pair[1], true);
  reader_ = pair[0];
  writer_ = pair[1];
  pending_.store(false);
  stop_.store(false);
  return true;
}

void WakeLoop::Close() {
  platform::CloseSocket(reader_);
  platform::CloseSocket(writer_);
  reader_ = platform::kInvalidSocket;
  writer_ = platform::kInvalidSocket;
}

void WakeLoop::Wake() {
  if (writer_ == platform::kInvalidSocket) return;
  if (pending_.exchange(true, std::memory_order_acq_rel)) return;
  const std::uint8_t byte = 1;
  platform::SendSocket(writer_, &byte, 1);
}

void WakeLoop::RequestStop() {
  stop_.store(true, std::memory_order_release);
  // A stop must get through even with a wake byte already on its way.
  pending_.store(true, std::memory_order_release);
  const std::uint8_t byte = 1;
  if (writer_ != platform::kInvalidSocket) platform::SendSocket(writer_, &byte, 1);
}

void WakeLoop::DrainWake() {
  std::uint8_t bytes[64];
  while (platform::ReceiveSocket(reader_, bytes, sizeof(bytes)) > 0) {
  }
  pending_.store(false, std::memory_order_release);
}

int WakeLoop::Wait(std::vector<platform::PollEntry>* entries, int timeoutMs) {
  waiter_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  all_.resize(entries->size() + 1);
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
    --n;
  }
  for (std::size_t i = 0; i < entries->size(); ++i) (*entries)[i].got = all_[i + 1].got;
  return n;
}

}  // namespace ms
