/*
 * Implements the process-wide router. Find looks a name up under the router lock and returns a
 * pointer into the map; Send, Receive and AttachWake then lock only that mailbox. The pointer
 * stays usable after the router lock is released because unordered_map never moves its elements on
 * rehash.
 */
#include "router/router.h"

namespace mz {

Router& Router::Instance() {
  static Router router;
  return router;
}

Router::Router() : endpoints_(8) { endpoints_.max_load_factor(1.0f); }

Router::Mailbox* Router::Find(const std::string& name) {
  ms::SpinLockGuard guard(&lock_);
  auto it = endpoints_.find(name);
  return it == endpoints_.end() ? nullptr : &it->second;
}

bool Router::Register(const std::string& name) {
  ms::SpinLockGuard guard(&lock_);
  endpoints_.try_emplace(name);
  return true;
}

bool Router::IsRegistered(const std::string& name) { return Find(name) != nullptr; }

bool Router::Send(const std::string& target, const std::string& message) {
  Mailbox* box = Find(target);
  if (box == nullptr) return false;
  ms::WakeLoop* wake = nullptr;
  {
    ms::SpinLockGuard guard(&box->lock);
    box->queue.push_back(message);
    wake = box->wake;
  }
  // Wake runs after the mailbox lock is released, through the pointer copied while it was held.
  if (wake != nullptr) wake->Wake();
  return true;
}

void Router::AttachWake(const std::string& name, ms::WakeLoop* loop) {
  Mailbox* box = Find(name);
  if (box == nullptr) return;
  ms::SpinLockGuard guard(&box->lock);
  box->wake = loop;
}

bool Router::Receive(const std::string& name, std::string* out) {
  Mailbox* box = Find(name);
  if (box == nullptr) return false;
  ms::SpinLockGuard guard(&box->lock);
  if (box->queue.empty()) return false;
  *out = std::move(box->queue.front());
  box->queue.pop_front();
  return true;
}

}  // namespace mz
