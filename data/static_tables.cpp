/*
 * Builds the process-wide lookup tables once and answers lookups on them. Load fills the two pair
 * maps, the template map and the map records from the client's lists where present and from the
 * compiled-in rows otherwise. It then lays item properties over templates that already exist, so
 * templates must be loaded first. Templates live in a deque and map records in a vector, both
 * function-local statics, and the public globals point into them. Lookups use find, so a missing
 * key yields 0 or null and never adds an entry.
 */
#include "data/static_tables.h"

#include <deque>
#include <mutex>
#include <vector>

#include "data/static_table_rows.h"
#include "data/table_lists.h"

std::unordered_map<std::uint32_t, std::uint32_t> appearanceSlotByClass;
std::unordered_map<std::uint32_t, std::uint32_t> creationItemClasses;
std::unordered_map<std::uint32_t, itemTemplate_t*> itemTemplates;
mapInfo_t* mapInfoTable = nullptr;
std::uint32_t mapInfoCount = 0;

namespace {

// Counts property rows that found their template during Load; a row whose template is absent is
// skipped and not counted.
std::size_t propertiesApplied = 0;

// Templates live here for the whole process; a deque never moves its
// elements, so the pointers in itemTemplates stay valid as tests add more.
std::deque<itemTemplate_t>& TemplateStorage() {
  static std::deque<itemTemplate_t> storage;
  return storage;
}

// Backs mapInfoTable; Load reassigns it whole, so mapInfoTable is taken from data() again
// afterwards.
std::vector<mapInfo_t>& MapStorage() {
  static std::vector<mapInfo_t> storage;
  return storage;
}

// Overwrites every field, properties included, with the load values, so a reused template ends up
// the same as a new one.
void SetLoadValues(itemTemplate_t* t, std::uint32_t templateId, std::uint32_t classId) {
  *t = itemTemplate_t{};
  t->classId = classId;
  t->templateId = templateId;
  t->amounts[0] = 100;
  t->amounts[1] = 100;
  t->category = 5;
  t->maxStack = 1;
  t->id34 = 0xFFFF;
  t->idA = 0xFFFFFFFFu;
  t->idB = 0xFFFF;
}

itemTemplate_t* PutTemplate(std::uint32_t templateId, std::uint32_t classId) {
  // Taking a reference through operator[] inserts a null slot for a new id; the null check then
  // decides whether a deque element is needed, while an existing id keeps its storage and is only
  // reset.
  itemTemplate_t*& slot = itemTemplates[templateId];
  if (slot == nullptr) {
    TemplateStorage().emplace_back();
    slot = &TemplateStorage().back();
  }
  SetLoadValues(slot, templateId, classId);
  return slot;
}

void PutPairs(std::unordered_map<std::uint32_t, std::uint32_t>* table, const tablePair_t* rows, std::size_t count) {
  // operator[] means a key repeated in the rows keeps its last value.
  table->reserve(count);
  for (std::size_t i = 0; i < count; ++i) (*table)[rows[i].key] = rows[i].value;
}

void PutMap(mapInfo_t* map, std::uint32_t contextId, const char* name, std::uint32_t mapNumber,
            std::uint32_t region) {
  map->contextId = contextId;
  // The lists admit names of at most 63 characters; cut all the same.
  for (std::size_t n = 0; n + 1 < sizeof(map->name) && name[n] != '\0'; ++n) map->name[n] = name[n];
  map->mapNumber = mapNumber;
  map->region = region;
}

void Load(const tableLists_t* lists) {
  // With null lists every has-flag of this default value is false, so each table takes the
  // compiled-in rows.
  const tableLists_t none;
  const tableLists_t& l = lists != nullptr ? *lists : none;
  if (l.hasAppearance) {
    PutPairs(&appearanceSlotByClass, l.appearance.data(), l.appearance.size());
  } else {
    PutPairs(&appearanceSlotByClass, kAppearanceSlotRows, kAppearanceSlotRowsCount);
  }
  if (l.hasCreation) {
    PutPairs(&creationItemClasses, l.creation.data(), l.creation.size());
  } else {
    PutPairs(&creationItemClasses, kCreationItemRows, kCreationItemRowsCount);
  }
  if (l.hasTemplates) {
    for (const tablePair_t& row : l.templates) PutTemplate(row.key, row.value);
  } else {
    for (std::size_t i = 0; i < kItemTemplateRowsCount; ++i) {
      PutTemplate(kItemTemplateRows[i].key, kItemTemplateRows[i].value);
    }
  }

  // Properties go onto templates loaded above; a built-in row for a
  // template the folder's list lacks is left out.
  const itemPropertyRow_t* properties = l.hasProperties ? l.properties.data() : kItemPropertyRows;
  const std::size_t propertyCount = l.hasProperties ? l.properties.size() : kItemPropertyRowsCount;
  // Example: a row for template 7 when the templates list has no 7 is skipped.
  for (std::size_t i = 0; i < propertyCount; ++i) {
    auto it = itemTemplates.find(properties[i].templateId);
    if (it == itemTemplates.end()) continue;
    SetItemProperties(it->second, properties[i]);
    ++propertiesApplied;
  }

  std::vector<mapInfo_t>& maps = MapStorage();
  if (l.hasMaps) {
    maps.assign(l.maps.size(), mapInfo_t{});
    for (std::size_t i = 0; i < l.maps.size(); ++i) {
      const tableMapRow_t& row = l.maps[i];
      PutMap(&maps[i], row.contextId, row.name.c_str(), row.mapNumber, row.region);
    }
  } else {
    maps.assign(kMapRowsCount, mapInfo_t{});
    for (std::size_t i = 0; i < kMapRowsCount; ++i) {
      PutMap(&maps[i], kMapRows[i].contextId, kMapRows[i].name, kMapRows[i].mapNumber, kMapRows[i].region);
    }
  }
  // Set only after the vector is filled, since assign may move its storage and change data().
  mapInfoTable = maps.data();
  mapInfoCount = static_cast<std::uint32_t>(maps.size());
}

}  // namespace

