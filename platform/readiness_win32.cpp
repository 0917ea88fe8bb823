/*
 * Portable form of ReadinessSet. entries_ and keys_ are parallel vectors that always change
 * together. Each Wait hands the whole list to WaitSockets, which fills the got fields. next_
 * rotates where reporting starts, so that when more sockets are ready than capacity allows, the
 * same ones are not always left out.
 */
#include "platform/readiness.h"

namespace platform {

ReadinessSet::~ReadinessSet() { Close(); }

bool ReadinessSet::Open() {
  // There is no system object here; 0 only marks the set as open.
  handle_ = 0;
  return true;
}

void ReadinessSet::Close() {
  entries_.clear();
  keys_.clear();
  count_ = 0;
  next_ = 0;
}

bool ReadinessSet::Add(SocketHandle socket, std::uint8_t want, std::uint32_t key) {
  // Add does not check for duplicates. A socket added twice is listed twice, and Change or Remove
  // reach only its first entry.
  entries_.push_back({socket, want, 0});
  keys_.push_back(key);
  count_ = entries_.size();
  return true;
}

bool ReadinessSet::Change(SocketHandle socket, std::uint8_t want, std::uint32_t key) {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].socket != socket) continue;
    entries_[i].want = want;
    keys_[i] = key;
    return true;
  }
  return false;
}

void ReadinessSet::Remove(SocketHandle socket) {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].socket != socket) continue;
    // The last entry moves into the gap, and its key moves with it, so the two vectors stay
    // aligned while their order changes.
    entries_[i] = entries_.back();
    keys_[i] = keys_.back();
    entries_.pop_back();
    keys_.pop_back();
    break;
  }
  count_ = entries_.size();
}

int ReadinessSet::Wait(ReadyEvent* events, int capacity, int timeoutMs) {
  if (entries_.empty()) return 0;  // owners always watch their wake socket
  const int n = WaitSockets(entries_.data(), static_cast<int>(entries_.size()), timeoutMs);
  // An error (-1) or a time-out (0) is passed through unchanged.
  if (n <= 0) return n;
  int out = 0;
  const std::size_t size = entries_.size();
  for (std::size_t k = 0; k < size && out < capacity; ++k) {
    // For example, with size 4 and next_ 3, the scan visits indexes 3, 0, 1, 2.
    const std::size_t i = (next_ + k) % size;
    if (entries_[i].got == 0) continue;
    events[out++] = {entries_[i].socket, keys_[i], entries_[i].got};
  }
  // The start moves one place per wait, whatever was reported.
  next_ = (next_ + 1) % size;
  return out;
}

}  // namespace platform
