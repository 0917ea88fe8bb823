// Arms mode (--arms): two sessions go straight to the game port, enter the
// world side by side and try the weapon, ammunition and armor that the item
// properties list of the game folder gives (tables/item_properties.csv):
// stacking the ammunition on the second page, setting and selecting the
// weapon, reloading, auto-fire and single shots at the other player, and the
// armor that takes the damage before health. One report line per step.
#pragma once

#include <cstdint>

#include "tools/headless/options.h"
#include "tools/headless/reporter.h"

namespace ms::headless {

// The templates and values arms mode expects in the lists of the game folder
// (item_templates.csv and item_properties.csv), written out in data/README.md.
inline constexpr std::uint32_t kArmsWeapon = 900700;    // kind 1, category 1
inline constexpr std::uint32_t kArmsAmmo = 900701;      // category 2, stacks of 50
inline constexpr std::uint32_t kArmsArmor = 900702;     // kind 2, category 1
inline constexpr std::int32_t kArmsClip = 10;           // one round a shot
inline constexpr std::int32_t kArmsDamageMin = 5;
inline constexpr std::int32_t kArmsDamageMax = 9;
inline constexpr std::int32_t kArmsAmmoStack = 50;
inline constexpr std::int32_t kArmsArmorValue = 12;     // no regeneration

bool RunArms(const Options& options, Reporter* reporter);

}  // namespace ms::headless
