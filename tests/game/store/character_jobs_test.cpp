// The four character jobs, run through the ring on the real worker thread.
#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/game/store/store_fixture.h"
#include "tests/support/test_support.h"

namespace ms::test {
namespace {

void ExpectSameCharacter(const characterData_t& want, const characterData_t& got) {
  EXPECT_STREQ(want.name, got.name);
  EXPECT_STREQ(want.lastName, got.lastName);
  EXPECT_EQ(want.genderFlag, got.genderFlag);
  EXPECT_EQ(want.race, got.race);
  EXPECT_EQ(want.slot, got.slot);
  EXPECT_EQ(want.classId, got.classId);
  EXPECT_EQ(want.userId, got.userId);
  EXPECT_EQ(want.x, got.x);
  EXPECT_EQ(want.y, got.y);
  EXPECT_EQ(want.z, got.z);
  EXPECT_EQ(want.contextId, got.contextId);
  for (int i = 0; i < kAppearancePairs; ++i) {
    EXPECT_EQ(want.appearance[i].classId, got.appearance[i].classId) << "pair " << i;
    EXPECT_EQ(want.appearance[i].hue, got.appearance[i].hue) << "pair " << i;
  }
}


// A fresh store has no characters: the full list and the slot-3 selector both count zero, and a
// load of slot 1 finds nothing.
TEST_F(StoreTest, FreshStoreListsSixteenEmptySlots) {
  EXPECT_EQ(0, CountCharacters(List(1)));
  EXPECT_EQ(0, CountCharacters(List(1, 3)));
  EXPECT_FALSE(Load(1, 1).has_value());
}

// Slots are numbered from 1, while a SlotList is indexed from 0, so slot 3 is read back at index
// 2. The row is found by its user and slot.
TEST_F(StoreTest, CreateThenListThenLoad) {
  const characterData_t c = MakeCharacter("Tobiah", 1, 3);
  const CreateResult created = Create(c);
  EXPECT_EQ(0, created.failed);
  EXPECT_EQ(0, created.nameTaken);

  const SlotList slots = List(1);
  EXPECT_EQ(1, CountCharacters(slots));
  ASSERT_TRUE(slots[2].has_value());
  // The store assigns a row id, and it is never 0.
  EXPECT_GT(slots[2]->id, 0u);
  ExpectSameCharacter(c, slots[2]->data);

  const auto loaded = Load(1, 3);
  ASSERT_TRUE(loaded.has_value());
  // The list and the load reach the same row, so they report the same id.
  EXPECT_EQ(slots[2]->id, loaded->id);
  ExpectSameCharacter(c, loaded->data);

  // Other slots and other users see nothing.
  EXPECT_FALSE(Load(1, 4).has_value());
  // The character belongs to user 1 only, so user 2 sees nothing in the same slot.
  EXPECT_FALSE(Load(2, 3).has_value());
  EXPECT_EQ(0, CountCharacters(List(2)));

  // The row as stored: rotation written as 0, the columns beyond it left NULL.
  EXPECT_EQ(std::vector<std::string>{"0"}, Sql(store(), "SELECT rotation FROM characters"));
  EXPECT_EQ(std::vector<std::string>{"NULL"}, Sql(store(), "SELECT clonecredits FROM characters"));
}

// The first name alone is checked for uniqueness. The owner, slot and last name do not matter.
TEST_F(StoreTest, TakenFirstNameIsRefusedForAnyOwnerAndLastName) {
  ASSERT_EQ(0, Create(MakeCharacter("Mirela", 1, 1)).failed);

  struct Case {
    const char* what;
    std::uint64_t userId;
    std::uint8_t slot;
    const char* lastName;
  };
  const Case kCases[] = {
      {"same owner, other slot", 1, 2, "Vantreck"},
      {"same owner, other last name", 1, 2, "Other"},
      {"another owner", 7, 1, "Vantreck"},
      {"another owner and last name", 7, 5, ""},
  };
  // Every case reuses the first name "Mirela". Each attempt must come back with both failed and
  // nameTaken set to 1, even where the owner or slot differs.
  for (const Case& k : kCases) {
    characterData_t c = MakeCharacter("Mirela", k.userId, k.slot);
    // strncpy copies at most one byte less than the field, so a last name never fills the last
    // byte.
    std::strncpy(c.lastName, k.lastName, sizeof(c.lastName) - 1);
    const CreateResult r = Create(c);
    EXPECT_EQ(1, r.failed) << k.what;
    EXPECT_EQ(1, r.nameTaken) << k.what;
  }
  // None of the refused creations wrote a row.
  EXPECT_EQ(std::vector<std::string>{"1"}, Sql(store(), "SELECT COUNT(*) FROM characters"));

  // The same last name with another first name is fine.
  const CreateResult other = Create(MakeCharacter("Tobiah", 1, 2));
  EXPECT_EQ(0, other.failed);
  EXPECT_EQ(0, other.nameTaken);
  EXPECT_EQ(2, CountCharacters(List(1)));
}

// Delete returns 1 when nothing was removed and 0 on success. The sequence traced here is: empty
// slot 5 gives 1; after the create, user 2's slot 5 gives 1; the empty slot 4 gives 1; the owner's
// slot 5 gives 0; a repeat delete gives 1.
TEST_F(StoreTest, DeleteFailsOnAnEmptySlot) {
  EXPECT_EQ(1, Delete(1, 5));
  ASSERT_EQ(0, Create(MakeCharacter("Tobiah", 1, 5)).failed);
  EXPECT_EQ(1, Delete(2, 5)) << "another user's character is not theirs to delete";
  EXPECT_EQ(1, Delete(1, 4));
  EXPECT_EQ(0, Delete(1, 5));
  EXPECT_EQ(1, Delete(1, 5)) << "already gone";
  EXPECT_EQ(0, CountCharacters(List(1)));
  // The name is free again.
  EXPECT_EQ(0, Create(MakeCharacter("Tobiah", 1, 6)).failed);
}

// The second argument of List selects one slot. A valid slot returns only that slot, at its
// 0-based index. Slots 0 and 17 are out of the 1–16 range and return nothing. -1 returns every
// slot, here three characters.
TEST_F(StoreTest, ListWithASlotSelectorReturnsOnlyThatSlot) {
  for (std::uint8_t slot : {2, 3, 4}) {
    const std::string name = "Name" + std::to_string(slot);
    ASSERT_EQ(0, Create(MakeCharacter(name.c_str(), 1, slot)).failed);
  }
  const SlotList three = List(1, 3);
  EXPECT_EQ(1, CountCharacters(three));
  ASSERT_TRUE(three[2].has_value());
  // Slot 3 is held at index 2, and its name is the one built from 3.
  EXPECT_STREQ("Name3", three[2]->data.name);

  EXPECT_EQ(0, CountCharacters(List(1, 5)));
  EXPECT_EQ(0, CountCharacters(List(1, 0)));
  EXPECT_EQ(0, CountCharacters(List(1, 17)));
  EXPECT_EQ(3, CountCharacters(List(1, -1)));
}

// The stored gender column is the inverse of the flag: flag 1 is stored as "0" and flag 0 as "1".
// A load turns the column back into the original flag.
TEST_F(StoreTest, GenderColumnHoldsTheOppositeOfTheFlag) {
  struct Case {
    const char* name;
    std::uint8_t genderFlag;
    const char* column;
  };
  const Case kCases[] = {{"Flagone", 1, "0"}, {"Flagzero", 0, "1"}};
  std::uint8_t slot = 1;
  for (const Case& k : kCases) {
    characterData_t c = MakeCharacter(k.name, 1, slot);
    c.genderFlag = k.genderFlag;
    ASSERT_EQ(0, Create(c).failed);
    EXPECT_EQ(std::vector<std::string>{k.column},
              Sql(store(), std::string("SELECT gender FROM characters WHERE name='") + k.name + "'"))
        << k.name;
    const auto loaded = Load(1, slot);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(k.genderFlag, loaded->data.genderFlag) << k.name;
    ++slot;
  }
}

// Each triple goes into its own slot and must come back bit for bit. The rows include a negative
// zero, the largest float and a tiny negative value.
TEST_F(StoreTest, PositionsRoundTripAsF32) {
  const float kPositions[][3] = {
      {894.9f, 307.9f, 347.1f},
      {-218.25f, 100.0f, -58.0f},
      {0.1f, 1e-7f, -0.0f},
      {3.4028235e38f, -1.1754944e-38f, 16777217.0f},
  };
  std::uint8_t slot = 1;
  for (const auto& p : kPositions) {
    std::string name = "Walker" + std::to_string(slot);
    characterData_t c = MakeCharacter(name.c_str(), 1, slot);
    c.x = p[0];
    c.y = p[1];
    c.z = p[2];
    ASSERT_EQ(0, Create(c).failed);
    const auto loaded = Load(1, slot);
    ASSERT_TRUE(loaded.has_value());
    // memcmp compares bit patterns. This separates -0.0f from 0.0f, which EXPECT_EQ would treat as
    // equal.
    EXPECT_EQ(0, std::memcmp(&c.x, &loaded->data.x, sizeof(float))) << p[0];
    EXPECT_EQ(0, std::memcmp(&c.y, &loaded->data.y, sizeof(float))) << p[1];
    EXPECT_EQ(0, std::memcmp(&c.z, &loaded->data.z, sizeof(float))) << p[2];
    ++slot;
  }
}

// Quotes, backslashes, format specifiers and SQL fragments in the names must come back exactly as
// written. The table must also keep all four rows.
TEST_F(StoreTest, HostileTextIsStoredVerbatim) {
  struct Case {
    const char* name;
    const char* lastName;
  };
  const Case kCases[] = {
      {"Robert'); DROP TABLE characters;--", "O'Brien"},
      {"\"quoted\" %s %I64u %n", "' OR '1'='1"},
      {"x' WHERE 1=1; DELETE FROM characters; --", "\\ back\\slash"},
      // 63 bytes, the longest a field holds.
      {"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijk",
       "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJK"},
  };
  std::uint8_t slot = 1;
  for (const Case& k : kCases) {
    characterData_t c = MakeCharacter(k.name, 1, slot);
    std::strncpy(c.lastName, k.lastName, sizeof(c.lastName) - 1);
    ASSERT_EQ(0, Create(c).failed) << k.name;
    ++slot;
  }
  const SlotList slots = List(1);
  // All four rows are still there, so none of the text ran as a statement. Slots 1 to 4 are read
  // at indices 0 to 3.
  ASSERT_EQ(4, CountCharacters(slots));
  for (int i = 0; i < 4; ++i) {
    EXPECT_STREQ(kCases[i].name, slots[i]->data.name);
    EXPECT_STREQ(kCases[i].lastName, slots[i]->data.lastName);
  }
  // The quoted name is a name like any other for the name check.
  const CreateResult again = Create(MakeCharacter(kCases[0].name, 2, 1));
  // The owner is 2 and the slot is free, so nameTaken can only come from the quoted first name
  // matching.
  EXPECT_EQ(1, again.nameTaken);
}

// Both fields are filled to their full size with no terminator. The store keeps 63 bytes of each,
// and the load returns them as terminated strings.
TEST_F(StoreTest, UnterminatedFieldsAreStoredCutAt63Bytes) {
  characterData_t c = MakeCharacter("", 1, 1);
  std::memset(c.name, 'n', sizeof(c.name));  // no NUL at all
  std::memset(c.lastName, 'l', sizeof(c.lastName));
  ASSERT_EQ(0, Create(c).failed);
  const auto loaded = Load(1, 1);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(std::string(63, 'n'), loaded->data.name);
  EXPECT_EQ(std::string(63, 'l'), loaded->data.lastName);
}

// Rows the program itself never writes: a file database may hold them.
TEST_F(StoreTest, ForeignRowsAreCutOrSkipped) {
  // Rows are written straight into the table, bypassing the store. The 100-byte name and last name
  // are cut to 63 bytes when read. Rows in slots 0, 17 and -1 lie outside 1–16 and are skipped. So
  // only slots 4 and 9 are counted, giving 2.
  const std::string longName(100, 'q');
  Sql(store(), "INSERT INTO characters (name, lastname, slotId, userId, gender) VALUES ('" + longName +
      "', '" + longName + "', 4, 1, 0)");
  Sql(store(), "INSERT INTO characters (name, slotId, userId) VALUES ('Zero', 0, 1)");
  Sql(store(), "INSERT INTO characters (name, slotId, userId) VALUES ('Seventeen', 17, 1)");
  Sql(store(), "INSERT INTO characters (name, slotId, userId) VALUES ('Minus', -1, 1)");
  // Everything NULL but the keys: read as empty text and zeros.
  Sql(store(), "INSERT INTO characters (slotId, userId) VALUES (9, 1)");

  const SlotList slots = List(1);
  EXPECT_EQ(2, CountCharacters(slots));
  // Slot 4 is at index 3.
  ASSERT_TRUE(slots[3].has_value());
  EXPECT_EQ(std::string(63, 'q'), slots[3]->data.name);
  EXPECT_EQ(std::string(63, 'q'), slots[3]->data.lastName);
  // The slot-9 row has only its keys set. It reads as an empty name, and its appearance hue is 0.
  ASSERT_TRUE(slots[8].has_value());
  EXPECT_STREQ("", slots[8]->data.name);
  EXPECT_EQ(0u, slots[8]->data.appearance[20].hue);

  // Rows exist in these slots, but a load outside 1–16 still finds nothing.
  EXPECT_FALSE(Load(1, 0).has_value());
  EXPECT_FALSE(Load(1, 17).has_value());
  EXPECT_FALSE(Load(1, -1).has_value());
}

// A file written before creations into taken slots were refused may hold
// two rows in one slot.
TEST_F(StoreTest, TwoRowsInOneSlotListTheOneALoadFinds) {
  // A second row is written into slot 2 directly. The list must show exactly one character for the
  // slot, and it must be the same row that a load of the slot returns.
  ASSERT_EQ(0, Create(MakeCharacter("Firstrow", 1, 2)).failed);
  Sql(store(), "INSERT INTO characters (name,lastname,slotId,userId) VALUES ('Secondrow','X',2,1)");
  const SlotList slots = List(1);
  EXPECT_EQ(1, CountCharacters(slots));
  ASSERT_TRUE(slots[1].has_value());
  const auto loaded = Load(1, 2);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_STREQ(loaded->data.name, slots[1]->data.name);
}

// A taken slot is refused with failed and slotTaken set, while nameTaken stays 0. The table still
// holds one row.
TEST_F(StoreTest, ACreationIntoATakenSlotStoresNothing) {
  ASSERT_EQ(0, Create(MakeCharacter("Firstrow", 1, 2)).failed);
  const CreateResult r = Create(MakeCharacter("Secondrow", 1, 2));
  EXPECT_EQ(1, r.failed);
  EXPECT_EQ(1, r.slotTaken);
  EXPECT_EQ(0, r.nameTaken);
  EXPECT_EQ(std::vector<std::string>{"1"}, Sql(store(), "SELECT COUNT(*) FROM characters"));
  // The same slot number under another user is free.
  EXPECT_EQ(0, Create(MakeCharacter("Secondrow", 2, 2)).failed) << "the same slot of another account";
  // A free slot reports slotTaken as 0.
  EXPECT_EQ(0, Create(MakeCharacter("Thirdrow", 1, 3)).slotTaken);
}

// With the table dropped, every job fails. The list reports the SQLite message, the load finds
// nothing and the delete returns 1.
TEST_F(StoreTest, FailedStatementsSayWhy) {
  ASSERT_EQ(0, Create(MakeCharacter("Tobiah", 1, 1)).failed);
  Sql(store(), "DROP TABLE characters");

  const ReadStatus list = ListStatus(store(), 1);
  EXPECT_EQ(1, list.failed);
  EXPECT_NE(std::string::npos, list.error.find("no such table")) << list.error;
  EXPECT_EQ(0, CountCharacters(List(1)));
  EXPECT_FALSE(Load(1, 1).has_value());
  EXPECT_EQ(1, Delete(1, 1));
  // The creation fails without claiming a taken name or slot, and its error carries the database's
  // reason.
  const CreateResult r = Create(MakeCharacter("Mirela", 1, 2));
  EXPECT_EQ(1, r.failed);
  EXPECT_EQ(0, r.nameTaken) << "a failed check is not a taken name";
  EXPECT_EQ(0, r.slotTaken);
  EXPECT_NE(std::string::npos, r.error.find("no such table")) << r.error;
}

// Another program holding the file: a short hold is waited out, a long one
// fails with the database's reason.
// Another program holding the file: a short hold is waited out, a long one
// fails with the database's reason. In WAL mode readers pass a writer, so a
// write shows the wait.
TEST(StoreLockTest, ABriefLockIsWaitedForALongOneFails) {
  // Each store here gets a file database, because a lock only means something across two
  // connections to one file.
  TempFolder folder;
  const std::string file = folder.File("characters.sqlite");
  auto store = std::make_unique<DataInterfaceWorkerThread_t>();
  // The store waits up to 600 ms for a lock. The 150 ms hold below fits inside that, so the first
  // creation succeeds.
  store->busyTimeoutMs = 600;
  std::string error;
  ASSERT_TRUE(TryStartCharacterStore(store.get(), file.c_str(), &error)) << error;
  sqlite3* other = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(file.c_str(), &other));

