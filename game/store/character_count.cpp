#include "game/store/character_count.h"

#include <sqlite3.h>

#include "common/mutex.h"

namespace {

struct countData_t {
  ms::Mutex mutex;
  ms::CondVar done;  // waited on with mutex
  bool finished MS_GUARDED_BY(mutex) = false;
  // Written by the job before `finished` is set, read after it is seen.
  bool ok = false;
  std::int64_t count = 0;
};

void CountJob(sqlite3* database, void* jobData, databaseCompletion_t completion, void* context) {
  auto* data = static_cast<countData_t*>(jobData);
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(database, "SELECT COUNT(*) FROM characters", -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    data->count = sqlite3_column_int64(statement, 0);
    data->ok = true;
  }
  sqlite3_finalize(statement);
  completion(context, jobData);
}

void OnCounted(void*, void* jobData) {
  auto* data = static_cast<countData_t*>(jobData);
  ms::MutexLock guard(&data->mutex);
  data->finished = true;
  data->done.SignalAll();
}

}  // namespace

bool CountCharacters(DataInterfaceWorkerThread_t* store, std::int64_t* count) {
  countData_t data;
  if (!PushDatabaseJob(store, &CountJob, &OnCounted, nullptr, &data)) return false;
  // The job always completes: the worker runs every queued job before it stops.
  ms::MutexLock lock(&data.mutex);
  while (!data.finished) data.done.Wait(&data.mutex);
  *count = data.count;
  return data.ok;
}
