// Runs store jobs on the real worker thread and waits for their completions.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sqlite3.h>

#include <functional>

#include "game/store/character_jobs.h"
#include "platform/digest.h"

namespace ms::test {

// A one-shot signal from the worker thread to the test thread.
class Signal {
 public:
  // Notifies under the lock: the waiter may destroy the signal as soon as
  // it sees raised_.
  void Raise() {
    std::lock_guard<std::mutex> guard(mutex_);
    raised_ = true;
    cv_.notify_all();
  }
  // False when nothing came within ten seconds (the worker is stuck).
  bool Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [this] { return raised_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool raised_ = false;
};

// Entry s - 1 holds slot s. A vector, not a std::array: GCC 12 at -O2 leaves
// the engaged flags of a std::array of std::optional uninitialised.
using SlotList = std::vector<std::optional<characterRecord_t>>;

// What the completions copied out. Heap-allocated and kept alive on a time-out,
// since the job may still run later.
struct Outcome {
  Signal done;
  SlotList slots = SlotList(kCharacterSlots);
  std::optional<characterRecord_t> loaded;
  std::uint8_t failed = 0xEE;
  std::uint8_t nameTaken = 0xEE;
  std::uint8_t slotTaken = 0xEE;
  std::uint8_t gone = 0xEE;
  std::string error;
};

inline void OnListed(void* context, void* jobData) {
  auto* out = static_cast<Outcome*>(context);
  auto* data = static_cast<listCharactersData_t*>(jobData);
  for (int i = 0; i < kCharacterSlots; ++i) {
    if (data->results[i]) out->slots[i] = *data->results[i];
  }
  out->failed = data->failed;
  out->error = data->error;
  out->done.Raise();
}

inline void OnLoaded(void* context, void* jobData) {
  auto* out = static_cast<Outcome*>(context);
  auto* data = static_cast<loadCharacterData_t*>(jobData);
  if (data->result) out->loaded = *data->result;
  out->failed = data->failed;
  out->error = data->error;
  out->done.Raise();
}

inline void OnCreated(void* context, void* jobData) {
  auto* out = static_cast<Outcome*>(context);
  auto* data = static_cast<createCharacterData_t*>(jobData);
  out->failed = data->failed;
  out->nameTaken = data->nameTaken;
  out->slotTaken = data->slotTaken;
  out->error = data->error;
  delete data;  // the create completion owns the data
  out->done.Raise();
}

inline void OnDeleted(void* context, void* jobData) {
  auto* out = static_cast<Outcome*>(context);
  out->failed = static_cast<deleteCharacterData_t*>(jobData)->failed;
  out->done.Raise();
}

// Pushes one job and waits for its completion. Null on failure (reported).
inline Outcome* Run(DataInterfaceWorkerThread_t* store, databaseJob_t job, databaseCompletion_t completion,
                    void* data) {
  auto* out = new Outcome;
  if (!PushDatabaseJob(store, job, completion, out, data)) {
    ADD_FAILURE() << "push refused";
    delete out;
    return nullptr;
  }
  if (!out->done.Wait()) {
    ADD_FAILURE() << "no completion within ten seconds";
    return nullptr;  // leaked on purpose: the job may still write into it
  }
  return out;
}

inline SlotList List(DataInterfaceWorkerThread_t* store, std::uint64_t userId, std::int32_t slot = -1) {
  auto* data = new listCharactersData_t;
  data->userId = userId;
  data->slot = slot;
  Outcome* out = Run(store, ListCharactersJob, OnListed, data);
  SlotList slots(kCharacterSlots);
  if (out) slots = out->slots;
  delete out;
  return slots;
}

// Whether a list could be read, and the database's reason when not.
struct ReadStatus {
  std::uint8_t failed = 0xEE;
  std::string error;
};

inline ReadStatus ListStatus(DataInterfaceWorkerThread_t* store, std::uint64_t userId) {
  auto* data = new listCharactersData_t;
  data->userId = userId;
  Outcome* out = Run(store, ListCharactersJob, OnListed, data);
  ReadStatus status;
  if (out) status = {out->failed, out->error};
  delete out;
  return status;
}

inline std::optional<characterRecord_t> Load(DataInterfaceWorkerThread_t* store, std::uint64_t userId,
                                             std::int32_t slot) {
  auto* data = new loadCharacterData_t;
  data->userId = userId;
  data->slot = slot;
  Outcome* out = Run(store, LoadCharacterJob, OnLoaded, data);
  std::optional<characterRecord_t> loaded;
  if (out) loaded = out->loaded;
  delete out;
  return loaded;
}

struct CreateResult {
  std::uint8_t failed = 0xEE;
  std::uint8_t nameTaken = 0xEE;
  std::uint8_t slotTaken = 0xEE;
  std::string error;
};

inline CreateResult Create(DataInterfaceWorkerThread_t* store, const characterData_t& character) {
  auto* data = new createCharacterData_t;
  data->character = character;
  data->failed = 0xEE;  // the job must clear both
  data->nameTaken = 0xEE;
  data->slotTaken = 0xEE;
  Outcome* out = Run(store, CreateCharacterJob, OnCreated, data);
  CreateResult result;
  if (out) result = {out->failed, out->nameTaken, out->slotTaken, out->error};
  delete out;
  return result;
}

// The delete job's failed byte, or 0xEE when it never completed.
inline std::uint8_t Delete(DataInterfaceWorkerThread_t* store, std::uint64_t userId, std::int32_t slot) {
  auto* data = new deleteCharacterData_t;
  data->userId = userId;
  data->slot = slot;
  Outcome* out = Run(store, DeleteCharacterJob, OnDeleted, data);
  std::uint8_t failed = out ? out->failed : 0xEE;
  delete out;
  return failed;
}

inline void OnSavedForTest(void* context, void* jobData) {
  auto* out = static_cast<Outcome*>(context);
  auto* data = static_cast<saveCharacterData_t*>(jobData);
  out->failed = data->failed;
  out->gone = data->gone;
  out->error = data->error;
  out->done.Raise();
}

// The save job's gone byte (the character's row was not there), or 0xEE.
inline std::uint8_t SaveFoundNoRow(DataInterfaceWorkerThread_t* store, std::uint64_t characterId,
                                   const keptState_t& state) {
  auto* data = new saveCharacterData_t;
  data->characterId = characterId;
  data->state = state;
  Outcome* out = Run(store, SaveCharacterJob, OnSavedForTest, data);
  std::uint8_t gone = out ? out->gone : 0xEE;
  delete out;
  return gone;
}

// The save job's failed byte, or 0xEE when it never completed.
inline std::uint8_t Save(DataInterfaceWorkerThread_t* store, std::uint64_t characterId, const keptState_t& state,
                         const playTime_t& played = {}) {
  auto* data = new saveCharacterData_t;
  data->characterId = characterId;
  data->state = state;
  data->played = played;
  data->failed = 0xEE;
  Outcome* out = Run(store, SaveCharacterJob, OnSavedForTest, data);
  std::uint8_t failed = out ? out->failed : 0xEE;
  delete out;
  return failed;
}

// Runs SQL of the test's own on the worker thread, which owns the database.
struct SqlRequest {
  std::string sql;
  std::vector<std::string> firstColumn;  // text of column 0 of every row
  int rc = -1;
};

inline void SqlJob(sqlite3* database, void* jobData, databaseCompletion_t completion, void* context) {
  auto* request = static_cast<SqlRequest*>(jobData);
  sqlite3_stmt* stmt = nullptr;
  request->rc = sqlite3_prepare_v2(database, request->sql.c_str(), -1, &stmt, nullptr);
  if (request->rc == SQLITE_OK) {
    while ((request->rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(stmt, 0);
      request->firstColumn.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
    }
  }
  sqlite3_finalize(stmt);
  completion(context, jobData);
}

inline void OnSql(void* context, void*) { static_cast<Outcome*>(context)->done.Raise(); }

inline std::vector<std::string> Sql(DataInterfaceWorkerThread_t* store, const std::string& sql) {
  auto* request = new SqlRequest;
  request->sql = sql;
  Outcome* out = Run(store, SqlJob, OnSql, request);
  if (out == nullptr) return {};  // request left alone: the job may still run
  delete out;
  EXPECT_EQ(SQLITE_DONE, request->rc) << sql;
  std::vector<std::string> rows = std::move(request->firstColumn);
  delete request;
  return rows;
}

inline int CountCharacters(const SlotList& slots) {
  int n = 0;
  for (const auto& s : slots) n += s.has_value() ? 1 : 0;
  return n;
}

// A character as character selection would build it.
inline characterData_t MakeCharacter(const char* name, std::uint64_t userId, std::uint8_t slot) {
  characterData_t c;
  std::strncpy(c.name, name, sizeof(c.name) - 1);
  std::strncpy(c.lastName, "Vantreck", sizeof(c.lastName) - 1);
  c.genderFlag = 1;
  c.race = 2;
  c.slot = slot;
  c.classId = 1;
  c.userId = userId;
  c.x = 894.9f;
  c.y = 307.9f;
  c.z = 347.1f;
  c.contextId = 1220;
  for (int i = 0; i < kAppearancePairs; ++i) {
    c.appearance[i].classId = 10000u + static_cast<std::uint32_t>(i);
    c.appearance[i].hue = 0xFF808080u - static_cast<std::uint32_t>(i);
  }
  return c;
}

// Every test starts on a fresh in-memory store of its own and leaves none
// running.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(TryStartCharacterStore(store(), ":memory:", &error)) << error;
  }
  void TearDown() override { StopCharacterStore(store()); }

