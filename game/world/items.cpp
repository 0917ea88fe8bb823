/*
 * Creates items from templates, moves their ids between a client's containers and sends the
 * matching calls. ContainerOf maps a container type to the client's slot array, its size and the
 * base that turns a slot index into an item's slot number; PutInSlot and TakeFromSlot use it to
 * update the arrays. AddToInventory merges an item into same-template stacks on its template's
 * page before taking an empty slot. ConsumeFromStack and DiscardItem free used-up items after
 * clearing their slot, and ReleaseClientItems frees everything a leaving client holds.
 * DescribeTemplate serialises a template's properties for the client.
 */
#include "game/world/items.h"

#include <algorithm>
#include <memory>

#include "data/static_tables.h"
#include "game/net/packet_writer.h"
#include "game/world/broadcast.h"
#include "game/world/entities.h"
#include "game/world/map_channel.h"
#include "game/world/world_protocol.h"

namespace {

// The container's slot `index`, or null for an unknown container or an index
// outside it. *base receives the container's first slot number.
std::uint64_t* ContainerSlot(mapChannelClient_t* client, std::int32_t container, std::int32_t index,
                             std::int32_t* base) {
  // An unknown container has null slots, so every index yields null, and base is still written (0
  // in that case).
  const containerSlots_t c = ContainerOf(client, container);
  *base = c.base;
  return c.slots != nullptr && index >= 0 && index < c.size ? &c.slots[index] : nullptr;
}

std::uint32_t ItemObject(const item_t* item) { return static_cast<std::uint32_t>(item->id); }
// Item ids go on the wire as their low 32 bits.
std::int32_t IdArg(std::uint64_t id) { return static_cast<std::int32_t>(id); }

void SendGone(mapChannelClient_t* client, std::uint64_t id) {
  SendCall(client, kObjectService, kMethodGone, IntArgs({IdArg(id)}));
}

void SendStackCount(mapChannelClient_t* client, const item_t* item) {
  SendCall(client, ItemObject(item), kMethodStackCount, IntArgs({item->count}));
}

void FreeItem(mapChannelClient_t* client, std::uint64_t id) { UnregisterEntity(&WorldOf(client)->entities, id); }

// An item with no slot is kept in unplacedItems so that ReleaseClientItems can free it later. Once
// the list holds kMaxUnplacedItems, the item is freed at once instead.
void KeepUnplaced(mapChannelClient_t* client, item_t* item) {
  if (client->unplacedItems.size() >= kMaxUnplacedItems) {
    FreeItem(client, item->id);
    return;
  }
  client->unplacedItems.push_back(item->id);
}

void WriteOptionalInt(packetWriter_t* w, bool present, std::int32_t value) {
  if (present) {
    WriteInt(w, value);
  } else {
    WriteNone(w);
  }
}

void WriteCommonProperties(packetWriter_t* w, const itemTemplate_t& t) {
  BeginTuple(w);
  // The first field is True only when the low byte of flag18 is 0.
  if ((t.flag18 & 0xFF) == 0) {
    WriteTrue(w);
  } else {
    WriteFalse(w);
  }
  WriteInt(w, static_cast<std::int32_t>(t.amounts[1]));
  WriteInt(w, static_cast<std::int32_t>(t.value2c));
  // A positive required level is sent as a one-entry list [(1, level)], otherwise as None.
  if (t.requiredLevel > 0) {
    BeginList(w);
    BeginTuple(w);
    WriteInt(w, 1);
    WriteInt(w, t.requiredLevel);
    EndTuple(w);
    EndTuple(w);
  } else {
    WriteNone(w);
  }
  WriteNone(w);
  WriteNone(w);
  EndTuple(w);
}

void WriteIdentifiers(packetWriter_t* w, const itemTemplate_t& t) {
  // idB is read as a signed 16-bit value, so a stored 65535 becomes -1 and counts as absent.
  const std::int32_t idB = static_cast<std::int16_t>(t.idB);
  BeginTuple(w);
  BeginTuple(w);
  // Both ids are written only when both are positive; otherwise both are None.
  const bool both = t.idA > 0 && idB > 0;
  WriteOptionalInt(w, both, static_cast<std::int32_t>(t.idA));
  WriteOptionalInt(w, both, idB);
  EndTuple(w);
  BeginTuple(w);
  EndTuple(w);
  EndTuple(w);
}

void WriteWeaponProperties(packetWriter_t* w, const itemTemplate_t& t) {
  BeginTuple(w);
  // Twelve integers in this fixed order, then w2 or None, then a five-integer tuple when fireMode
  // is nonzero or None, then w15 and w4.
  for (std::int32_t v : {t.damageMin, t.damageMax, t.ammoTemplate, t.clipSize, std::int32_t{t.ammoPerShot},
                         std::int32_t{t.w5}, t.w6, t.w7, t.w8, t.w1, t.w9, t.w3}) {
    WriteInt(w, v);
  }
  WriteOptionalInt(w, t.w2 != 0, t.w2);
  if (t.fireMode != 0) {
    BeginTuple(w);
    for (std::int32_t v : {t.w10, std::int32_t{t.w11}, t.w12, t.w13, std::int32_t{t.w14}}) WriteInt(w, v);
    EndTuple(w);
  } else {
    WriteNone(w);
  }
  WriteInt(w, t.w15);
  WriteInt(w, t.w4);
  EndTuple(w);
}

}  // namespace

