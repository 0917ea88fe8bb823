#include "data/table_lists.h"

#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

TEST(TableListsTest, WellFormedListsParseWithCommentsLineEndsAndReplacedKeys) {
  std::vector<tablePair_t> pairs;
  std::string problem;
  // The text opens with a UTF-8 byte-order mark and uses CRLF line ends, a '#' comment and a blank
  // line, none of which may yield a row. Leading zeros, as in 0007, and the largest 32-bit value
  // are both accepted.
  ASSERT_TRUE(ParsePairList("\xEF\xBB\xBFtemplate_id,class_id\r\n# comment\r\n\r\n8,1\r\n4294967295,0007\n",
                            "template_id,class_id", "t.csv", &pairs, &problem))
      << problem;
  ASSERT_EQ(2u, pairs.size());
  EXPECT_EQ(8u, pairs[0].key);
  EXPECT_EQ(1u, pairs[0].value);
  EXPECT_EQ(4294967295u, pairs[1].key);
  EXPECT_EQ(7u, pairs[1].value);

  std::vector<tableMapRow_t> maps;
  ASSERT_TRUE(ParseMapList("context_id,name,map_number,region\n1115,characterselection,0,0\n1220,old,1,2\n"
                           "1220,New Wilds-2.b,65535,255",
                           "m.csv", &maps, &problem))
      << problem;
  // The later 1220 row takes the place of the earlier one, so maps[1] holds it and the count stays
  // at two. The top values 65535 and 255 and a name with a space, '.' and '-' are accepted.
  ASSERT_EQ(2u, maps.size()) << "a later row with an earlier context id replaces it";
  EXPECT_EQ("New Wilds-2.b", maps[1].name);
  EXPECT_EQ(65535u, maps[1].mapNumber);
  EXPECT_EQ(255u, maps[1].region);
}

TEST(TableListsTest, AMalformedLineNamesTheFileAndTheLine) {
  const std::string head = "context_id,name,map_number,region\n1115,characterselection,0,0\n";
  struct Case {
    const char* what;
    std::string text;
    const char* want;
  };
  // An empty file, or one that holds no map, has no line to name, so the message gives only the
  // file. Map numbers stop at 65535, regions at 255, names at 63 characters, and the first map
  // must be the character-selection row. A number too long for any integer is still reported as
  // too large, with its digits shortened in the message.
  const Case kCases[] = {
      {"empty file", "", "m.csv: the first line must be 'context_id,name,map_number,region'"},
      {"wrong header", "id,name\n", "m.csv, line 1: the first line must be 'context_id,name,map_number,region'"},
      {"too few fields", head + "1220,x,1\n", "m.csv, line 3: expected 4 comma-separated fields"},
      {"too many fields", head + "1220,x,1,0,9\n", "m.csv, line 3: expected 4 comma-separated fields"},
      {"letters in a number", head + "12a0,x,1,0\n", "m.csv, line 3: '12a0' is not an unsigned decimal number"},
      {"negative", head + "1220,x,-1,0\n", "m.csv, line 3: '-1' is not an unsigned decimal number"},
      {"empty number", head + ",x,1,0\n", "m.csv, line 3: '' is not an unsigned decimal number"},
      {"past u32", head + "4294967296,x,1,0\n", "m.csv, line 3: 4294967296 is larger than 4294967295"},
      {"huge", head + "99999999999999999999999,x,1,0\n",
       "m.csv, line 3: 99999999999999999999 is larger than 4294967295"},
      {"map number", head + "1220,x,65536,0\n", "m.csv, line 3: 65536 is larger than 65535"},
      {"region", head + "1220,x,1,256\n", "m.csv, line 3: 256 is larger than 255"},
      {"name character", head + "1220,caf\xC3\xA9,1,0\n",
       "m.csv, line 3: a map name is letters, digits, '_', '.', '-' and spaces"},
      {"empty name", head + "1220,,1,0\n", "m.csv, line 3: a map name is letters, digits, '_', '.', '-' and spaces"},
      {"long name", head + "1220," + std::string(64, 'n') + ",1,0\n",
       "m.csv, line 3: the map name is longer than 63 characters"},
      {"quote", head + "1220,\"x\",1,0\n", "m.csv, line 3: quotes, backslashes and '|' are not allowed"},
      {"backslash", head + "1220,a\\b,1,0\n", "m.csv, line 3: quotes, backslashes and '|' are not allowed"},
      {"first map", "context_id,name,map_number,region\n1220,x,1,0\n",
       "m.csv, line 2: the first map must be 1115,characterselection,0,0"},
      {"no map", "context_id,name,map_number,region\n# none\n", "m.csv: holds no map"},
  };
  for (const Case& c : kCases) {
    std::vector<tableMapRow_t> maps;
    std::string problem;
    EXPECT_FALSE(ParseMapList(c.text, "m.csv", &maps, &problem)) << c.what;
    // The whole message is compared, so any change of wording fails the test.
    EXPECT_EQ(c.want, problem) << c.what;
  }

  std::vector<tablePair_t> pairs;
  std::string problem;
  EXPECT_FALSE(ParsePairList("class_id,slot\n629,13\n\n629\n", "class_id,slot", "a.csv", &pairs, &problem));
  EXPECT_EQ("a.csv, line 4: expected 2 comma-separated fields", problem);
}

