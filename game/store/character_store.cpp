#include "game/store/character_store.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "common/log.h"
#include "game/store/database_file.h"
#include "platform/system.h"

namespace {

std::uint32_t NextIndex(std::uint32_t index) { return (index + 1) % kDatabaseRingSize; }

// False when the ring is full.
bool TryPutInRing(DataInterfaceWorkerThread_t* worker, const databaseJobEntry_t& entry)
    MS_REQUIRES(worker->ringMutex) {
  const std::uint32_t write = worker->writeIndex.load(std::memory_order_relaxed);
  if (NextIndex(write) == worker->readIndex.load(std::memory_order_acquire)) return false;
  worker->jobs[write] = entry;
  worker->writeIndex.store(NextIndex(write), std::memory_order_release);
  return true;
}

void CopyNowJob(sqlite3*, void* jobData, databaseCompletion_t, void*) {
  CopyDatabaseNow(static_cast<DataInterfaceWorkerThread_t*>(jobData));
}

}  // namespace

bool QueueCopyNow(DataInterfaceWorkerThread_t* worker) {
  return TryPushDatabaseJob(worker, &CopyNowJob, nullptr, nullptr, worker);
}

bool TryStartCharacterStore(DataInterfaceWorkerThread_t* w, const char* name, std::string* error) {
  DataInterfaceWorkerThread_t& worker = *w;
  if (worker.thread.joinable()) {
    {
      ms::MutexLock guard(&worker.ringMutex);
      if (worker.accepting) return true;
    }
    worker.thread.join();  // stopped from its own completion, not joined yet
  }

  if (IsFileDatabaseName(name)) {
    if (!OpenFileDatabase(&worker, name, error)) return false;
  } else {
    if (!OpenMemoryDatabase(&worker, name, error)) return false;
  }

  {
    ms::MutexLock guard(&worker.ringMutex);
    worker.readIndex.store(0, std::memory_order_relaxed);
    worker.writeIndex.store(0, std::memory_order_relaxed);
    worker.stopRequested = false;
    worker.ownOverflow.clear();
  }
  worker.thread = std::thread(RunDataInterfaceWorker, &worker);
  {
    ms::MutexLock guard(&worker.ringMutex);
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
    ms::MutexLock guard(&worker.ringMutex);
    worker.stopRequested = true;
    worker.jobPushed.SignalAll();
    // The worker cannot join itself: it stops once the ring is empty and a
    // later call from another thread joins it.
    if (std::this_thread::get_id() == worker.workerId) return;
  }
  worker.thread.join();
  ms::MutexLock guard(&worker.ringMutex);
  worker.workerId = std::thread::id();
}

namespace {

// 1 queued, 0 the ring is full (another thread's push), -1 the store does
// not run.
int PushOnce(DataInterfaceWorkerThread_t* w, const databaseJobEntry_t& entry) {
  DataInterfaceWorkerThread_t& worker = *w;
  ms::MutexLock guard(&worker.ringMutex);
  if (!worker.accepting) return -1;
  const bool fromWorker = std::this_thread::get_id() == worker.workerId;
  // The worker's own pushes keep their order behind its earlier overflow.
  if (fromWorker && !worker.ownOverflow.empty()) {
    worker.ownOverflow.push_back(entry);
    return 1;
  }
  // Others wait behind that overflow too: it was pushed before them.
  if ((fromWorker || worker.ownOverflow.empty()) && TryPutInRing(&worker, entry)) {
    worker.jobPushed.Signal();
    return 1;
  }
  // Waiting here would wait for itself: only the worker frees entries.
  if (fromWorker) {
    worker.ownOverflow.push_back(entry);
    return 1;
  }
  return 0;
}

}  // namespace

bool PushDatabaseJob(DataInterfaceWorkerThread_t* worker, databaseJob_t job, databaseCompletion_t completion,
                     void* context, void* jobData) {
  if (job == nullptr) return false;
  const databaseJobEntry_t entry{job, completion, context, jobData};
  for (;;) {
    const int pushed = PushOnce(worker, entry);
    if (pushed != 0) return pushed > 0;
    platform::YieldThread();
  }
}

bool TryPushDatabaseJob(DataInterfaceWorkerThread_t* worker, databaseJob_t job, databaseCompletion_t completion,
                        void* context, void* jobData) {
  if (job == nullptr) return false;
  return PushOnce(worker, databaseJobEntry_t{job, completion, context, jobData}) > 0;
}

bool StoreAccepts(DataInterfaceWorkerThread_t* worker) {
  ms::MutexLock guard(&worker->ringMutex);
  return worker->accepting;
}

namespace {

// A job in the ring, or the stop asked for.
bool WorkerHasWork(DataInterfaceWorkerThread_t* worker) MS_REQUIRES(worker->ringMutex) {
  return worker->readIndex.load(std::memory_order_relaxed) != worker->writeIndex.load(std::memory_order_acquire) ||
         worker->stopRequested;
}

}  // namespace

void RunDataInterfaceWorker(DataInterfaceWorkerThread_t* worker) {
  for (;;) {
    databaseJobEntry_t entry;
    {
      ms::MutexLock lock(&worker->ringMutex);
      while (!worker->ownOverflow.empty() && TryPutInRing(worker, worker->ownOverflow.front())) {
        worker->ownOverflow.pop_front();
      }
      // A file database wakes for its periodic copy too.
      if (worker->file.path.empty()) {
        while (!WorkerHasWork(worker)) worker->jobPushed.Wait(&worker->ringMutex);
      } else {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(MsUntilCopy(worker));
        while (!WorkerHasWork(worker)) {
          const auto now = std::chrono::steady_clock::now();
          if (now >= until) break;
          worker->jobPushed.WaitFor(&worker->ringMutex, until - now);
        }
      }
      const std::uint32_t read = worker->readIndex.load(std::memory_order_relaxed);
      if (read != worker->writeIndex.load(std::memory_order_acquire)) {
        entry = worker->jobs[read];
        // The entry is copied, so it is free before the job runs; a completion
        // that pushes finds room more often.
        worker->readIndex.store(NextIndex(read), std::memory_order_release);
      } else if (worker->stopRequested) {
        // Stop asked for and nothing left: the overflow went into the ring above.
        worker->accepting = false;
        break;
      }
    }
    if (!worker->file.path.empty()) KeepDatabaseFile(worker);
    if (entry.job) entry.job(worker->database, entry.jobData, entry.completion, entry.context);
  }
  CloseDatabase(worker);
}
