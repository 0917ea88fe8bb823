// Items (entity kind 2): made from the static item templates and held in a
// player's containers (inventory, equipment, weapon slots), which store item
// ids. The entity registry owns every item from its creation until it is
// used up, merged away or its holder leaves the world. World thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct itemTemplate_t;
struct mapChannelClient_t;
struct mapChannelList_t;

// Container types as the client numbers them.
inline constexpr std::int32_t kContainerInventory = 1;
inline constexpr std::int32_t kContainerEquipment = 8;
inline constexpr std::int32_t kContainerWeapons = 9;

// Where each container's slots start in an item's slot number.
inline constexpr std::int32_t kInventoryBase = 0;
inline constexpr std::int32_t kEquipmentBase = 250;
inline constexpr std::int32_t kWeaponSlotBase = 267;
inline constexpr std::int32_t kPageSlots = 50;

inline constexpr std::uint8_t kTemplateKindWeapon = 1;
inline constexpr std::uint8_t kTemplateKindArmor = 2;

// Items a client may have made that found no place (a full page); beyond
// this, such an item is freed at once, since nothing can place it later.
inline constexpr std::size_t kMaxUnplacedItems = 256;

// One of a client's containers: its slots (item ids, 0 for empty), how many
// there are, and the slot number of its first slot in an item's `slot`.
struct containerSlots_t {
  std::uint64_t* slots = nullptr;  // null: the client has no such container
  std::int32_t size = 0;
  std::int32_t base = 0;
};

// The client's container of type `container` (kContainer...).
containerSlots_t ContainerOf(mapChannelClient_t* client, std::int32_t container);

struct item_t {
  std::uint64_t id = 0;
  std::uint64_t owner = 0;  // actor id of the holder, 0 until placed
  std::int32_t slot = 0;    // inventory 0-249, equipment 250-266, weapon slots 267-271
  const itemTemplate_t* itemTemplate = nullptr;
  std::int32_t count = 0;
  std::int32_t ammo = 0;
};

// A new registered item of `count` from template `templateId`; null when no
// template has that id or the count is not positive.
item_t* CreateItem(mapChannelList_t* world, std::uint32_t templateId, std::int32_t count);
// Stacks the item onto the stacks of its template below their maximum on its
// page, then puts what is left into the page's first empty slot. An item
// merged away entirely is freed; one that finds no slot stays unplaced.
void AddToInventory(mapChannelClient_t* client, item_t* item);
// 9 / 85: the item goes into slot `index` of the container. An unknown item,
// container or index changes nothing.
void PutInSlot(mapChannelClient_t* client, std::int32_t container, std::uint64_t itemId, std::int32_t index);
// 9 / 88 when the slot held an item; the slot is emptied either way.
void TakeFromSlot(mapChannelClient_t* client, std::int32_t container, std::int32_t index);
// Takes `n` from a stack the player holds; a stack used up leaves its slot
// (5 / 56) and is freed.
void ConsumeFromStack(mapChannelClient_t* client, item_t* item, std::int32_t n);
// Frees the items of a client that leaves the world: its containers' and the
// unplaced ones it made.
void ReleaseClientItems(mapChannelClient_t* client);

// 12 / 579: what the client shows of template `templateId`; nothing for an
// unknown id.
void DescribeTemplate(mapChannelClient_t* client, std::uint32_t templateId);
// Method 127: the item with id `id` the player holds is used up whole. An
// id of 0 or one that names no item changes nothing.
void DiscardItem(mapChannelClient_t* client, std::int32_t id);
// Method 498: the item in inventory slot `from` moves to `to`, whatever was
// there going to `from`. Slots outside 0..249, equal slots or an empty
// `from` change nothing.
void MoveInInventory(mapChannelClient_t* client, std::int32_t from, std::int32_t to);
