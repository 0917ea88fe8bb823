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
#include <sqlite3.h>

#include "game/store/character_jobs.h"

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

}  // namespace ms::test