TEST(TableListsTest, TheMapListIsBounded) {
  std::string text = "context_id,name,map_number,region\n1115,characterselection,0,0\n";
  // Rows 2001 upward bring the list to exactly kMaxMapRows maps, counting the required first one,
  // which is the most that is accepted.
  for (std::size_t i = 1; i < kMaxMapRows; ++i) text += std::to_string(2000 + i) + ",m,1,0\n";
  std::vector<tableMapRow_t> maps;
  std::string problem;
  ASSERT_TRUE(ParseMapList(text, "m.csv", &maps, &problem)) << problem;
  EXPECT_EQ(kMaxMapRows, maps.size());
  text += "99999,one_too_many,1,0\n";
  EXPECT_FALSE(ParseMapList(text, "m.csv", &maps, &problem));
  EXPECT_EQ("m.csv, line " + std::to_string(kMaxMapRows + 2) + ": more than " + std::to_string(kMaxMapRows) + " maps",
            problem);
}

// The item properties list: each good row is taken whole, a later row for a
// template replaces the earlier; any bad row names the file, the line and
// the reason, and the list is refused.
TEST(TableListsTest, ItemPropertyRowsAreCheckedAgainstTheirRangesAndTheTemplates) {
  const std::string head = std::string(kPropertyListHeader) + "\n";
  // known decides which template ids exist: here only 10, 11 and 4000000000.
  const auto known = [](std::uint32_t id) { return id == 10 || id == 11 || id == 4000000000u; };
  std::vector<itemPropertyRow_t> rows;
  std::string problem;
  // Template 11 appears twice, and the second row, whose max_stack of 1000000 is the top of its
  // range, replaces the first in its position. The rows with an ammo template of 0 pass even
  // though 0 is not a known id, while the weapon's ammo template 11 is known.
  ASSERT_TRUE(ParsePropertyList(head + "# a weapon and its ammunition\n10,1,3,4,1,0,0,30,1,133,-1,5,9,11\n"
                                       "11,0,2,0,500,0,0,0,0,0,0,0,0,0\n4000000000,2,4,0,1,7,250,0,0,0,0,0,0,0\n"
                                       "11,0,2,0,1000000,0,0,0,0,0,0,0,0,0\n",
                                "p.csv", known, &rows, &problem))
      << problem;
  ASSERT_EQ(3u, rows.size()) << "the second row for 11 replaced the first";
  const itemPropertyRow_t weapon{10, 1, 3, 4, 1, 0, 0, 30, 1, 133, -1, 5, 9, 11};
  EXPECT_EQ(0, std::memcmp(&weapon, &rows[0], sizeof(weapon)));
  EXPECT_EQ(11u, rows[1].templateId);
  EXPECT_EQ(1000000, rows[1].maxStack);
  EXPECT_EQ(4000000000u, rows[2].templateId);
  EXPECT_EQ(250, rows[2].armor);
  EXPECT_EQ(7, rows[2].armorRegen);

  struct Case {
    const char* row;
    const char* want;
  };
  const Case kCases[] = {
      {"12,1,3,0,1,0,0,30,1,133,1,5,9,0", "p.csv, line 2: template 12 is not in the item templates list"},
      {"10,1,3,0,1,0,0,30,1,133,1,5,9,12", "p.csv, line 2: ammo_template 12 is not in the item templates list"},
      {"10,1,0,0,1,0,0,30,1,133,1,5,9,0", "p.csv, line 2: category must be 1 to 5"},
      {"10,1,6,0,1,0,0,30,1,133,1,5,9,0", "p.csv, line 2: category must be 1 to 5"},
      {"10,256,3,0,1,0,0,30,1,133,1,5,9,0", "p.csv, line 2: kind must be 0 to 255"},
      {"10,1,3,0,0,0,0,30,1,133,1,5,9,0", "p.csv, line 2: max_stack must be 1 to 1000000"},
      {"10,1,3,0,1000001,0,0,30,1,133,1,5,9,0", "p.csv, line 2: max_stack must be 1 to 1000000"},
      {"10,1,3,0,1,0,0,30,1,133,128,5,9,0", "p.csv, line 2: ammo_per_shot must be -128 to 127"},
      {"10,1,3,0,1,0,0,30,1,133,-129,5,9,0", "p.csv, line 2: ammo_per_shot must be -128 to 127"},
      {"10,1,3,0,1,0,0,30,1,133,1,10,9,0", "p.csv, line 2: damage_min is above damage_max"},
      {"10,1,3,0,1,0,0,30,1,133,1,-5,9,0", "p.csv, line 2: damage_min must be 0 to 1000000"},
      {"10,1,3,0,1,0,0,thirty,1,133,1,5,9,0", "p.csv, line 2: clip_size 'thirty' is not a whole number"},
      {"10,1,3,0,1,0,0,,1,133,1,5,9,0", "p.csv, line 2: clip_size '' is not a whole number"},
      {"10,1,3,0,1,0,0,-,1,133,1,5,9,0", "p.csv, line 2: clip_size '-' is not a whole number"},
      {"10,1,3,0,1,0,0,99999999999999999999999,1,133,1,5,9,0", "p.csv, line 2: clip_size must be 0 to 1000000"},
      {"10,1,3,0,1,0,0,30,1,133,1,5,9", "p.csv, line 2: expected 14 comma-separated fields"},
      {"10,1,3,0,1,0,0,30,1,133,1,5,9,0,0", "p.csv, line 2: expected 14 comma-separated fields"},
  };
  for (const Case& c : kCases) {
    // rows and problem are reused from case to case; only the false result and the message are
    // checked, not what rows holds after a failure.
    EXPECT_FALSE(ParsePropertyList(head + c.row + "\n", "p.csv", known, &rows, &problem)) << c.row;
    EXPECT_EQ(c.want, problem) << c.row;
  }
  EXPECT_FALSE(ParsePropertyList("template_id,kind\n", "p.csv", known, &rows, &problem));
  EXPECT_EQ(std::string("p.csv, line 1: the first line must be '") + kPropertyListHeader + "'", problem);
}

