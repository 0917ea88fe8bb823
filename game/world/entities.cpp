#include "game/world/entities.h"

#include <unordered_map>

#include "common/spin_lock.h"

namespace {

ms::SpinLock entityIdLock;
// Guarded by entityIdLock.
std::uint64_t counters[4] = {0, 0, 0, 0};
std::unordered_map<std::uint64_t, void*>& Registry() {
  static std::unordered_map<std::uint64_t, void*> registry;
  return registry;
}

}  // namespace

void RegisterEntity(std::uint64_t id, void* entity) {
  ms::SpinLockGuard guard(&entityIdLock);
  Registry()[id] = entity;
}

void UnregisterEntity(std::uint64_t id) {
  ms::SpinLockGuard guard(&entityIdLock);
  Registry().erase(id);
}

void* FindEntity(std::uint64_t id) {
  ms::SpinLockGuard guard(&entityIdLock);
  auto it = Registry().find(id);
  return it == Registry().end() ? nullptr : it->second;
}

std::uint64_t NextEntityId(entityKind_t kind) {
  ms::SpinLockGuard guard(&entityIdLock);
  std::uint64_t n = counters[kind & 3]++;
  if (kind == kEntityActor) return (n + 256) * 16;
  return n * 16 + 4096 + kind;
}

void ReserveEntities(std::size_t count) {
  ms::SpinLockGuard guard(&entityIdLock);
  Registry().reserve(count);
}

void ResetEntities() {
  ms::SpinLockGuard guard(&entityIdLock);
  Registry().clear();
  for (std::uint64_t& c : counters) c = 0;
}

std::size_t EntityCount() {
  ms::SpinLockGuard guard(&entityIdLock);
  return Registry().size();
}
