// The compiled-in table lists, generated at build time from the .csv files
// of data/ (see data/README.md). Only static_tables.cpp reads them.
#pragma once

#include <cstddef>
#include <cstdint>

struct tablePair_t {
  std::uint32_t key;
  std::uint32_t value;
};

struct mapRow_t {
  std::uint32_t contextId;
  const char* name;  // at most 63 characters
  std::uint32_t mapNumber;
  std::uint32_t region;
};

// The item and weapon properties of one template (the item properties
// list); checked when the list is read: the template and a non-zero
// ammunition template are known, kind 0-255, category 1-5, maximum stack
// 1-1000000, ammunition per shot -128..127, damage min <= max.
struct itemPropertyRow_t {
  std::uint32_t templateId;
  std::int32_t kind;
  std::int32_t category;
  std::int32_t requiredLevel;
  std::int32_t maxStack;
  std::int32_t armorRegen;
  std::int32_t armor;
  std::int32_t clipSize;
  std::int32_t fireMode;
  std::int32_t fireAction;
  std::int32_t ammoPerShot;
  std::int32_t damageMin;
  std::int32_t damageMax;
  std::uint32_t ammoTemplate;  // 0: none
};

// Each array holds at least one element; only the first ...Count are rows.
extern const tablePair_t kAppearanceSlotRows[];   // class id -> slot
extern const std::size_t kAppearanceSlotRowsCount;
extern const tablePair_t kCreationItemRows[];     // template id -> class id
extern const std::size_t kCreationItemRowsCount;
extern const tablePair_t kItemTemplateRows[];     // template id -> class id
extern const std::size_t kItemTemplateRowsCount;
extern const mapRow_t kMapRows[];
extern const std::size_t kMapRowsCount;
extern const itemPropertyRow_t kItemPropertyRows[];
extern const std::size_t kItemPropertyRowsCount;