  DataInterfaceWorkerThread_t* store() { return store_.get(); }
  Outcome* Run(databaseJob_t job, databaseCompletion_t completion, void* data) {
    return test::Run(store(), job, completion, data);
  }
  SlotList List(std::uint64_t userId, std::int32_t slot = -1) { return test::List(store(), userId, slot); }
  std::optional<characterRecord_t> Load(std::uint64_t userId, std::int32_t slot) {
    return test::Load(store(), userId, slot);
  }
  CreateResult Create(const characterData_t& character) { return test::Create(store(), character); }
  std::uint8_t Delete(std::uint64_t userId, std::int32_t slot) { return test::Delete(store(), userId, slot); }

 private:
  std::unique_ptr<DataInterfaceWorkerThread_t> store_ = std::make_unique<DataInterfaceWorkerThread_t>();
};

// The file's text with `edit` applied to its content, and the checksum made
// to match again (as a hand-edited file whose author knows the format).
inline std::string Edited(const std::string& text, const std::function<void(rapidjson::Document&)>& edit, bool rehash) {
  rapidjson::Document doc;
  doc.Parse(text.c_str());
  edit(doc);
  if (rehash && doc.HasMember("content")) {
    rapidjson::StringBuffer content;
    rapidjson::Writer<rapidjson::StringBuffer> w(content);
    doc["content"].Accept(w);
    std::uint8_t digest[platform::kSha256Size];
    EXPECT_TRUE(platform::Sha256(content.GetString(), content.GetSize(), digest));
    std::string hex;
    for (std::uint8_t b : digest) {
      hex += "0123456789abcdef"[b >> 4];
      hex += "0123456789abcdef"[b & 15];
    }
    doc["sha256"].SetString(hex.c_str(), static_cast<rapidjson::SizeType>(hex.size()), doc.GetAllocator());
  }
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> w(out);
  doc.Accept(w);
  return out.GetString();
}

// Aria: items in all three containers, skills, abilities and an option byte.
inline keptState_t AriaProgress() {
  keptState_t k;
  k.present = true;
  k.level = 8;
  k.experience = 1234;
  k.credits = 505;
  k.prestige = 7;
  k.body = 2;
  k.classId = 3662;
  k.contextId = 1220;
  k.x = 900.5f;
  k.y = 310.25f;
  k.z = -12.125f;
  k.rotation = 1.5f;
  k.skills[4] = 3;
  k.skills[72] = 5;
  k.abilities[2] = 77;
  k.abilityValues[2] = 5;
  k.optionByte = 9;
  k.activeWeaponSlot = 1;
  k.numLogins = 4;
  k.items = {{1, 200, 8, 3, 0}, {8, 14, 36, 1, 0}, {9, 1, 39, 1, 12}};
  return k;
}

// Every field of the character, its kept state and its play time.
inline void ExpectSameCharacter(const characterRecord_t& want, const characterRecord_t& got, const char* way) {
  EXPECT_STREQ(want.data.name, got.data.name) << way;
  EXPECT_STREQ(want.data.lastName, got.data.lastName) << way;
  EXPECT_EQ(want.data.genderFlag, got.data.genderFlag) << way;
  EXPECT_EQ(want.data.race, got.data.race) << way;
  EXPECT_EQ(want.data.classId, got.data.classId) << way;
  EXPECT_EQ(want.data.contextId, got.data.contextId) << way;
  EXPECT_EQ(want.data.x, got.data.x) << way;
  EXPECT_EQ(want.data.y, got.data.y) << way;
  EXPECT_EQ(want.data.z, got.data.z) << way;
  for (int i = 0; i < kAppearancePairs; ++i) {
    EXPECT_EQ(want.data.appearance[i].classId, got.data.appearance[i].classId) << way << " appearance " << i;
    EXPECT_EQ(want.data.appearance[i].hue, got.data.appearance[i].hue) << way << " appearance " << i;
  }
  EXPECT_EQ(want.kept, got.kept) << way << ": items, skills, abilities, option byte and progress";
  EXPECT_EQ(want.played.totalSeconds, got.played.totalSeconds) << way;
  EXPECT_EQ(want.played.lastPlayed, got.played.lastPlayed) << way;
}

}  // namespace ms::test
