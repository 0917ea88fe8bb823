/*
 * Keeps one record per address in a fixed array of kThrottleAddresses entries, found by linear
 * search; Failed creates or recycles records and Refused only reads them. Times are compared as
 * wrapping differences, so the tick count may roll over.
 */
#include "login/login_throttle.h"

namespace mz::auth {

const LoginThrottle::entry_t* LoginThrottle::Find(std::uint32_t address) const {
  for (std::size_t i = 0; i < count_; ++i) {
    if (entries_[i].address == address) return &entries_[i];
  }
  return nullptr;
}

LoginThrottle::entry_t* LoginThrottle::Find(std::uint32_t address) {
  // Both overloads share the one search; the cast only drops the const that the shared search
  // added.
  return const_cast<entry_t*>(static_cast<const LoginThrottle*>(this)->Find(address));
}

bool LoginThrottle::Refused(std::uint32_t address, std::uint32_t nowMs) const {
  const entry_t* e = Find(address);
  // Differences of the wrapping tick count, not comparisons of its values.
  return e != nullptr && e->blocked && static_cast<std::int32_t>(e->blockedUntilMs - nowMs) > 0;
}

bool LoginThrottle::Failed(std::uint32_t address, std::uint32_t nowMs) {
  entry_t* e = Find(address);
  if (e == nullptr) {
    if (count_ < kThrottleAddresses) {
      e = &entries_[count_++];
    } else {
      // The oldest that is not refused now: a flood of new addresses does
      // not lift a refusal.
      e = nullptr;
      // A record not refused now wins over a refused one, then the one with the most time since
      // its last failure; when every record is refused, the oldest refused one is replaced.
      bool eRefused = true;
      for (std::size_t i = 0; i < count_; ++i) {
        entry_t* c = &entries_[i];
        const bool refused = c->blocked && static_cast<std::int32_t>(c->blockedUntilMs - nowMs) > 0;
        if (e == nullptr || (eRefused && !refused) ||
            (eRefused == refused && nowMs - c->lastMs > nowMs - e->lastMs)) {
          e = c;
          eRefused = refused;
        }
      }
    }
    *e = entry_t{};
    e->address = address;
  }
  e->lastMs = nowMs;
  // A failure while refused is neither counted nor reported; once the refusal has run out, the old
  // count is dropped. Example: failures at 0, 10, 20, 30 and 40 ms refuse the address until 60040;
  // a failure at 61000 starts a new count of one.
  if (e->blocked) {
    if (static_cast<std::int32_t>(e->blockedUntilMs - nowMs) > 0) return false;
    e->blocked = false;
    e->count = 0;
  }
  // Failures older than the window no longer count.
  int kept = 0;
  for (int i = 0; i < e->count; ++i) {
    if (nowMs - e->failures[i] < kThrottleWindowMs) e->failures[kept++] = e->failures[i];
  }
  e->count = kept;
  if (e->count == kThrottleFailures) {
    for (int i = 1; i < kThrottleFailures; ++i) e->failures[i - 1] = e->failures[i];
    --e->count;
  }
  e->failures[e->count++] = nowMs;
  if (e->count < kThrottleFailures) return false;
  e->blocked = true;
  e->blockedUntilMs = nowMs + kThrottleBlockMs;
  e->count = 0;
  return true;
}

}  // namespace mz::auth