TEST(TableListsTest, AFolderGivesTheListsItHoldsAndRefusesOneTooLarge) {
  ms::test::TempFolder folder;
  tableLists_t lists;
  std::string problem;
  // A folder that does not exist is not an error: it yields no lists, and every has-flag stays
  // false.
  ASSERT_TRUE(ReadTableLists(folder.path() / "tables", &lists, &problem)) << "a missing folder holds no list";
  EXPECT_FALSE(lists.hasAppearance || lists.hasCreation || lists.hasTemplates || lists.hasMaps);

  const std::filesystem::path tables = folder.path() / "tables";
  std::filesystem::create_directory(tables);
  ms::test::WriteFile((tables / "creation_items.csv").string(), "template_id,class_id\n36,3663\n");
  ms::test::WriteFile((tables / "maps.csv").string(), "context_id,name,map_number,region\n1115,characterselection,0,0\n");
  // Only the files that are present are read, so creation and maps are flagged and appearance and
  // templates are not.
  ASSERT_TRUE(ReadTableLists(tables, &lists, &problem)) << problem;
  EXPECT_FALSE(lists.hasAppearance);
  EXPECT_FALSE(lists.hasTemplates);
  ASSERT_TRUE(lists.hasCreation);
  ASSERT_TRUE(lists.hasMaps);
  EXPECT_EQ(1u, lists.creation.size());
  EXPECT_EQ(1u, lists.maps.size());

  ms::test::WriteFile((tables / "item_templates.csv").string(), "template_id,class_id\n8,1\n8,x\n");
  EXPECT_FALSE(ReadTableLists(tables, &lists, &problem));
  EXPECT_EQ("tables/item_templates.csv, line 3: 'x' is not an unsigned decimal number", problem);

  // Properties name templates of the list in force: the folder's own when
  // it has one, else the built-in list.
  ms::test::WriteFile((tables / "item_templates.csv").string(), "template_id,class_id\n77,1\n");
  ms::test::WriteFile((tables / "item_properties.csv").string(),
                      std::string(kPropertyListHeader) + "\n77,2,4,0,1,1,10,0,0,0,0,0,0,0\n");
  // Template 77 exists only in the folder's template list, so the properties row naming it is
  // accepted.
  ASSERT_TRUE(ReadTableLists(tables, &lists, &problem)) << problem;
  ASSERT_TRUE(lists.hasProperties);
  EXPECT_EQ(1u, lists.properties.size());
  std::filesystem::remove(tables / "item_templates.csv");
  // With the folder's template list removed, the built-in list is in force, and it has no 77;
  // template 8, used next, is found there.
  EXPECT_FALSE(ReadTableLists(tables, &lists, &problem));
  EXPECT_EQ("tables/item_properties.csv, line 2: template 77 is not in the item templates list", problem);
  ms::test::WriteFile((tables / "item_properties.csv").string(),
                      std::string(kPropertyListHeader) + "\n8,2,4,0,1,1,10,0,0,0,0,0,0,0\n");
  ASSERT_TRUE(ReadTableLists(tables, &lists, &problem)) << problem;
  std::filesystem::remove(tables / "item_properties.csv");

  ms::test::WriteFile((tables / "item_templates.csv").string(), "template_id,class_id\n8,1\n8,x\n");
  std::filesystem::resize_file(tables / "item_templates.csv", kMaxTableListBytes + 1);
  EXPECT_FALSE(ReadTableLists(tables, &lists, &problem));
  EXPECT_EQ("tables/item_templates.csv: larger than 16 MB", problem);
}

}  // namespace
