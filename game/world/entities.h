// Entity ids and the entity registry. An id is 64 bits; its low four bits give
// the kind, and each kind counts its own ids from the start of the world:
//   kind 0 player actor   (n + 256) * 16        4096, 4112, ...
//   kind 1 world client   n * 16 + 4097         4097, 4113, ...
//   kind 2 item           n * 16 + 4098
//   kind 3 world object   n * 16 + 4099
// Ids are never reused while the world runs. The registry maps ids of clients,
// items and world objects (actors are not registered) to their records.
//
// One spin lock, the entity-id lock, guards the registry and the counters.
// Safe to call from any thread; in practice only the world thread does.
#pragma once

#include <cstddef>
#include <cstdint>

enum entityKind_t : std::uint32_t {
  kEntityActor = 0,
  kEntityClient = 1,
  kEntityItem = 2,
  kEntityObject = 3,
};

inline std::uint32_t EntityKind(std::uint64_t id) { return static_cast<std::uint32_t>(id & 0xF); }

// Inserts or replaces.
void RegisterEntity(std::uint64_t id, void* entity);
void UnregisterEntity(std::uint64_t id);
// The record registered under `id`, or null.
void* FindEntity(std::uint64_t id);
// The next id of `kind` (0-3); the kind's counter advances.
std::uint64_t NextEntityId(entityKind_t kind);

// Reserves the registry (the bootstrap sizes it for 512 entries).
void ReserveEntities(std::size_t count);
// Empties the registry and sets every counter back to 0. Only while no world
// runs (start-up, shut-down, tests).
void ResetEntities();
std::size_t EntityCount();
