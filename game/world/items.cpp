#include "game/world/items.h"

#include "game/world/entities.h"

item_t* FindItem(std::uint64_t id) {
  if (id == 0 || EntityKind(id) != kEntityItem) return nullptr;
  return static_cast<item_t*>(FindEntity(id));
}
