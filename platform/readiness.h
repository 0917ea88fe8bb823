// A set of sockets the owner waits on for readiness, kept between waits: on
// Linux an epoll set, so that a wait costs in proportion to what is ready
// rather than to how many sockets are watched; elsewhere a list the wait
// hands to WaitSockets. Each socket carries a 32-bit key of the caller's
// (which channel, which table) that comes back with its readiness.
//
// Threads: one owner calls everything. A socket is removed before it is
// closed (on Linux the kernel forgets a closed descriptor by itself, but the
// list elsewhere would not).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/socket.h"

namespace platform {

struct ReadyEvent {
  SocketHandle socket;
  std::uint32_t key;
  std::uint8_t got;  // kPollRead and/or kPollWrite; a closed or failed socket is both
};

class ReadinessSet {
 public:
  ReadinessSet() = default;
  ~ReadinessSet();
  ReadinessSet(const ReadinessSet&) = delete;
  ReadinessSet& operator=(const ReadinessSet&) = delete;

  // False when the system set cannot be made.
  bool Open();
  void Close();
  // `want` is kPollRead, kPollWrite or both. False when the system refused.
  bool Add(SocketHandle socket, std::uint8_t want, std::uint32_t key);
  bool Change(SocketHandle socket, std::uint8_t want, std::uint32_t key);
  void Remove(SocketHandle socket);
  std::size_t size() const { return count_; }

  // Waits up to timeoutMs (-1: no limit) and fills at most `capacity` events.
  // Returns their number, 0 on time-out, -1 on error. A socket not reported
  // in one wait is reported by the next while it stays ready.
  int Wait(ReadyEvent* events, int capacity, int timeoutMs);

 private:
  std::intptr_t handle_ = -1;  // the epoll descriptor (Linux)
  std::size_t count_ = 0;
  // Elsewhere: the watched sockets, and the entries of the last wait.
  std::vector<PollEntry> entries_;
  std::vector<std::uint32_t> keys_;
  [[maybe_unused]] std::size_t next_ = 0;  // where the next wait starts reporting, so none starves
};

}  // namespace platform
