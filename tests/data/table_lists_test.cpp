#include "data/table_lists.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

TEST(TableListsTest, WellFormedListsParseWithCommentsLineEndsAndReplacedKeys) {
  std::vector<tablePair_t> pairs;
  std::string problem;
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
    EXPECT_EQ(c.want, problem) << c.what;
  }

  std::vector<tablePair_t> pairs;
  std::string problem;
  EXPECT_FALSE(ParsePairList("class_id,slot\n629,13\n\n629\n", "class_id,slot", "a.csv", &pairs, &problem));
  EXPECT_EQ("a.csv, line 4: expected 2 comma-separated fields", problem);
}

TEST(TableListsTest, TheMapListIsBounded) {
  std::string text = "context_id,name,map_number,region\n1115,characterselection,0,0\n";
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

TEST(TableListsTest, AFolderGivesTheListsItHoldsAndRefusesOneTooLarge) {
  ms::test::TempFolder folder;
  tableLists_t lists;
  std::string problem;
  ASSERT_TRUE(ReadTableLists(folder.path() / "tables", &lists, &problem)) << "a missing folder holds no list";
  EXPECT_FALSE(lists.hasAppearance || lists.hasCreation || lists.hasTemplates || lists.hasMaps);

  const std::filesystem::path tables = folder.path() / "tables";
  std::filesystem::create_directory(tables);
  ms::test::WriteFile((tables / "creation_items.csv").string(), "template_id,class_id\n36,3663\n");
  ms::test::WriteFile((tables / "maps.csv").string(), "context_id,name,map_number,region\n1115,characterselection,0,0\n");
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

  std::filesystem::resize_file(tables / "item_templates.csv", kMaxTableListBytes + 1);
  EXPECT_FALSE(ReadTableLists(tables, &lists, &problem));
  EXPECT_EQ("tables/item_templates.csv: larger than 16 MB", problem);
}

}  // namespace
