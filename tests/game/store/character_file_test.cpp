// A character as one file: out of the store, through the file's text and
// back in gives the same character; a file that fails a check stores
// nothing, and kept values are held as loading into the world holds them.
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdint>
#include <functional>
#include <limits>

#include "data/static_tables.h"
#include "game/store/character_file.h"
#include "platform/digest.h"
#include "tests/game/store/store_fixture.h"

namespace ms::test {
namespace {

// Runs `work` on the store's worker, which owns the database handle.
struct WorkRequest {
  std::function<void(sqlite3*)> work;
};

void WorkJob(sqlite3* database, void* jobData, databaseCompletion_t completion, void* context) {
  static_cast<WorkRequest*>(jobData)->work(database);
  completion(context, jobData);
}

class CharacterFileTest : public StoreTest {
 protected:
  static void SetUpTestSuite() { LoadStaticTables(); }

  // Runs `work` on the store's worker, where the database handle lives; the request is kept on
  // this frame and passed to `WorkJob` as job data.
  void OnWorker(std::function<void(sqlite3*)> work) {
    WorkRequest request{std::move(work)};
    delete Run(WorkJob, OnSql, &request);
  }

  // Aria in slot 3 with progress and items in all three containers.
  keptState_t StoreAria() {
    // Aria must exist in slot 3 before `Save` can store the kept state, since `Save` needs the row
    // id that `Load` returns.
    EXPECT_EQ(0, Create(MakeCharacter("Aria", kBuiltInUserId, 3)).failed);
    keptState_t k;
    k.present = true;
    k.level = 8;
    k.experience = 1234;
    k.credits = 99;
    k.prestige = 7;
    k.body = 2;
    k.classId = 3662;
    k.contextId = 1220;
    k.x = 900.5f;
    k.y = 310.25f;
    k.z = -12.125f;
    k.rotation = 1.5f;
    k.skills[4] = 3;
    k.abilities[2] = 77;
    k.abilityValues[2] = 5;
    k.optionByte = 9;
    k.activeWeaponSlot = 1;
    k.numLogins = 4;
    // Each item is container, slot, template, count, ammo, in that order. This is the order the
    // JSON fields take in the leave-out test.
    k.items = {{1, 200, 8, 3, 0}, {8, 14, 36, 1, 0}, {9, 1, 39, 1, 12}};
    const auto loaded = Load(kBuiltInUserId, 3);
    EXPECT_TRUE(loaded.has_value());
    // The played pair is total seconds and last played. The round trip checks both values after
    // import.
    EXPECT_EQ(0, Save(store(), loaded ? loaded->id : 0, k, {3600, 1700000000}));
    return k;
  }

  // Export goes through the worker and the text writer, so the returned string is exactly what a
  // file on disk would hold.
  std::string Export(const std::string& name) {
    std::string text;
    OnWorker([&](sqlite3* database) {
      characterFile_t file;
      std::string reason;
      EXPECT_TRUE(ExportCharacter(database, name, &file, &reason)) << reason;
      text = WriteCharacterFile(file);
    });
    return text;
  }

