/*
 * Linux form of ReadinessSet, built on one epoll descriptor. Each socket's descriptor and the
 * caller's key are packed into the epoll user data, so Wait recovers both without a lookup. Open
 * must run before Add, Change, Remove or Wait. count_ is successful adds minus successful removes.
 */
#include "platform/readiness.h"

#include <errno.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>

namespace platform {
namespace {

// EPOLLRDHUP is added to reads so that a peer's half-close is reported. Wait turns it into both
// bits.
std::uint32_t Events(std::uint8_t want) {
  return ((want & kPollRead) ? EPOLLIN | EPOLLRDHUP : 0u) | ((want & kPollWrite) ? EPOLLOUT : 0u);
}

// The descriptor in the low half, the caller's key in the high half.
std::uint64_t Data(SocketHandle socket, std::uint32_t key) {
  // The descriptor is kept in 32 bits. For example, key 5 and descriptor 9 give
  // 0x0000000500000009.
  return (std::uint64_t{key} << 32) | static_cast<std::uint32_t>(socket);
}

}  // namespace

ReadinessSet::~ReadinessSet() { Close(); }

bool ReadinessSet::Open() {
  // A second Open keeps the existing set and its count.
  if (handle_ >= 0) return true;
  handle_ = epoll_create1(EPOLL_CLOEXEC);
  count_ = 0;
  return handle_ >= 0;
}

void ReadinessSet::Close() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
  handle_ = -1;
  count_ = 0;
}

bool ReadinessSet::Add(SocketHandle socket, std::uint8_t want, std::uint32_t key) {
  epoll_event e{};
  e.events = Events(want);
  e.data.u64 = Data(socket, key);
  // epoll rejects a socket that is already in the set with EEXIST, and count_ then stays
  // unchanged.
  if (epoll_ctl(static_cast<int>(handle_), EPOLL_CTL_ADD, static_cast<int>(socket), &e) != 0) return false;
  ++count_;
  return true;
}

bool ReadinessSet::Change(SocketHandle socket, std::uint8_t want, std::uint32_t key) {
  epoll_event e{};
  e.events = Events(want);
  e.data.u64 = Data(socket, key);
  // Modifying a socket that was never added fails with ENOENT.
  return epoll_ctl(static_cast<int>(handle_), EPOLL_CTL_MOD, static_cast<int>(socket), &e) == 0;
}

void ReadinessSet::Remove(SocketHandle socket) {
  epoll_event e{};
  // count_ drops only when the kernel really removed the socket, and it never goes below 0.
  if (epoll_ctl(static_cast<int>(handle_), EPOLL_CTL_DEL, static_cast<int>(socket), &e) == 0 && count_ > 0) {
    --count_;
  }
}

int ReadinessSet::Wait(ReadyEvent* events, int capacity, int timeoutMs) {
  constexpr int kBatch = 256;
  epoll_event got[kBatch];
  // This limits the request to the stack array. For example, a capacity of 1000 still returns at
  // most 256 events.
  const int max = std::max(1, std::min(capacity, kBatch));
  const int n = epoll_wait(static_cast<int>(handle_), got, max, timeoutMs);
  // A signal interrupting the wait reads as a time-out and returns 0.
  if (n < 0) return errno == EINTR ? 0 : -1;
  for (int i = 0; i < n; ++i) {
    const std::uint32_t ev = got[i].events;
    // A hang-up, an error or a peer half-close sets both bits, so the owner's next read or write
    // sees the end.
    const bool ended = (ev & (EPOLLHUP | EPOLLERR | EPOLLRDHUP)) != 0;
    events[i].socket = static_cast<SocketHandle>(static_cast<std::uint32_t>(got[i].data.u64));
    events[i].key = static_cast<std::uint32_t>(got[i].data.u64 >> 32);
    events[i].got = static_cast<std::uint8_t>(((ev & EPOLLIN) || ended ? kPollRead : 0) |
                                              ((ev & EPOLLOUT) || ended ? kPollWrite : 0));
  }
  return n;
}

}  // namespace platform