  // The second connection takes an exclusive lock, which blocks the store's writes.
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr));
  // The lambda owns no lock of its own. It commits on the same connection, 150 ms later, to
  // release the lock.
  std::thread release([other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  });
  EXPECT_EQ(0, Create(store.get(), MakeCharacter("Patient", 1, 1)).failed) << "the creation waited for the lock";
  // The thread is joined before `other` is used again, because both touch the same connection.
  release.join();

  ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr));
  // This exclusive lock is never released while the creation runs. The creation gives up after the
  // 600 ms wait, and its error mentions "locked".
  const CreateResult refused = Create(store.get(), MakeCharacter("Hasty", 1, 2));
  EXPECT_EQ(1, refused.failed);
  EXPECT_NE(std::string::npos, refused.error.find("locked")) << refused.error;
  sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
  EXPECT_EQ(0, ListStatus(store.get(), 1).failed) << "in WAL mode a list reads past a writer";
  // The commit releases the lock before the connection is closed. The store is stopped last.
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  StopCharacterStore(store.get());
}

// The user id is above the signed 64-bit maximum. It must come back unchanged through create, list
// and delete.
TEST_F(StoreTest, UserIdsAboveTheSignedRangeRoundTrip) {
  const std::uint64_t bigUser = 0xFFFFFFFFFFFFFFF0ull;
  ASSERT_EQ(0, Create(MakeCharacter("Bigowner", bigUser, 16)).failed);
  const SlotList slots = List(bigUser);
  // Slot 16 is the last slot and sits at index 15.
  ASSERT_TRUE(slots[15].has_value());
  EXPECT_EQ(bigUser, slots[15]->data.userId);
  // A user id one lower shares no characters, so the key is not cut or rounded.
  EXPECT_EQ(0, CountCharacters(List(bigUser - 1)));
  EXPECT_EQ(0, Delete(bigUser, 16));
}

}  // namespace
}  // namespace ms::test