  // The reason when the import was refused, "" when it stored the character.
  std::string Import(const std::string& text, std::int32_t slot, std::vector<std::string>* clamped = nullptr,
                     bool keepWhatFits = false) {
    std::string reason;
    characterFile_t file;
    // A file that fails reading is refused before the worker runs, so reading errors never reach
    // the store.
    if (!ReadCharacterFile(text, &file, &reason)) return reason;
    std::vector<std::string> changed;
    importOptions_t options;
    options.slot = slot;
    options.keepWhatFits = keepWhatFits;
    OnWorker([&](sqlite3* database) {
      // The changed-values list is filled whether or not the import succeeds. The leave-out test
      // relies on seeing the list from a refused import.
      if (ImportCharacter(database, file, options, &changed, &reason)) reason.clear();
    });
    if (clamped != nullptr) *clamped = changed;
    return reason;
  }
};

TEST_F(CharacterFileTest, ExportDeleteImportGivesTheSameCharacter) {
  const keptState_t kept = StoreAria();
  const auto before = Load(kBuiltInUserId, 3);
  ASSERT_TRUE(before.has_value());
  const std::string text = Export("Aria");
  ASSERT_EQ(0, Delete(kBuiltInUserId, 3));
  ASSERT_EQ(0, CountCharacters(List(kBuiltInUserId)));

  std::vector<std::string> clamped;
  // Slot 0 asks for the slot named in the file, which is 3 here. An unchanged file lists nothing
  // as clamped.
  EXPECT_EQ("", Import(text, 0, &clamped));
  EXPECT_TRUE(clamped.empty());
  const auto after = Load(kBuiltInUserId, 3);
  ASSERT_TRUE(after.has_value()) << "back in the slot the file names";
  // The whole kept state must come back equal, including float positions such as z = -12.125. The
  // played pair and the name fields must also match.
  EXPECT_EQ(kept, after->kept);
  EXPECT_EQ(3600, after->played.totalSeconds);
  EXPECT_EQ(1700000000, after->played.lastPlayed);
  EXPECT_STREQ("Aria", after->data.name);
  EXPECT_STREQ("Vantreck", after->data.lastName);
  EXPECT_EQ(before->data.race, after->data.race);
  EXPECT_EQ(before->data.genderFlag, after->data.genderFlag);
  for (int i = 0; i < kAppearancePairs; ++i) {
    EXPECT_EQ(before->data.appearance[i].classId, after->data.appearance[i].classId) << i;
    EXPECT_EQ(before->data.appearance[i].hue, after->data.appearance[i].hue) << i;
  }

  // Another slot when asked for; the name is then taken for a second copy.
  ASSERT_EQ(0, Delete(kBuiltInUserId, 3));
  // A nonzero slot overrides the file's slot, so the same text lands in slot 12.
  EXPECT_EQ("", Import(text, 12));
  EXPECT_TRUE(Load(kBuiltInUserId, 12).has_value());
  // A second copy in another free slot is refused on the name alone. The count then stays at 1.
  EXPECT_EQ("the name Aria is taken", Import(text, 5));
  EXPECT_EQ(1, CountCharacters(List(kBuiltInUserId)));
}

TEST_F(CharacterFileTest, BadFilesAreRefusedAndStoreNothing) {
  StoreAria();
  const std::string text = Export("Aria");
  ASSERT_EQ(0, Delete(kBuiltInUserId, 3));
  // This changes only the first name, so Bram's file clashes with Aria on slot and not on name.
  auto rename = [](rapidjson::Document& d) { d["content"]["character"]["firstName"].SetString("Bram"); };
  const struct {
    const char* name;
    std::string file;
    std::int32_t slot;
    std::string reason;
  } kCases[] = {
      {"not JSON", "{\"format\": ", 0, "not a character file (not JSON)"},
      {"another format", Edited(text, [](rapidjson::Document& d) { d["format"].SetString("other"); }, true), 0,
       "not a character file (no format \"marrowspindle-character\")"},
      {"a newer version", Edited(text, [](rapidjson::Document& d) { d["version"].SetInt(2); }, true), 0,
       "the file's format version 2 is not one this program reads (it reads 1)"},
      {"changed without its checksum",
       Edited(text, [](rapidjson::Document& d) { d["content"]["kept"]["credits"].SetInt(1000000); }, false), 0,
       "the checksum does not match: the file was changed or damaged"},
      {"a missing field",
       Edited(text, [](rapidjson::Document& d) { d["content"]["kept"].RemoveMember("level"); }, true), 0,
       "missing or malformed field kept.level"},
      {"a field of the wrong type",
       Edited(text, [](rapidjson::Document& d) { d["content"]["character"]["slot"].SetString("three"); }, true), 0,
       "missing or malformed field character.slot"},
      {"a slot past 16", text, 17, "slot 17 is not a character slot (1-16)"},
  };
  // Every case is expected to be refused with its exact reason. The checksum case passes false to
  // `Edited` so the credits edit leaves the file's checksum stale. The slot-17 case uses the
  // untouched text, so only the requested slot is wrong.
  for (const auto& c : kCases) EXPECT_EQ(c.reason, Import(c.file, c.slot)) << c.name;
  // No refused file may leave a partial character behind.
  EXPECT_EQ(0, CountCharacters(List(kBuiltInUserId))) << "nothing was stored";

  // A taken slot: Aria back in 3, then Bram's file for the same slot.
  ASSERT_EQ("", Import(text, 0));
  // With the name changed, the only conflict left is slot 3, which the file names and Aria now
  // holds.
  EXPECT_EQ("slot 3 already holds a character", Import(Edited(text, rename, true), 0));
  EXPECT_EQ(1, CountCharacters(List(kBuiltInUserId)));
}

// Values no character can have, and items no table knows, are listed and
// refuse the import; with keep-what-fits they are held where loading into
// the world holds them (or left out) and the rest is stored.
TEST_F(CharacterFileTest, WhatWouldBeLeftOutIsListedAndStoredOnlyWhenAskedFor) {
  StoreAria();
  const std::string text = Export("Aria");
  ASSERT_EQ(0, Delete(kBuiltInUserId, 3));
  // This makes six values no character can hold: a level, a skill, a weapon slot, negative
  // credits, a minimum play time and an item with a template the tables lack.
  const std::string odd = Edited(
      text,
      [](rapidjson::Document& d) {
        rapidjson::Value& kept = d["content"]["kept"];
        kept["level"].SetInt(99);
        kept["skills"][0].SetInt(9);
        kept["activeWeaponSlot"].SetInt(7);
        kept["credits"].SetInt(-5);
        d["content"]["played"]["totalSeconds"].SetInt64(INT64_MIN);
        rapidjson::Value unknown(rapidjson::kObjectType);
        auto& a = d.GetAllocator();
        unknown.AddMember("container", 1, a).AddMember("slot", 5, a).AddMember("template", 99999, a);
        unknown.AddMember("count", 1, a).AddMember("ammo", 0, a);
        kept["items"].PushBack(unknown, a);
      },
      true);
  // The list follows the importer's own order, not the order of the edits. The last entry is
  // INT64_MIN printed in decimal.
  const std::vector<std::string> listed{"level 99",   "skill level 9",
                                        "credits -5", "active weapon slot 7",
                                        "item 99999 in container 1 slot 5", "play time -9223372036854775808"};
  std::vector<std::string> changes;
  // Without keep-what-fits, any listed value refuses the import. The reason counts the entries, 6
  // here.
  EXPECT_EQ("it would leave out or change 6 values", Import(odd, 0, &changes));
  EXPECT_EQ(listed, changes);
  EXPECT_EQ(0, CountCharacters(List(kBuiltInUserId))) << "the default loses nothing: nothing stored";

  // With keep-what-fits, the same list comes back and the character is stored.
  ASSERT_EQ("", Import(odd, 0, &changes, true));
  EXPECT_EQ(listed, changes);
  const auto stored = Load(kBuiltInUserId, 3);
  ASSERT_TRUE(stored.has_value());
  // Held values: level 99 becomes 50, skill 9 becomes 5, weapon slot 7 becomes 0, credits -5
  // become 0 and play time INT64_MIN becomes 0.
  EXPECT_EQ(50, stored->kept.level);
  EXPECT_EQ(5, stored->kept.skills[0]);
  EXPECT_EQ(0, stored->kept.activeWeaponSlot);
  EXPECT_EQ(0, stored->kept.credits);
  EXPECT_EQ(0, stored->played.totalSeconds);
  // Aria's three items remain and the fourth, unknown item is dropped.
  EXPECT_EQ(3u, stored->kept.items.size()) << "the unknown item is left out, the others kept";
}

// Names from a file meet creation's rule; nothing that could forge a log
// line or colour the console is stored.
TEST_F(CharacterFileTest, NamesCreationWouldRefuseAreRefused) {
  StoreAria();
  const std::string text = Export("Aria");
  ASSERT_EQ(0, Delete(kBuiltInUserId, 3));
  // The chosen name field is rewritten with an explicit length. The final true argument goes to
  // `Edited`, as in the other accepted-checksum cases.
  auto named = [&](const char* field, const std::string& name) {
    return Edited(
        text,
        [&](rapidjson::Document& d) {
          d["content"]["character"][field].SetString(name.c_str(), static_cast<rapidjson::SizeType>(name.size()),
                                                     d.GetAllocator());
        },
        true);
  };
  // Tab, newline, an escape sequence and a multi-byte character all fall under this one first-name
  // reason.
  const std::string badCharacter = "the first name has a character other than letters, digits, '_' and spaces";
  const struct {
    const char* name;
    const char* field;
    std::string value;
    std::string reason;
  } kCases[] = {
      {"a tab", "firstName", "Ar\tia", badCharacter},
      {"a newline", "firstName", "Ar\nia", badCharacter},
      {"a colour escape", "firstName", "\033[0;31mAria", badCharacter},
      {"a right-to-left override", "firstName", "Ari\xe2\x80\xae" "a", badCharacter},
      {"too short", "firstName", "Al", "the first name is not 3 to 20 characters long"},
      {"too long", "firstName", "Abcdefghijklmnopqrstu", "the first name is not 3 to 20 characters long"},
      {"a control character in the last name", "lastName", "Van\x1btreck",
       "the last name has a character other than printable ASCII"},
  };
  // Keep-what-fits is passed so that name refusals are shown not to be softened into clamps.
  for (const auto& c : kCases) EXPECT_EQ(c.reason, Import(named(c.field, c.value), 0, nullptr, true)) << c.name;
  EXPECT_EQ(0, CountCharacters(List(kBuiltInUserId)));
  // Ten characters of letters, digits, a space and '_' pass creation's rule and are stored.
  EXPECT_EQ("", Import(named("firstName", "Aria Two_2"), 0)) << "what creation takes is taken";
}

// An export writes what is stored, whatever the tables know; a value a file
// cannot hold refuses it, named.
TEST_F(CharacterFileTest, AnExportLeavesNothingOut) {
  StoreAria();
  const auto stored = Load(kBuiltInUserId, 3);
  ASSERT_TRUE(stored.has_value());
  keptState_t odd = stored->kept;
  // A template the tables do not know; items load in container and slot order.
  odd.items.insert(odd.items.begin(), {1, 6, 99999, 2, 0});
  ASSERT_EQ(0, Save(store(), stored->id, odd));
  characterFile_t file;
  std::string reason;
  // The lower-case lookup name still finds Aria.
  ASSERT_TRUE(ReadCharacterFile(Export("aria"), &file, &reason)) << "any case finds Aria: " << reason;
  // The unknown template is exported rather than dropped, so the file's kept state equals what was
  // saved.
  EXPECT_EQ(odd, file.kept) << "every stored item, the unknown one too";

  // Infinity cannot be written as a finite JSON number, so the export must fail and name both the
  // field and the character.
  odd.rotation = std::numeric_limits<float>::infinity();
  ASSERT_EQ(0, Save(store(), stored->id, odd));
  OnWorker([&](sqlite3* database) {
    characterFile_t refused;
    EXPECT_FALSE(ExportCharacter(database, "Aria", &refused, &reason));
  });
  EXPECT_EQ("the stored rotation of Aria is not a finite number", reason);
}

// Nesting from outside is bounded before anything recurses over it.
TEST_F(CharacterFileTest, DeepNestingIsRefusedWithoutRecursion) {
  // Half a million opening brackets would exhaust the stack of a recursive parse. The read must
  // refuse the text from a depth count first.
  const std::string deep = std::string(500000, '[') + std::string(500000, ']');
  // Forty levels inside "content" are refused with the same reason as the huge case, because the
  // limit applies to the whole text.
  const std::string inContent = "{\"format\":\"marrowspindle-character\",\"version\":1,\"content\":" +
                                std::string(40, '[') + std::string(40, ']') + ",\"sha256\":\"\"}";
  // A hundred brackets sit inside a string, followed by an escaped quote. The counter must skip
  // string contents and must not end the string at the escaped quote.
  const std::string inString = "{\"a\":\"" + std::string(100, '[') + "\\\"" + "\"}";
  characterFile_t file;
  std::string reason;
  EXPECT_FALSE(ReadCharacterFile(deep, &file, &reason));
  EXPECT_EQ("not a character file (nested deeper than one)", reason);
  EXPECT_FALSE(ReadCharacterFile(inContent, &file, &reason));
  EXPECT_EQ("not a character file (nested deeper than one)", reason);
  EXPECT_TRUE(JsonDepthWithin(inString, 2)) << "brackets inside a string do not count";
  // "[[]]" reaches depth 2, which is within the limit, while "[[[]]]" reaches 3 and is refused.
  EXPECT_TRUE(JsonDepthWithin("[[]]", 2));
  EXPECT_FALSE(JsonDepthWithin("[[[]]]", 2));
  // Four closes then three opens must not be treated as depth -4 rising to -1. Closing first gives
  // no room for later opening.
  EXPECT_FALSE(JsonDepthWithin("]]]][[[", 2)) << "closing brackets first lend no room";
}

}  // namespace
}  // namespace ms::test