containerSlots_t ContainerOf(mapChannelClient_t* client, std::int32_t container) {
  switch (container) {
    case kContainerInventory:
      return {client->inventory, kInventorySlots, kInventoryBase};
    case kContainerEquipment:
      return {client->equipment, kEquipmentSlots, kEquipmentBase};
    case kContainerWeapons:
      return {client->weaponSlots, kWeaponSlots, kWeaponSlotBase};
    default:
      return {};
  }
}

// The item gets a fresh item-kind entity id, and the pointer returned is the registry's.
item_t* CreateItem(mapChannelList_t* world, std::uint32_t templateId, std::int32_t count) {
  const itemTemplate_t* itemTemplate = FindItemTemplate(templateId);
  if (itemTemplate == nullptr || count <= 0) return nullptr;
  auto item = std::make_unique<item_t>();
  item->id = NextEntityId(&world->entities, kEntityItem);
  item->itemTemplate = itemTemplate;
  item->count = count;
  return RegisterEntity(&world->entities, std::move(item));
}

// Whatever id the slot held is overwritten without a call about it. The item's slot number becomes
// base + index, and its owner becomes the player's actor id, sign-extended to 64 bits.
void PutInSlot(mapChannelClient_t* client, std::int32_t container, std::uint64_t itemId, std::int32_t index) {
  item_t* item = FindItem(&WorldOf(client)->entities, itemId);
  std::int32_t base = 0;
  std::uint64_t* slot = ContainerSlot(client, container, index, &base);
  if (item == nullptr || slot == nullptr) return;
  *slot = itemId;
  item->slot = base + index;
  item->owner = static_cast<std::uint64_t>(static_cast<std::int64_t>(client->player->actor->id));
  SendCall(client, kObjectContainers, kMethodPutInSlot, IntArgs({container, IdArg(itemId), index}));
}

// Only the slot is cleared; the item's slot and owner fields keep their values.
void TakeFromSlot(mapChannelClient_t* client, std::int32_t container, std::int32_t index) {
  std::int32_t base = 0;
  std::uint64_t* slot = ContainerSlot(client, container, index, &base);
  if (slot == nullptr) return;
  const std::uint64_t id = *slot;
  *slot = 0;
  if (id != 0) SendCall(client, kObjectContainers, kMethodTakeFromSlot, IntArgs({container, IdArg(id)}));
}

void AddToInventory(mapChannelClient_t* client, item_t* item) {
  const itemTemplate_t* t = item->itemTemplate;
  // Category 1-5 selects inventory page 0-4, each kPageSlots slots long: category 3 is page 2,
  // slots 100-149. Any other category leaves the item unplaced.
  const std::int32_t page = static_cast<std::int32_t>(t->category) - 1;
  if (page < 0 || page > 4) {
    KeepUnplaced(client, item);
    return;
  }
  entityRegistry_t* entities = &WorldOf(client)->entities;
  const std::int32_t first = page * kPageSlots;
  bool moved = false;
  for (std::int32_t i = first; i < first + kPageSlots; ++i) {
    item_t* stack = FindItem(entities, client->inventory[i]);
    // A stack at or above its maximum takes nothing (one made above it by a
    // large count must not give items back).
    if (stack == nullptr || stack->itemTemplate != t || stack->count >= t->maxStack) continue;
    // For example, with maxStack 20, a stack of 15 and an item of 8, take is 5: the stack reaches
    // 20 and 3 remain to try on later stacks.
    const std::int32_t take = std::min(item->count, t->maxStack - stack->count);
    stack->count += take;
    item->count -= take;
    moved = true;
    SendStackCount(client, stack);
    // When fully merged, the client is told the item is gone and the item is freed, so the
    // caller's pointer must not be used afterwards.
    if (item->count == 0) {
      SendGone(client, item->id);
      FreeItem(client, item->id);
      return;
    }
  }
  // The reduced count is sent once, and only if some of the item merged.
  if (moved) SendStackCount(client, item);
  for (std::int32_t i = first; i < first + kPageSlots; ++i) {
    if (client->inventory[i] == 0) {
      PutInSlot(client, kContainerInventory, item->id, i - kInventoryBase);
      return;
    }
  }
  KeepUnplaced(client, item);
}

