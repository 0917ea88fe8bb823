/*
 * Keeps the id-to-record maps of clients, items and world objects, and hands out new entity ids.
 * Each function takes the registry's spin lock for the whole map or counter access. The kind
 * checks in the find functions run before the lock. Items are owned through unique_ptr. A replaced
 * or removed item is held in a local declared before the lock guard, so it is destroyed after the
 * guard releases the lock.
 */
#include "game/world/entities.h"

#include <utility>

#include "game/world/items.h"
#include "game/world/map_channel.h"
#include "game/world/world_object.h"

void RegisterEntity(entityRegistry_t* registry, mapChannelClient_t* client) {
  ms::SpinLockGuard guard(&registry->lock);
  registry->clients[client->id] = client;
}

item_t* RegisterEntity(entityRegistry_t* registry, std::unique_ptr<item_t> item) {
  item_t* raw = item.get();
  // Declared before the guard, so the old item under this id is destroyed after the lock is
  // released.
  std::unique_ptr<item_t> replaced;
  ms::SpinLockGuard guard(&registry->lock);
  // A second item registered under the same id replaces the first, and the first is freed when the
  // function returns.
  replaced = std::exchange(registry->items[raw->id], std::move(item));
  return raw;
}

void RegisterEntity(entityRegistry_t* registry, worldObject_t* object) {
  ms::SpinLockGuard guard(&registry->lock);
  registry->objects[object->id] = object;
}

void UnregisterEntity(entityRegistry_t* registry, std::uint64_t id) {
  // When this is destroyed, the guard below has already released the lock.
  std::unique_ptr<item_t> freed;  // after the lock is released
  ms::SpinLockGuard guard(&registry->lock);
  switch (EntityKind(id)) {
    case kEntityClient:
      registry->clients.erase(id);
      break;
    case kEntityItem: {
      auto it = registry->items.find(id);
      if (it == registry->items.end()) break;
      freed = std::move(it->second);
      registry->items.erase(it);
      break;
    }
    case kEntityObject:
      registry->objects.erase(id);
      break;
    default:
      break;
  }
}

mapChannelClient_t* FindClient(entityRegistry_t* registry, std::uint64_t id) {
  // The kind check runs without the lock, so an id of another kind returns null without touching
  // the map.
  if (EntityKind(id) != kEntityClient) return nullptr;
  ms::SpinLockGuard guard(&registry->lock);
  auto it = registry->clients.find(id);
  return it == registry->clients.end() ? nullptr : it->second;
}

item_t* FindItem(entityRegistry_t* registry, std::uint64_t id) {
  if (EntityKind(id) != kEntityItem) return nullptr;
  ms::SpinLockGuard guard(&registry->lock);
  auto it = registry->items.find(id);
  return it == registry->items.end() ? nullptr : it->second.get();
}

worldObject_t* FindObject(entityRegistry_t* registry, std::uint64_t id) {
  if (EntityKind(id) != kEntityObject) return nullptr;
  ms::SpinLockGuard guard(&registry->lock);
  auto it = registry->objects.find(id);
  return it == registry->objects.end() ? nullptr : it->second;
}

std::uint64_t NextEntityId(entityRegistry_t* registry, entityKind_t kind) {
  ms::SpinLockGuard guard(&registry->lock);
  // `kind & 3` keeps the index within the four counters.
  std::uint64_t n = registry->counters[kind & 3]++;
  // Actors start at 256 × 16 = 4096. For example, n = 1 gives 4112, with low four bits 0.
  if (kind == kEntityActor) return (n + 256) * 16;
  // For example, the third item (n = 2) gets 2 × 16 + 4096 + 2 = 4130. Its low four bits are 2,
  // which EntityKind reads back.
  return n * 16 + 4096 + kind;
}

void ReserveEntities(entityRegistry_t* registry, std::size_t count) {
  ms::SpinLockGuard guard(&registry->lock);
  // Only the client map is reserved.
  registry->clients.reserve(count);
}

std::size_t EntityCount(entityRegistry_t* registry) {
  ms::SpinLockGuard guard(&registry->lock);
  // Counts clients, items and world objects. Actors are not in any map, so they are not counted.
  return registry->clients.size() + registry->items.size() + registry->objects.size();
}