void LoadStaticTables(const tableLists_t* lists) {
  static std::once_flag once;
  // call_once runs Load for the first caller only; lists passed on any later call are ignored.
  std::call_once(once, Load, lists);
}

std::uint32_t AppearanceSlotOfClass(std::uint32_t classId) {
  auto it = appearanceSlotByClass.find(classId);
  return it == appearanceSlotByClass.end() ? 0 : it->second;
}

std::uint32_t CreationItemClass(std::uint32_t templateId) {
  auto it = creationItemClasses.find(templateId);
  return it == creationItemClasses.end() ? 0 : it->second;
}

const itemTemplate_t* FindItemTemplate(std::uint32_t templateId) {
  auto it = itemTemplates.find(templateId);
  return it == itemTemplates.end() ? nullptr : it->second;
}

const mapInfo_t* FindMapInfo(std::uint32_t contextId) {
  // Returns the first matching record in list order.
  for (std::uint32_t i = 0; i < mapInfoCount; ++i) {
    if (mapInfoTable[i].contextId == contextId) return &mapInfoTable[i];
  }
  return nullptr;
}

void SetItemProperties(itemTemplate_t* t, const itemPropertyRow_t& row) {
  // The narrowing casts keep the value for folder rows because ParsePropertyList bounds kind to
  // 0-255, category to 1-5, ammo_per_shot to -128..127 and ammo_template to 0..INT32_MAX.
  t->kind = static_cast<std::uint8_t>(row.kind);
  t->category = static_cast<std::uint8_t>(row.category);
  t->requiredLevel = row.requiredLevel;
  t->maxStack = row.maxStack;
  t->armorRegen = row.armorRegen;
  t->armorValue = row.armor;
  t->clipSize = row.clipSize;
  t->fireMode = row.fireMode;
  t->fireAction = row.fireAction;
  t->ammoPerShot = static_cast<std::int8_t>(row.ammoPerShot);
  t->damageMin = row.damageMin;
  t->damageMax = row.damageMax;
  t->ammoTemplate = static_cast<std::int32_t>(row.ammoTemplate);
}

std::size_t ItemPropertyCount() { return propertiesApplied; }

itemTemplate_t* AddItemTemplateForTest(std::uint32_t templateId, std::uint32_t classId) {
  return PutTemplate(templateId, classId);
}

// Only the map entry goes; the deque element stays allocated, and adding the id again creates a
// fresh element.
void RemoveItemTemplateForTest(std::uint32_t templateId) { itemTemplates.erase(templateId); }
