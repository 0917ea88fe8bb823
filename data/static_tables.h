// The static game tables: the appearance slot of an item class, the item
// templates that character creation accepts, the item templates and the map
// records. They are compiled in from the lists under data/ (see
// data/README.md); lists of the client's own, read at start from the game
// folder's tables/ (table_lists.h), replace the built-in ones.
//
// LoadStaticTables builds them once, on the main thread, before any game
// thread starts; afterwards they never change, so any thread reads them
// without a lock. Lookups only find: an absent key is never inserted.
#pragma once

#include <cstdint>
#include <unordered_map>

// One item template. The hexadecimal suffixes in names such as flag18 and
// value2c are the fields' byte offsets in the client's record. Load values
// are noted; the item and weapon properties after idB are all 0 at load.
struct itemTemplate_t {
  std::uint32_t classId = 0;
  std::uint32_t templateId = 0;
  std::uint8_t kind = 0;            // 1 weapon, 2 armor, else neither; 0 at load
  std::uint32_t amounts[2] = {};    // 100 and 100 at load; the world shows the second
  std::uint32_t value14 = 0;
  std::uint16_t flag18 = 0;         // the world reads its low byte
  std::uint16_t small1a = 0;
  std::uint16_t small1c = 0;
  std::uint16_t small1e = 0;
  std::uint8_t category = 0;        // inventory page 1-5; 5 at load
  std::int32_t requiredLevel = 0;
  std::uint32_t value28 = 0;
  std::uint32_t value2c = 0;
  std::int32_t maxStack = 0;        // 1 at load
  std::uint16_t id34 = 0;           // 0xFFFF (none) at load
  std::uint32_t idA = 0;            // all bits set (none) at load
  std::uint16_t idB = 0;            // 0xFFFF (none) at load; the world reads it signed

  // Item and weapon properties, in the client's order.
  std::int32_t armorRegen = 0;
  std::int32_t armorValue = 0;
  std::int32_t clipSize = 0;
  std::int32_t w1 = 0;
  std::int32_t fireMode = 0;        // a weapon shoots with fireMode 1 and fireAction 133
  std::int32_t fireAction = 0;
  std::uint8_t w2 = 0;
  std::int32_t w3 = 0;
  std::uint8_t w4 = 0;
  std::int8_t ammoPerShot = 0;
  std::int32_t damageMin = 0;
  std::int32_t damageMax = 0;
  std::int32_t ammoTemplate = 0;    // template id of the ammunition taken
  std::uint8_t w5 = 0;
  std::int32_t w6 = 0;
  std::int32_t w7 = 0;
  std::int32_t w8 = 0;
  std::int32_t w9 = 0;
  std::int32_t w10 = 0;
  std::uint8_t w11 = 0;
  std::int32_t w12 = 0;
  std::int32_t w13 = 0;
  std::uint8_t w14 = 0;
  std::uint8_t w15 = 0;
};

// One static map record.
struct mapInfo_t {
  std::uint32_t contextId = 0;   // the map's id in the game protocol
  char name[64] = {};            // the client's identifier of the map, NUL-terminated
  std::uint32_t mapNumber = 0;   // sent with the context id when a character enters
  std::uint32_t region = 0;      // sent to the player on entering the world
};

// class id -> appearance slot (1-21 names an appearance pair; other values,
// such as 10000001, name none).
extern std::unordered_map<std::uint32_t, std::uint32_t> appearanceSlotByClass;
// template id of a creation choice -> its item class id.
extern std::unordered_map<std::uint32_t, std::uint32_t> creationItemClasses;
// template id -> template; templates are never freed.
extern std::unordered_map<std::uint32_t, itemTemplate_t*> itemTemplates;
// The map records in list order; the first is "characterselection".
extern mapInfo_t* mapInfoTable;
extern std::uint32_t mapInfoCount;

struct tableLists_t;
// Builds the four tables: each list present in `lists` replaces the
// compiled-in one; null keeps them all. Main thread, before the game threads
// start. A second call does nothing.
void LoadStaticTables(const tableLists_t* lists = nullptr);

// The appearance slot of `classId`, 0 when the class is not in the table.
std::uint32_t AppearanceSlotOfClass(std::uint32_t classId);
// The item class of creation choice `templateId`, 0 when it is none.
std::uint32_t CreationItemClass(std::uint32_t templateId);
// The template `templateId`, or null.
const itemTemplate_t* FindItemTemplate(std::uint32_t templateId);
// The map record whose context id is `contextId` (a linear search), or null.
const mapInfo_t* FindMapInfo(std::uint32_t contextId);

struct itemPropertyRow_t;
// Sets the properties a row of the item properties list gives (kind,
// category, required level, maximum stack, armor and weapon values); the
// template's other fields keep their values.
void SetItemProperties(itemTemplate_t* t, const itemPropertyRow_t& row);
// How many templates carry properties from the item properties list.
std::size_t ItemPropertyCount();

// Test seam: adds template `templateId` of class `classId` with the load
// values (or resets an existing one to them) and returns it for the test to
// set its properties. Only while no game thread reads the tables.
itemTemplate_t* AddItemTemplateForTest(std::uint32_t templateId, std::uint32_t classId);
// Test seam: takes template `templateId` out of the table again, so that a
// later test in the same process finds only the loaded ones. Only while no
// game thread reads the tables and nothing refers to the template.
void RemoveItemTemplateForTest(std::uint32_t templateId);
