// What the store keeps of a character's play: saved in one transaction,
// loaded with the character, gone with it, kept across a restart and a kill.
#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "game/store/backups.h"
#include "platform/system.h"
#include "tests/game/store/store_fixture.h"
#include "tests/support/test_support.h"

namespace ms::test {
namespace {

// Builds a kept state with present set and distinct nonzero values. Only the level varies with the
// argument, so successive saves can be told apart while the items stay the same for every level.
keptState_t SampleState(std::int32_t level) {
  keptState_t k;
  k.present = true;
  k.level = level;
  k.experience = 123456;
  k.credits = 4200;
  k.prestige = 17;
  k.body = 3;
  k.mind = 2;
  k.spirit = 1;
  k.classId = 9;
  k.contextId = 1220;
  k.x = 1000.5f;
  k.y = -20.25f;
  k.z = 333.125f;
  k.rotation = 1.5f;
  k.skills[0] = 1;
  k.skills[12] = 5;
  k.abilities[3] = 77;
  k.abilityValues[3] = 9;
  k.optionByte = 0xA5;
  k.activeWeaponSlot = 2;
  k.items = {{1, 0, 8, 3, 0}, {1, 249, 10, 1, 0}, {8, 16, 36, 1, 0}, {9, 2, 39, 1, 30}};
  k.numLogins = 4;
  return k;
}

// The row id of the character in `slot` of user 1.
std::uint64_t RowOf(DataInterfaceWorkerThread_t* store, std::int32_t slot) {
  // Returns 0 when the slot is empty.
  const auto loaded = Load(store, 1, slot);
  return loaded.has_value() ? loaded->id : 0;
}

// Counts the rows of the four kept tables, in a fixed order. A "?" is recorded where the query
// yields no value.
std::vector<std::string> KeptRowCounts(DataInterfaceWorkerThread_t* store) {
  std::vector<std::string> counts;
  for (const char* table : {"character_skills", "character_abilities", "character_extras", "character_items"}) {
    std::vector<std::string> n = Sql(store, std::string("SELECT COUNT(*) FROM ") + table);
    counts.push_back(n.empty() ? "?" : n[0]);
  }
  return counts;
}

// A new character loads with nothing kept. After a save, the load returns the same kept state and
// play time. The position it reports is the saved x of 1000.5.
TEST_F(StoreTest, WhatIsSavedIsLoadedWithTheCharacter) {
  ASSERT_EQ(0, Create(MakeCharacter("Keeper", 1, 3)).failed);
  auto fresh = Load(1, 3);
  ASSERT_TRUE(fresh.has_value());
  EXPECT_FALSE(fresh->kept.present) << "a new character has nothing kept yet";

  const keptState_t state = SampleState(7);
  // Save returns 0 on success. The play time passed here is 3600 seconds in total, with a
  // last-played stamp.
  ASSERT_EQ(0, Save(store(), fresh->id, state, playTime_t{3600, 1700000000}));
  auto loaded = Load(1, 3);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_TRUE(loaded->kept == state);
  EXPECT_EQ(3600, loaded->played.totalSeconds);
  EXPECT_EQ(1700000000, loaded->played.lastPlayed);
  EXPECT_EQ(1000.5f, loaded->data.x) << "the position is the character's own columns";

  // A second save replaces the rows of the first.
  keptState_t fewer = SampleState(8);
  // The second state has one item and one skill fewer. Its rows must replace the first save's
  // rows, not add to them.
  fewer.items = {{1, 5, 8, 1, 0}};
  fewer.skills[12] = 0;
  ASSERT_EQ(0, Save(store(), fresh->id, fewer));
  loaded = Load(1, 3);
  EXPECT_TRUE(loaded->kept == fewer);
}

// The broken save returns 1, and the load still shows the earlier state. So none of its rows
// stayed.
TEST_F(StoreTest, AFailedSaveWritesNothing) {
  ASSERT_EQ(0, Create(MakeCharacter("Keeper", 1, 3)).failed);
  const std::uint64_t id = RowOf(store(), 3);
  ASSERT_EQ(0, Save(store(), id, SampleState(7)));
  keptState_t broken = SampleState(9);
  broken.items.push_back(broken.items.front());  // two items in one slot: the insert fails
  EXPECT_EQ(1, Save(store(), id, broken));
  auto loaded = Load(1, 3);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_TRUE(loaded->kept == SampleState(7)) << "the whole save was rolled back";
  // Saving to a row id that does not exist returns 0 from Save. SaveFoundNoRow reports that no row
  // was found.
  EXPECT_EQ(0, Save(store(), id + 1000, SampleState(7))) << "no such character: nothing to write, no failure to retry";
  EXPECT_EQ(1, SaveFoundNoRow(store(), id + 1000, SampleState(7)));
}

TEST_F(StoreTest, DeletingACharacterDeletesWhatWasKept) {
  ASSERT_EQ(0, Create(MakeCharacter("Keeper", 1, 3)).failed);
  ASSERT_EQ(0, Create(MakeCharacter("Other", 1, 4)).failed);
  ASSERT_EQ(0, Save(store(), RowOf(store(), 3), SampleState(7)));
  ASSERT_EQ(0, Save(store(), RowOf(store(), 4), SampleState(5)));
  // The counts match two SampleState saves: two nonzero skills, one ability, one extras row and
  // four items each.
  EXPECT_EQ((std::vector<std::string>{"4", "2", "2", "8"}), KeptRowCounts(store()));
  ASSERT_EQ(0, Delete(1, 3));
  // Deleting one character removes exactly half, leaving the other character's rows.
  EXPECT_EQ((std::vector<std::string>{"2", "1", "1", "4"}), KeptRowCounts(store())) << "the other's rows stay";
  // A new character in the freed slot loads with present false, so none of the deleted kept rows
  // carried over.
  ASSERT_EQ(0, Create(MakeCharacter("Newcomer", 1, 3)).failed);
  auto fresh = Load(1, 3);
  ASSERT_TRUE(fresh.has_value());
  EXPECT_FALSE(fresh->kept.present) << "a new character in the slot starts fresh";
}

// A file from before anything was kept: the characters table as it always
// was (the kept columns NULL) and none of the new tables.
TEST(KeptStateFileTest, AnOlderFileLoadsItsCharactersFresh) {
  // Builds an older file: a character exists, the four kept tables are dropped, and user_version
  // is set to 0.
  TempFolder folder;
  const std::string file = folder.File("old.sqlite");
  {
    auto store = std::make_unique<DataInterfaceWorkerThread_t>();
    std::string error;
    ASSERT_TRUE(TryStartCharacterStore(store.get(), file.c_str(), &error)) << error;
    ASSERT_EQ(0, Create(store.get(), MakeCharacter("Elder", 1, 2)).failed);
    for (const char* table : {"character_skills", "character_abilities", "character_extras", "character_items"}) {
      Sql(store.get(), std::string("DROP TABLE ") + table);
    }
    Sql(store.get(), "PRAGMA user_version=0");
    StopCharacterStore(store.get());
  }
  // Backup copies made so far are removed, so the copies found later come from the reopening
  // alone.
  for (const backupCopy_t& copy : ListBackupCopies(file)) std::filesystem::remove(copy.path);
  auto store = std::make_unique<DataInterfaceWorkerThread_t>();
  std::string error;
  ASSERT_TRUE(TryStartCharacterStore(store.get(), file.c_str(), &error)) << error;
  auto loaded = Load(store.get(), 1, 2);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_STREQ("Elder", loaded->data.name);
  EXPECT_FALSE(loaded->kept.present);
  // A save only works if the reopening created the kept tables. The reopening also raises
  // user_version to kLayoutVersion.
  EXPECT_EQ(0, Save(store.get(), loaded->id, SampleState(3))) << "the new tables were made";
  EXPECT_EQ(std::vector<std::string>{std::to_string(kLayoutVersion)}, Sql(store.get(), "PRAGMA user_version"));
  StopCharacterStore(store.get());

  // The copy made before the layout changed holds the file as it was.
  const std::vector<backupCopy_t> copies = ListBackupCopies(file);
  ASSERT_FALSE(copies.empty());
  // The copy checked here must show layout version 0 and one character, which is the file before
  // the upgrade.
  const databaseCheck_t before = CheckDatabaseFile(copies.back().path);
  EXPECT_TRUE(before.ok) << before.problem;
  EXPECT_EQ(0, before.layoutVersion);
  EXPECT_EQ(1, before.characters);
}

// A save survives a stop and a restart. No ".bak" file appears beside the database. The copies sit
// in a "backups" folder next to it.
TEST(KeptStateFileTest, KeptAcrossARestartWithCopiesInTheBackupsFolder) {
  TempFolder folder;
  const std::string file = folder.File("characters.sqlite");
  const keptState_t state = SampleState(12);
  {
    auto store = std::make_unique<DataInterfaceWorkerThread_t>();
    std::string error;
    ASSERT_TRUE(TryStartCharacterStore(store.get(), file.c_str(), &error)) << error;
    ASSERT_EQ(0, Create(store.get(), MakeCharacter("Keeper", 1, 3)).failed);
    ASSERT_EQ(0, Save(store.get(), RowOf(store.get(), 3), state));
    StopCharacterStore(store.get());
  }
  EXPECT_NE(platform::PathKind::kFile, platform::GetPathKind((file + ".bak").c_str())) << "no longer written";
  auto store = std::make_unique<DataInterfaceWorkerThread_t>();
  std::string error;
  ASSERT_TRUE(TryStartCharacterStore(store.get(), file.c_str(), &error)) << error;
  auto loaded = Load(store.get(), 1, 3);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_TRUE(loaded->kept == state);
  StopCharacterStore(store.get());

  const std::vector<backupCopy_t> copies = ListBackupCopies(file);
  ASSERT_FALSE(copies.empty());
  EXPECT_EQ(folder.File("backups"), std::filesystem::path(copies[0].path).parent_path().string());
  auto fromCopy = std::make_unique<DataInterfaceWorkerThread_t>();
  // Starting a store on the copy gives the same kept state as the file.
  ASSERT_TRUE(TryStartCharacterStore(fromCopy.get(), copies[0].path.c_str(), &error)) << error;
  loaded = Load(fromCopy.get(), 1, 3);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_TRUE(loaded->kept == state) << "the newest copy holds what the file held";
  StopCharacterStore(fromCopy.get());
}

#if !defined(_WIN32)
// A process that saves and is killed: the last save that committed is there
// and the file opens cleanly.
TEST(KeptStateFileTest, AKillMidPlayKeepsTheLastSave) {
  TempFolder folder;
  const std::string file = folder.File("killed.sqlite");
  // The child saves forever and is killed while saving. The parent then checks the file.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    DataInterfaceWorkerThread_t store;
    std::string error;
    // _exit ends the child without running exit handlers or flushing streams it shares with the
    // parent.
    if (!TryStartCharacterStore(&store, file.c_str(), &error)) _exit(2);
    Create(&store, MakeCharacter("Doomed", 1, 1));
    const std::uint64_t id = RowOf(&store, 1);
    // The level cycles 1, 2, …, 50, 1, because level % 50 + 1 turns 50 back into 1.
    for (std::int32_t level = 1;; level = level % 50 + 1) Save(&store, id, SampleState(level));
  }
  // Wait until saves have been committed, then kill the saver mid-stream.
  bool saved = false;
  // Polls up to 200 times at 20 ms intervals, about four seconds in all. Each poll uses a
  // read-only connection with a 100 ms busy timeout.
  for (int i = 0; i < 200 && !saved; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sqlite3* probe = nullptr;
    if (sqlite3_open_v2(file.c_str(), &probe, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(probe, 100);
      // The callback returns 1 on the first row, which makes sqlite3_exec stop with SQLITE_ABORT.
      // That result alone means a saved level exists.
      saved = sqlite3_exec(probe, "SELECT 1 FROM characters WHERE level IS NOT NULL", [](void*, int, char**, char**) { return 1; },
                           nullptr, nullptr) == SQLITE_ABORT;
    }
    // sqlite3_close also frees a handle whose open failed, and it does nothing for a null handle.
    sqlite3_close(probe);
  }
  // Gives the child 50 ms more of saving, so the kill lands mid-stream.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  kill(child, SIGKILL);
  int status = 0;
  // waitpid reaps the killed child before the file is reopened.
  waitpid(child, &status, 0);
  ASSERT_TRUE(saved) << "the child never saved";

  auto store = std::make_unique<DataInterfaceWorkerThread_t>();
  std::string error;
  ASSERT_TRUE(TryStartCharacterStore(store.get(), file.c_str(), &error)) << error;
  // integrity_check returns the single row "ok" when the file is sound.
  EXPECT_EQ(std::vector<std::string>{"ok"}, Sql(store.get(), "PRAGMA integrity_check"));
  auto loaded = Load(store.get(), 1, 1);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_TRUE(loaded->kept.present);
  // SampleState has the same items at every level. So this checks that the loaded items are the
  // full set of four, not a partial save.
  EXPECT_EQ(SampleState(loaded->kept.level).items, loaded->kept.items) << "a whole save, not half of one";
  StopCharacterStore(store.get());
}
#endif

}  // namespace
}  // namespace ms::test
