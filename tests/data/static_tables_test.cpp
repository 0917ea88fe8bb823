/*
 * Checks the built-in tables that LoadStaticTables fills: the appearance-slot and creation
 * lookups, the item templates with their load values, the map records, and the hooks tests use to
 * add templates or apply a properties row. SetUp loads the tables before every test. A second load
 * keeps the same entries and addresses, so tests that share one process see a stable table.
 * Lookups return 0 or nullptr for a missing key.
 */
#include "data/static_tables.h"

#include <cstring>
#include <tuple>

#include <gtest/gtest.h>

#include "data/static_table_rows.h"

namespace {

class StaticTablesTest : public ::testing::Test {
 protected:
  void SetUp() override { LoadStaticTables(); }
};

// A creation choice is looked up by template id and gives a class, and that class in turn gives an
// appearance slot.
TEST_F(StaticTablesTest, TellingRowsOfTheLookups) {
  struct Case {
    const char* what;
    std::uint32_t (*lookup)(std::uint32_t);
    std::uint32_t key;
    std::uint32_t want;
  };
  const Case kCases[] = {
      {"slot of 629", AppearanceSlotOfClass, 629, 13},
      {"slot of 3662", AppearanceSlotOfClass, 3662, 2},
      {"slot of 3663", AppearanceSlotOfClass, 3663, 14},
      {"slot of 3667", AppearanceSlotOfClass, 3667, 17},
      {"slot of 6082, no pair", AppearanceSlotOfClass, 6082, 10000001},
      {"creation 36", CreationItemClass, 36, 3663},
      {"creation 39", CreationItemClass, 39, 3667},
      {"creation 42", CreationItemClass, 42, 3672},
      {"creation 122856", CreationItemClass, 122856, 10000070},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.want, c.lookup(c.key)) << c.what;

  // Creation: choice 36 is class 3663, which sits in appearance slot 14.
  EXPECT_EQ(14u, AppearanceSlotOfClass(CreationItemClass(36)));
}

// Every listed template, whether a creation choice or not, must hold the same load values apart
// from templateId and classId.
TEST_F(StaticTablesTest, TemplatesCarryTheLoadValues) {
  struct Case {
    std::uint32_t templateId;
    std::uint32_t classId;
  };
  const Case kCases[] = {{8, 1}, {10, 4}, {20000497, 20000089}, {36, 3663}, {39, 3667}, {42, 3672},
                         {122856, 10000070}};
  for (const Case& c : kCases) {
    const itemTemplate_t* t = FindItemTemplate(c.templateId);
    ASSERT_NE(nullptr, t) << c.templateId;
    EXPECT_EQ(c.templateId, t->templateId);
    EXPECT_EQ(c.classId, t->classId) << c.templateId;
    EXPECT_EQ(0, t->kind);
    EXPECT_EQ(100u, t->amounts[0]);
    EXPECT_EQ(100u, t->amounts[1]);
    EXPECT_EQ(5, t->category);
    EXPECT_EQ(0, t->requiredLevel);
    EXPECT_EQ(1, t->maxStack);
    EXPECT_EQ(0xFFFF, t->id34);
    EXPECT_EQ(0xFFFFFFFFu, t->idA);
    EXPECT_EQ(0xFFFF, t->idB);
    EXPECT_EQ(0u, t->flag18 | t->value2c | t->value14);
    EXPECT_EQ(0, t->clipSize | t->fireMode | t->fireAction | t->ammoPerShot | t->damageMin | t->damageMax |
                     t->ammoTemplate | t->armorRegen | t->armorValue);
    // Every creation choice is a template of the same class.
    if (CreationItemClass(c.templateId) != 0) {
      // For a template that is also a creation choice, such as 36, the creation table and the
      // template must agree on the class, here 3663.
      EXPECT_EQ(CreationItemClass(c.templateId), t->classId);
    }
  }
}

// Sizes and counts are taken before and after the lookups, so a lookup that created an entry for a
// missing key would fail here even if it returned 0.
TEST_F(StaticTablesTest, AbsentKeysFindNothingAndInsertNothing) {
  const std::size_t slots = appearanceSlotByClass.size();
  const std::size_t creations = creationItemClasses.size();
  const std::size_t templates = itemTemplates.size();

  EXPECT_EQ(0u, AppearanceSlotOfClass(1));
  EXPECT_EQ(0u, AppearanceSlotOfClass(0xFFFFFFFFu));
  EXPECT_EQ(0u, CreationItemClass(37));
  EXPECT_EQ(nullptr, FindItemTemplate(9));
  EXPECT_EQ(nullptr, FindItemTemplate(0));
  EXPECT_EQ(nullptr, FindMapInfo(1));

  EXPECT_EQ(slots, appearanceSlotByClass.size());
  EXPECT_EQ(creations, creationItemClasses.size());
  EXPECT_EQ(templates, itemTemplates.size());
  EXPECT_EQ(0u, appearanceSlotByClass.count(1));
  EXPECT_EQ(0u, itemTemplates.count(9));
}

TEST_F(StaticTablesTest, MapsStartWithCharacterSelection) {
  // The first record must be character selection, with map number and region 0, and the table must
  // hold at least one more record.
  ASSERT_GE(mapInfoCount, 2u);
  EXPECT_EQ(1115u, mapInfoTable[0].contextId);
  EXPECT_STREQ("characterselection", mapInfoTable[0].name);
  EXPECT_EQ(0u, mapInfoTable[0].mapNumber);
  EXPECT_EQ(0u, mapInfoTable[0].region);

  // New characters start on 1220, so it must have a record.
  const mapInfo_t* start = FindMapInfo(1220);
  ASSERT_NE(nullptr, start);
  EXPECT_EQ(1220u, start->contextId);
  // name is a fixed array, so a length below its size shows the text ends inside it.
  EXPECT_LT(std::strlen(start->name), sizeof(start->name));
  // FindMapInfo returns a pointer into mapInfoTable itself, here its first element.
  EXPECT_EQ(&mapInfoTable[0], FindMapInfo(1115));
}

// A pointer taken before the second load must equal the one found after it, and the template table
// must not grow.
TEST_F(StaticTablesTest, LoadingTwiceChangesNothing) {
  const itemTemplate_t* before = FindItemTemplate(8);
  const std::size_t templates = itemTemplates.size();
  const mapInfo_t* maps = mapInfoTable;
  LoadStaticTables();
  EXPECT_EQ(before, FindItemTemplate(8));
  EXPECT_EQ(templates, itemTemplates.size());
  EXPECT_EQ(maps, mapInfoTable);
}

TEST_F(StaticTablesTest, TestsCanAddTemplates) {
  // AddItemTemplateForTest returns a writable template that starts from the load values, and
  // changes made through it are what FindItemTemplate returns later.
  itemTemplate_t* weapon = AddItemTemplateForTest(900001, 77001);
  ASSERT_NE(nullptr, weapon);
  EXPECT_EQ(1, weapon->maxStack);  // starts from the load values
  EXPECT_EQ(5, weapon->category);
  weapon->kind = 1;
  weapon->clipSize = 30;
  weapon->damageMin = 10;
  weapon->damageMax = 10;

  const itemTemplate_t* found = FindItemTemplate(900001);
  ASSERT_EQ(weapon, found);
  EXPECT_EQ(77001u, found->classId);
  EXPECT_EQ(1, found->kind);
  EXPECT_EQ(30, found->clipSize);

  // A shipped template stays where it was while more are added.
  const itemTemplate_t* eight = FindItemTemplate(8);
  // Adding 300 more templates checks that existing templates, shipped or added, keep their
  // addresses and values as the table grows.
  for (std::uint32_t id = 900100; id < 900400; ++id) AddItemTemplateForTest(id, 1);
  EXPECT_EQ(eight, FindItemTemplate(8));
  EXPECT_EQ(30, FindItemTemplate(900001)->clipSize);

  // Adding an existing id resets it to the load values, at the same address.
  EXPECT_EQ(weapon, AddItemTemplateForTest(900001, 77002));
  // kind goes back to its load value of 0, which drops the 1 set above.
  EXPECT_EQ(0, FindItemTemplate(900001)->kind);
  EXPECT_EQ(77002u, FindItemTemplate(900001)->classId);
}

// Every field of a template, padding left out.
auto Fields(const itemTemplate_t& t) {
  // A tuple of every named field lets EXPECT_EQ compare two templates whole; comparing raw bytes
  // would also compare padding, whose contents are not defined.
  return std::make_tuple(t.classId, t.templateId, t.kind, t.amounts[0], t.amounts[1], t.value14, t.flag18, t.small1a,
                         t.small1c, t.small1e, t.category, t.requiredLevel, t.value28, t.value2c, t.maxStack, t.id34,
                         t.idA, t.idB, t.armorRegen, t.armorValue, t.clipSize, t.w1, t.fireMode, t.fireAction, t.w2,
                         t.w3, t.w4, t.ammoPerShot, t.damageMin, t.damageMax, t.ammoTemplate, t.w5, t.w6, t.w7, t.w8,
                         t.w9, t.w10, t.w11, t.w12, t.w13, t.w14, t.w15);
}

// A properties row sets exactly the fields it names; everything else of the
// template keeps its load value. No built-in row: the shipped list is empty.
TEST_F(StaticTablesTest, APropertiesRowSetsExactlyItsFields) {
  // With no shipped rows, the template below is changed only by the row applied here.
  EXPECT_EQ(0u, ItemPropertyCount());
  itemTemplate_t* t = AddItemTemplateForTest(900500, 4242);
  // This copy is taken before the row is applied, and only the fields set below may differ from it
  // afterwards.
  itemTemplate_t want = *t;
  // The row's fields in order: template id, kind, category, required level, max stack, armour
  // regen, armour value, clip size, fire mode, fire action, ammo per shot, damage min, damage max
  // and ammo template, matching the assignments below.
  const itemPropertyRow_t row{900500, 1, 3, 7, 250, 4, 60, 30, 1, 133, -2, 5, 9, 20000497};
  SetItemProperties(t, row);
  want.kind = 1;
  want.category = 3;
  want.requiredLevel = 7;
  want.maxStack = 250;
  want.armorRegen = 4;
  want.armorValue = 60;
  want.clipSize = 30;
  want.fireMode = 1;
  want.fireAction = 133;
  want.ammoPerShot = -2;
  want.damageMin = 5;
  want.damageMax = 9;
  want.ammoTemplate = 20000497;
  EXPECT_EQ(Fields(want), Fields(*t));
  // The template's neighbours are untouched.
  EXPECT_EQ(0, FindItemTemplate(8)->kind);
  EXPECT_EQ(1, FindItemTemplate(8)->maxStack);
}

}  // namespace
