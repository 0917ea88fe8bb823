/*
 * Moves items between a player's inventory and the equipment or weapon-slot containers, and
 * updates the appearance and the weapon shown. Equip and SetWeaponSlot check the source slot and
 * target index, then call Exchange. Exchange swaps the two slot contents and reports which item
 * went in and which came out. The caller then updates the appearance pair from those items and
 * sends what the observers or the player need to see. SelectWeaponSlot changes only the active
 * slot and resends the weapon and its ammo.
 */
#include "game/world/equipment.h"

#include "data/static_tables.h"
#include "game/net/packet_writer.h"
#include "game/world/broadcast.h"
#include "game/world/entities.h"
#include "game/world/introductions.h"
#include "game/world/items.h"
#include "game/world/map_channel.h"
#include "game/world/player.h"
#include "game/world/world_protocol.h"

namespace {

constexpr std::uint32_t kItemHue = 0xFF808080u;
constexpr std::int32_t kWeaponInfoKey = 13;

// A slot value of 0 is not an item id, because EntityKind(0) is the actor kind. FindItem therefore
// returns null for an empty slot.
const item_t* ItemIn(mapChannelClient_t* client, std::uint64_t id) {
  return FindItem(&WorldOf(client)->entities, id);
}

// The appearance pair of a class's slot, or null for a slot outside 1 to
// 21, which names no pair.
appearancePair_t* PairOfClass(playerState_t* player, std::uint32_t classId) {
  const std::uint32_t slot = AppearanceSlotOfClass(classId);
  if (slot < 1 || slot > static_cast<std::uint32_t>(kAppearanceSlots)) return nullptr;
  // Slots are numbered from 1 while the array starts at 0, so slot 1 is appearance[0].
  return &player->appearance[slot - 1];
}

// The appearance pair of the class's slot shows `incoming`, or is cleared
// when only `outgoing` was there.
void UpdateAppearance(mapChannelClient_t* client, const item_t* incoming, const item_t* outgoing) {
  if (incoming != nullptr) {
    WearClass(client->player.get(), incoming->itemTemplate->classId);
  } else if (outgoing != nullptr) {
    // Only the class is cleared; the hue stays in the pair.
    if (appearancePair_t* pair = PairOfClass(client->player.get(), outgoing->itemTemplate->classId)) pair->classId = 0;
  }
}

struct exchange_t {
  const item_t* incoming;  // from the inventory into the other container
  const item_t* outgoing;  // from the other container back into the inventory
};

// Swaps inventory slot `a` with slot `index` of `container`. False, with
// nothing changed, when both are empty or the player's level is too low for
// the incoming item.
bool Exchange(mapChannelClient_t* client, std::int32_t a, std::int32_t container, std::uint64_t* slots,
              std::int32_t index, exchange_t* out) {
  // Slot values are item ids, and 0 means empty.
  const std::uint64_t n = client->inventory[a];
  const std::uint64_t o = slots[index];
  out->incoming = n != 0 ? ItemIn(client, n) : nullptr;
  out->outgoing = o != 0 ? ItemIn(client, o) : nullptr;
  if (out->incoming == nullptr && out->outgoing == nullptr) return false;
  // The level check runs before anything is taken, so a refused exchange leaves both slots as they
  // were.
  if (out->incoming != nullptr && out->incoming->itemTemplate->requiredLevel > client->player->actor->level) {
    return false;
  }
  // Both items are taken out before either is put back, so neither slot holds two items at once.
  // For example, inventory[3] holding X and equipment[5] empty: X is taken from slot 3 and put in
  // equipment slot 5, and inventory slot 3 stays empty.
  if (out->incoming != nullptr) TakeFromSlot(client, kContainerInventory, a);
  if (out->outgoing != nullptr) TakeFromSlot(client, container, index);
  if (out->outgoing != nullptr) PutInSlot(client, kContainerInventory, o, a);
  if (out->incoming != nullptr) PutInSlot(client, container, n, index);
  return true;
}

bool ValidSource(std::int32_t a, std::int32_t container) {
  // Only the inventory is accepted as the source, and slot `a` must be between 0 and kPageSlots
  // inclusive.
  return container == kContainerInventory && a >= 0 && a <= kPageSlots;
}

}  // namespace

bool WearClass(playerState_t* player, std::uint32_t classId) {
  appearancePair_t* pair = PairOfClass(player, classId);
  if (pair == nullptr) return false;
  const appearancePair_t worn{static_cast<std::int32_t>(classId), kItemHue};
  // Both fields are compared before the write, which always happens, so the result tells whether
  // anything differed.
  const bool changed = pair->classId != worn.classId || pair->hue != worn.hue;
  *pair = worn;
  return changed;
}

void Equip(mapChannelClient_t* client, std::int32_t a, std::int32_t container, std::int32_t e) {
  if (!ValidSource(a, container) || e < 0 || e >= kEquipmentSlots) return;
  exchange_t moved{};
  if (!Exchange(client, a, kContainerEquipment, client->equipment, e, &moved)) return;
  UpdateAppearance(client, moved.incoming, moved.outgoing);
  SendAppearance(client);
  // The derived stats are recomputed after the appearance is sent and before the stats go to the
  // observers.
  RecomputeDerived(client, false);
  SendStatsToObservers(client);
}

void SetWeaponSlot(mapChannelClient_t* client, std::int32_t a, std::int32_t container, std::int32_t w) {
  if (!ValidSource(a, container) || w < 0 || w >= kWeaponSlots) return;
  exchange_t moved{};
  if (!Exchange(client, a, kContainerWeapons, client->weaponSlots, w, &moved)) return;
  // A change to an inactive slot is only stored; the player and observers see nothing until that
  // slot is selected.
  if (w != client->activeWeaponSlot) return;
  SendWeaponInfo(client);
  UpdateAppearance(client, moved.incoming, moved.outgoing);
  SendAppearance(client);
}

void SelectWeaponSlot(mapChannelClient_t* client, std::int32_t w) {
  if (w < 0 || w >= kWeaponSlots) return;
  client->activeWeaponSlot = static_cast<std::int8_t>(w);
  packetWriter_t w574;
  StartBlock(&w574);
  BeginTuple(&w574);
  WriteInt(&w574, w);
  WriteTrue(&w574);
  EndTuple(&w574);
  // Tells the player the new slot number, followed by a true value.
  SendCall(client, ActorObject(client), kMethodWeaponSlotSelected, w574);
  SendWeaponInfo(client);
  const item_t* weapon = ItemIn(client, client->weaponSlots[w]);
  // An empty slot stops here, after the slot and weapon info were sent, so the appearance and ammo
  // are left unchanged.
  if (weapon == nullptr) return;
  UpdateAppearance(client, weapon, nullptr);
  SendAppearance(client);
  // The ammo count is sent as a call on the weapon item's own object number.
  SendCall(client, static_cast<std::uint32_t>(weapon->id), kMethodAmmo, IntArgs({weapon->ammo}));
}

void SendWeaponInfo(mapChannelClient_t* client) {
  const std::uint64_t weapon = client->weaponSlots[client->activeWeaponSlot];
  packetWriter_t w;
  StartBlock(&w);
  BeginTuple(&w);
  BeginList(&w);
  // With no weapon in the active slot, the list is sent empty.
  if (weapon != 0) {
    BeginTuple(&w);
    WriteInt(&w, kWeaponInfoKey);
    WriteInt(&w, static_cast<std::int32_t>(weapon));
    EndTuple(&w);
  }
  EndTuple(&w);
  EndTuple(&w);
  SendCall(client, ActorObject(client), kMethodWeaponInfo, w);
}
