// What a listener does when an accept fails for lack of descriptors: the
// connection stays in the backlog, so the listening socket stays readable
// and a loop that watched it again at once would spin on failing accepts.
// Instead the listener is left out of the wait, and not accepted on, for
// kAcceptBackoffMs; the first failure of a streak is logged, and the streak
// ends with the next accept that works. Shared by the login and queue
// servers (pass_server.h) and the game listener.
//
// Threads: the thread that accepts on the listener.
#pragma once

#include <cstdint>

namespace ms {

inline constexpr std::uint32_t kAcceptBackoffMs = 250;

class AcceptBackoff {
 public:
  // `server` names the listener in the log line ("login", "queue", "game").
  explicit AcceptBackoff(const char* server) : server_(server) {}

  // Whether to watch and accept on the listener at `nowMs`; ends a hold
  // whose time is up.
  bool MayAccept(std::uint32_t nowMs);
  // An accept failed with the socket error `error`. True (and the listener
  // held from `nowMs` on) when it was for lack of descriptors.
  bool Failed(int error, std::uint32_t nowMs);
  // An accept worked: the streak of failures is over.
  void Accepted() { streak_ = false; }

  bool holding() const { return holding_; }
  // Milliseconds until the hold ends (0 when none).
  std::uint32_t HoldLeftMs(std::uint32_t nowMs) const;

 private:
  const char* server_;
  bool holding_ = false;
  bool streak_ = false;
  std::uint32_t heldAtMs_ = 0;
};

}  // namespace ms
