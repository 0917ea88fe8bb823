// The in-process message router: named mailboxes of text messages. Any thread
// may Send to a registered name; only the owner of a name Receives from it, in
// the order the sends took the mailbox's lock. Mailboxes live until the
// process ends and never move, so a lookup need not hold the router lock
// while the mailbox is used. The router lock and a mailbox lock are never held
// together.
#pragma once

#include <deque>
#include <string>
#include <unordered_map>

#include "common/spin_lock.h"
#include "common/wake_loop.h"

namespace mz {

class Router {
 public:
  static Router& Instance();

  // Creates an empty mailbox under the name unless one exists. Always true.
  bool Register(const std::string& name);
  bool IsRegistered(const std::string& name);
  // Appends a copy of the text; false when no mailbox has that name.
  bool Send(const std::string& target, const std::string& message);
  // Moves the oldest message into `out`; false when the mailbox is empty or
  // the name was never registered (`out` is then left as it was).
  bool Receive(const std::string& name, std::string* out);
  // The wait of the mailbox's owner, woken by every Send to it; null to stop.
  // The loop must outlive its attachment.
  void AttachWake(const std::string& name, ms::WakeLoop* loop);

  Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

 private:
  struct Mailbox {
    ms::SpinLock lock;
    std::deque<std::string> queue MS_GUARDED_BY(lock);
    ms::WakeLoop* wake MS_GUARDED_BY(lock) = nullptr;
  };

  Mailbox* Find(const std::string& name);

  ms::SpinLock lock_;
  std::unordered_map<std::string, Mailbox> endpoints_ MS_GUARDED_BY(lock_);
};

}  // namespace mz
