#include "game/store/character_store.h"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/log.h"
#include "game/store/kept_state.h"
#include "platform/system.h"

namespace {

constexpr const char* kCreateTable =
    "CREATE TABLE `characters` ( `id` INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT UNIQUE, `name`, "
    "`lastname`, `slotID`, `userID`, `gender`, `raceID`, `classID`, `ad1_classId`, `ad1_hue`, "
    "`ad2_classId`, `ad2_hue`, `ad3_classId`, `ad3_hue`, `ad4_classId`, `ad4_hue`, `ad5_classId`, "
    "`ad5_hue`, `ad6_classId`, `ad6_hue`, `ad7_classId`, `ad7_hue`, `ad8_classId`, `ad8_hue`, "
    "`ad9_classId`, `ad9_hue`, `ad10_classId`, `ad10_hue`, `ad11_classId`, `ad11_hue`, "
    "`ad12_classId`, `ad12_hue`, `ad13_classId`, `ad13_hue`, `ad14_classId`, `ad14_hue`, "
    "`ad15_classId`, `ad15_hue`, `ad16_classId`, `ad16_hue`, `ad17_classId`, `ad17_hue`, "
    "`ad18_classId`, `ad18_hue`, `ad19_classId`, `ad19_hue`, `ad20_classId`, `ad20_hue`, "
    "`ad21_classId`, `ad21_hue`, `currentContextId`, `posX`, `posY`, `posZ`, `rotation`, `level`, "
    "`credits`, `prestige`, `experience`, `body`, `mind`, `spirit`, `numLogins`, `totalTimePlayed`, "
    "`timeSinceLastPlayed`, `logos`, `clonecredits` )";

std::uint32_t NextIndex(std::uint32_t index) { return (index + 1) % kDatabaseRingSize; }

// Caller holds ringMutex. False when the ring is full.
bool TryPutInRing(DataInterfaceWorkerThread_t* worker, const databaseJobEntry_t& entry) {
  const std::uint32_t write = worker->writeIndex.load(std::memory_order_relaxed);
  if (NextIndex(write) == worker->readIndex.load(std::memory_order_acquire)) return false;
  worker->jobs[write] = entry;
  worker->writeIndex.store(NextIndex(write), std::memory_order_release);
  return true;
}

// Copies a database file to `<file>.bak` with SQLite's online backup, so
// that yesterday's characters can be had back after a mistake. One
// generation: the copy replaces the last one.
void BackUpDatabase(const char* name) {
  if (std::strcmp(name, ":memory:") == 0 || name[0] == '\0' ||
      platform::GetPathKind(name) != platform::PathKind::kFile) {
    return;
  }
  const std::string copy = std::string(name) + ".bak";
  sqlite3* from = nullptr;
  sqlite3* to = nullptr;
  bool copied = sqlite3_open_v2(name, &from, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
                sqlite3_open_v2(copy.c_str(), &to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK;
  if (copied) {
    sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
    copied = backup != nullptr && sqlite3_backup_step(backup, -1) == SQLITE_DONE;
    sqlite3_backup_finish(backup);
    copied = copied && sqlite3_errcode(to) == SQLITE_OK;
  }
  if (!copied) {
    ms::Log(ms::kWarn, " The database could not be copied to %s: %s\r\n", copy.c_str(),
            to != nullptr ? sqlite3_errmsg(to) : "cannot open");
  }
  sqlite3_close(from);
  sqlite3_close(to);
}

}  // namespace

bool TryStartCharacterStore(DataInterfaceWorkerThread_t* w, const char* name, std::string* error) {
  DataInterfaceWorkerThread_t& worker = *w;
  if (worker.thread.joinable()) {
    {
      std::lock_guard<std::mutex> guard(worker.ringMutex);
      if (worker.accepting) return true;
    }
    worker.thread.join();  // stopped from its own completion, not joined yet
  }

  BackUpDatabase(name);
  sqlite3* database = nullptr;
  // One thread owns the connection, so SQLite's own locking is off. CREATE
  // makes the file when a file database is named.
  const int rc = sqlite3_open_v2(name, &database,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    if (error) *error = database ? sqlite3_errmsg(database) : sqlite3_errstr(rc);
    sqlite3_close(database);
    return false;
  }
  // SQLite opens a file lazily: a file that is not a database, or one it can
  // only read, shows here rather than as a silent failure of every job.
  // Another program may hold the file for a moment; wait for it rather than
  // fail at once.
  sqlite3_busy_timeout(database, worker.busyTimeoutMs);
  if (sqlite3_exec(database, "PRAGMA schema_version", nullptr, nullptr, nullptr) != SQLITE_OK) {
    if (error) *error = sqlite3_errmsg(database);
    sqlite3_close(database);
    return false;
  }
  if (sqlite3_db_readonly(database, "main") == 1) {
    if (error) *error = sqlite3_errstr(SQLITE_READONLY);
    sqlite3_close(database);
    return false;
  }
  // A file database made by an earlier run already has the table; the
  // statement then fails and that is fine.
  sqlite3_exec(database, kCreateTable, nullptr, nullptr, nullptr);
  for (std::size_t i = 0; i < kKeptTableCount; ++i) {
    if (sqlite3_exec(database, kKeptTables[i], nullptr, nullptr, nullptr) != SQLITE_OK) {
      if (error) *error = sqlite3_errmsg(database);
      sqlite3_close(database);
      return false;
    }
  }
  // A crash loses at most the saves not yet written and never leaves a
  // half-written file. An in-memory database keeps its own journal.
  sqlite3_exec(database, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  sqlite3_exec(database, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);

  {
    std::lock_guard<std::mutex> guard(worker.ringMutex);
    worker.database = database;
    worker.readIndex.store(0, std::memory_order_relaxed);
    worker.writeIndex.store(0, std::memory_order_relaxed);
    worker.stopRequested = false;
    worker.ownOverflow.clear();
  }
  worker.thread = std::thread(RunDataInterfaceWorker, &worker);
  {
    std::lock_guard<std::mutex> guard(worker.ringMutex);
    worker.workerId = worker.thread.get_id();
    worker.accepting = true;
  }
  return true;
}

void StartCharacterStore(DataInterfaceWorkerThread_t* worker, const char* name) {
  std::string error;
  if (!TryStartCharacterStore(worker, name, &error)) {
    ms::Log(ms::kError, " The character database %s could not be opened: %s\r\n", name,
            error.c_str());
    ms::Log(ms::kError, " Error opening sqlite database: %s\r\n", error.c_str());
    std::exit(-1);
  }
}

void StopCharacterStore(DataInterfaceWorkerThread_t* w) {
  DataInterfaceWorkerThread_t& worker = *w;
  if (!worker.thread.joinable()) return;
  {
    std::lock_guard<std::mutex> guard(worker.ringMutex);
    worker.stopRequested = true;
    worker.jobPushed.notify_all();
    // The worker cannot join itself: it stops once the ring is empty and a
    // later call from another thread joins it.
    if (std::this_thread::get_id() == worker.workerId) return;
  }
  worker.thread.join();
  std::lock_guard<std::mutex> guard(worker.ringMutex);
  worker.workerId = std::thread::id();
}

bool PushDatabaseJob(DataInterfaceWorkerThread_t* w, databaseJob_t job, databaseCompletion_t completion,
                     void* context, void* jobData) {
  if (job == nullptr) return false;
  DataInterfaceWorkerThread_t& worker = *w;
  const databaseJobEntry_t entry{job, completion, context, jobData};
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(worker.ringMutex);
      if (!worker.accepting) return false;
      const bool fromWorker = std::this_thread::get_id() == worker.workerId;
      // The worker's own pushes keep their order behind its earlier overflow.
      if (fromWorker && !worker.ownOverflow.empty()) {
        worker.ownOverflow.push_back(entry);
        return true;
      }
      // Others wait behind that overflow too: it was pushed before them.
      if ((fromWorker || worker.ownOverflow.empty()) && TryPutInRing(&worker, entry)) {
        worker.jobPushed.notify_one();
        return true;
      }
      // Waiting here would wait for itself: only the worker frees entries.
      if (fromWorker) {
        worker.ownOverflow.push_back(entry);
        return true;
      }
    }
    platform::YieldThread();
  }
}

void RunDataInterfaceWorker(DataInterfaceWorkerThread_t* worker) {
  for (;;) {
    databaseJobEntry_t entry;
    {
      std::unique_lock<std::mutex> lock(worker->ringMutex);
      while (!worker->ownOverflow.empty() && TryPutInRing(worker, worker->ownOverflow.front())) {
        worker->ownOverflow.pop_front();
      }
      worker->jobPushed.wait(lock, [worker] {
        return worker->readIndex.load(std::memory_order_relaxed) !=
                   worker->writeIndex.load(std::memory_order_acquire) ||
               worker->stopRequested;
      });
      const std::uint32_t read = worker->readIndex.load(std::memory_order_relaxed);
      if (read == worker->writeIndex.load(std::memory_order_acquire)) {
        // Stop asked for and nothing left: the overflow went into the ring above.
        worker->accepting = false;
        break;
      }
      entry = worker->jobs[read];
      // The entry is copied, so it is free before the job runs; a completion
      // that pushes finds room more often.
      worker->readIndex.store(NextIndex(read), std::memory_order_release);
    }
    entry.job(worker->database, entry.jobData, entry.completion, entry.context);
  }
  sqlite3_close(worker->database);
  worker->database = nullptr;
}
