#include "data/static_tables.h"

#include <cstring>

#include <gtest/gtest.h>

namespace {

class StaticTablesTest : public ::testing::Test {
 protected:
  void SetUp() override { LoadStaticTables(); }
};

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
      EXPECT_EQ(CreationItemClass(c.templateId), t->classId);
    }
  }
}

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
  ASSERT_GE(mapInfoCount, 2u);
  EXPECT_EQ(1115u, mapInfoTable[0].contextId);
  EXPECT_STREQ("characterselection", mapInfoTable[0].name);
  EXPECT_EQ(0u, mapInfoTable[0].mapNumber);
  EXPECT_EQ(0u, mapInfoTable[0].region);

  // New characters start on 1220, so it must have a record.
  const mapInfo_t* start = FindMapInfo(1220);
  ASSERT_NE(nullptr, start);
  EXPECT_EQ(1220u, start->contextId);
  EXPECT_LT(std::strlen(start->name), sizeof(start->name));
  EXPECT_EQ(&mapInfoTable[0], FindMapInfo(1115));
}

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
  for (std::uint32_t id = 900100; id < 900400; ++id) AddItemTemplateForTest(id, 1);
  EXPECT_EQ(eight, FindItemTemplate(8));
  EXPECT_EQ(30, FindItemTemplate(900001)->clipSize);

  // Adding an existing id resets it to the load values, at the same address.
  EXPECT_EQ(weapon, AddItemTemplateForTest(900001, 77002));
  EXPECT_EQ(0, FindItemTemplate(900001)->kind);
  EXPECT_EQ(77002u, FindItemTemplate(900001)->classId);
}

}  // namespace
