// Items (entity kind 2): made from the static item templates and held in a
// player's containers (inventory, equipment, weapon slots), which store item
// ids. World thread only.
#pragma once

#include <cstdint>

struct itemTemplate_t;

// Container types as the client numbers them.
inline constexpr std::int32_t kContainerInventory = 1;
inline constexpr std::int32_t kContainerEquipment = 8;
inline constexpr std::int32_t kContainerWeapons = 9;

inline constexpr std::uint8_t kTemplateKindWeapon = 1;
inline constexpr std::uint8_t kTemplateKindArmor = 2;

// Allocated with new and registered under its id.
struct item_t {
  std::uint64_t id = 0;
  std::uint64_t owner = 0;  // actor id of the holder, 0 until placed
  std::int32_t slot = 0;    // inventory 0-249, equipment 250-266, weapon slots 267-271
  const itemTemplate_t* itemTemplate = nullptr;
  std::int32_t count = 0;
  std::int32_t ammo = 0;
};