// Does nothing unless the item's owner is this player's actor, which excludes items never placed
// (owner 0) unless the actor id is 0.
void ConsumeFromStack(mapChannelClient_t* client, item_t* item, std::int32_t n) {
  const std::int64_t actor = client->player->actor->id;
  if (item->owner != static_cast<std::uint64_t>(actor)) return;
  // The check is done in 64 bits so that a large n cannot overflow. Count 5 with n 3 leaves 2,
  // while n 5 or more uses the stack up.
  if (std::int64_t{item->count} - n > 0) {
    item->count -= n;
    SendStackCount(client, item);
    return;
  }
  // Taken from whichever container holds it, so that no slot keeps the id of
  // a freed item.
  std::int32_t container = kContainerInventory;
  // Slot numbers 267 and up are weapon slots, 250-266 are equipment, and anything lower is
  // inventory.
  if (item->slot >= kWeaponSlotBase) {
    container = kContainerWeapons;
  } else if (item->slot >= kEquipmentBase) {
    container = kContainerEquipment;
  }
  const containerSlots_t held = ContainerOf(client, container);
  const std::int32_t index = item->slot - held.base;
  // The slot is cleared only while it still holds this id, so a stale slot number cannot empty
  // another item's slot.
  if (index >= 0 && index < held.size && held.slots[index] == item->id) TakeFromSlot(client, container, index);
  const std::uint64_t id = item->id;
  SendGone(client, id);
  FreeItem(client, id);
}

// Each slot is zeroed as its item is freed, and the unplaced list is emptied at the end.
void ReleaseClientItems(mapChannelClient_t* client) {
  auto release = [client](std::uint64_t& id) {
    if (id != 0) FreeItem(client, id);
    id = 0;
  };
  std::for_each(std::begin(client->inventory), std::end(client->inventory), release);
  std::for_each(std::begin(client->equipment), std::end(client->equipment), release);
  std::for_each(std::begin(client->weaponSlots), std::end(client->weaponSlots), release);
  std::for_each(client->unplacedItems.begin(), client->unplacedItems.end(), release);
  client->unplacedItems.clear();
}

// Dict keys: 6 for common properties always, 4 for identifiers on weapons and armour, 51 for
// armour regeneration on armour only, and 2 for weapon properties on weapons only.
void DescribeTemplate(mapChannelClient_t* client, std::uint32_t templateId) {
  const itemTemplate_t* t = FindItemTemplate(templateId);
  if (t == nullptr) return;
  packetWriter_t w;
  StartBlock(&w);
  BeginTuple(&w);
  WriteInt(&w, static_cast<std::int32_t>(templateId));
  WriteInt(&w, static_cast<std::int32_t>(t->classId));
  BeginDict(&w);
  WriteInt(&w, 6);
  WriteCommonProperties(&w, *t);
  if (t->kind == kTemplateKindWeapon || t->kind == kTemplateKindArmor) {
    WriteInt(&w, 4);
    WriteIdentifiers(&w, *t);
  }
  if (t->kind == kTemplateKindArmor) {
    WriteInt(&w, 51);
    BeginTuple(&w);
    WriteInt(&w, t->armorRegen);
    EndTuple(&w);
  }
  if (t->kind == kTemplateKindWeapon) {
    WriteInt(&w, 2);
    WriteWeaponProperties(&w, *t);
  }
  EndDict(&w);
  EndTuple(&w);
  SendCall(client, kObjectTemplates, kMethodTemplate, w);
}

// Consumes the whole count, so an item the player owns is always taken from its slot and freed.
void DiscardItem(mapChannelClient_t* client, std::int32_t id) {
  if (id == 0) return;
  item_t* item = FindItem(&WorldOf(client)->entities, static_cast<std::uint32_t>(id));
  if (item != nullptr) ConsumeFromStack(client, item, item->count);
}

// A swap: `from` is emptied, any displaced item goes into `from`, then the moving item goes into
// `to`. With A at 3 and B at 7, moving 3 to 7 leaves B at 3 and A at 7.
void MoveInInventory(mapChannelClient_t* client, std::int32_t from, std::int32_t to) {
  if (from == to || from < 0 || to < 0 || from >= kInventorySlots || to >= kInventorySlots) return;
  const std::uint64_t moving = client->inventory[from];
  if (moving == 0) return;
  const std::uint64_t displaced = client->inventory[to];
  TakeFromSlot(client, kContainerInventory, from);
  if (displaced != 0) PutInSlot(client, kContainerInventory, displaced, from);
  PutInSlot(client, kContainerInventory, moving, to);
}
