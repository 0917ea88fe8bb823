// Entity ids and the entity registry. An id is 64 bits; its low four bits give
// the kind, and each kind counts its own ids from the start of the world:
//   kind 0 player actor   (n + 256) * 16        4096, 4112, ...
//   kind 1 world client   n * 16 + 4097         4097, 4113, ...
//   kind 2 item           n * 16 + 4098
//   kind 3 world object   n * 16 + 4099
// Ids are never reused while the world runs. The registry maps the ids of
// clients, items and world objects (actors are not registered) to their
// records, one map per kind; it owns the items and points at the rest.
//
// One spin lock, the entity-id lock, guards the registry and the counters.
// Safe to call from any thread; in practice only the world thread does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "common/spin_lock.h"
#include "game/world/items.h"

struct mapChannelClient_t;
struct worldObject_t;

enum entityKind_t : std::uint32_t {
  kEntityActor = 0,
  kEntityClient = 1,
  kEntityItem = 2,
  kEntityObject = 3,
};

inline std::uint32_t EntityKind(std::uint64_t id) { return static_cast<std::uint32_t>(id & 0xF); }

struct entityRegistry_t {
  ms::SpinLock lock;  // the entity-id lock
  std::uint64_t counters[4] MS_GUARDED_BY(lock) = {0, 0, 0, 0};
  std::unordered_map<std::uint64_t, mapChannelClient_t*> clients MS_GUARDED_BY(lock);
  std::unordered_map<std::uint64_t, std::unique_ptr<item_t>> items MS_GUARDED_BY(lock);
  std::unordered_map<std::uint64_t, worldObject_t*> objects MS_GUARDED_BY(lock);
};

// Each inserts or replaces under the record's own id.
void RegisterEntity(entityRegistry_t* registry, mapChannelClient_t* client);
// The registry owns items: it keeps the item until it is unregistered.
item_t* RegisterEntity(entityRegistry_t* registry, std::unique_ptr<item_t> item);
void RegisterEntity(entityRegistry_t* registry, worldObject_t* object);
void UnregisterEntity(entityRegistry_t* registry, std::uint64_t id);
// The record of that kind registered under `id`, or null (also for an id of
// another kind).
mapChannelClient_t* FindClient(entityRegistry_t* registry, std::uint64_t id);
item_t* FindItem(entityRegistry_t* registry, std::uint64_t id);
worldObject_t* FindObject(entityRegistry_t* registry, std::uint64_t id);
// The next id of `kind` (0-3); the kind's counter advances.
std::uint64_t NextEntityId(entityRegistry_t* registry, entityKind_t kind);

// Reserves the registry (the bootstrap sizes it for 512 entries).
void ReserveEntities(entityRegistry_t* registry, std::size_t count);
std::size_t EntityCount(entityRegistry_t* registry);
