// The character store: an SQLite database of characters owned by one worker
// thread, which runs jobs from a 128-entry ring in push order, one at a time.
// A job runs a statement and then calls its completion on the worker thread.
//
// The database is ":memory:" unless a setting names a file; a file keeps its
// characters across restarts.
//
// Threads: any thread may push, the worker's own completions included. Every
// statement and every completion runs on the worker thread. The context
// pointer of a job belongs to the caller; the store only passes it on.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include "common/mutex.h"
#include <string>
#include <thread>

#include "platform/file_lock.h"

struct sqlite3;

inline constexpr std::uint32_t kDatabaseRingSize = 128;
// How long a statement waits for a lock another connection holds on the file.
inline constexpr int kStoreBusyTimeoutMs = 5000;
// Room for the database's reason when a job fails.
inline constexpr std::size_t kStoreErrorSize = 160;

// Completion: (context, job data). Job: (database, job data, completion,
// context); it runs its statement and calls the completion.
typedef void (*databaseCompletion_t)(void* context, void* jobData);
typedef void (*databaseJob_t)(sqlite3* database, void* jobData, databaseCompletion_t completion,
                              void* context);

struct databaseJobEntry_t {
  databaseJob_t job = nullptr;
  databaseCompletion_t completion = nullptr;
  void* context = nullptr;
  void* jobData = nullptr;
};

// The lock of a file database: `<resolved path>.lock` (`nameFile`), and the
// lock on the file itself that no other name of it (a link) gets past.
struct databaseLock_t {
  platform::FileLock onName;
  platform::FileLock onFile;
  std::string nameFile;
};

// What the program holds of a file database: its locks, the file the
// connection has open, and when and as what it was copied last. Set before
// the start (the copy settings) and by the start and the stop; between
// them, the worker thread's only.
struct databaseFile_t {
  // How many copies to keep, and every how many milliseconds one is made
  // while something was written.
  int backupKeep = 10;
  std::uint32_t backupIntervalMs = 30u * 60u * 1000u;
  std::string path;  // empty for ":memory:"
  databaseLock_t lock;
  platform::FileIdentity identity;
  platform::FileIdentity lostIdentity;  // what stood at the path when writing it again failed
  std::int64_t changesAtCopy = 0;  // sqlite3_total_changes64 at the last copy
  // The newest copy holds what the file held at changesAtCopy.
  bool copyCurrent = false;
  std::uint32_t lastCopyMs = 0;  // tick count of the last copy
};

// The worker's record; its owner (the game server) creates it and passes it
// to every pusher. An entry is filled completely before writeIndex moves past
// it. At most kDatabaseRingSize - 1 jobs are pending;
// a pusher that finds the ring full waits until the worker frees an entry.
struct DataInterfaceWorkerThread_t {
  sqlite3* database = nullptr;  // worker thread only
  int busyTimeoutMs = kStoreBusyTimeoutMs;  // set before the start
  databaseFile_t file;
  databaseJobEntry_t jobs[kDatabaseRingSize];
  std::atomic<std::uint32_t> writeIndex{0};  // next entry to fill, 0-127
  std::atomic<std::uint32_t> readIndex{0};   // next entry to run, 0-127

  // Pushes, the idle wait and the stop request are serialised by ringMutex.
  ms::Mutex ringMutex;
  ms::CondVar jobPushed;  // waited on with ringMutex
  bool stopRequested MS_GUARDED_BY(ringMutex) = false;
  bool accepting MS_GUARDED_BY(ringMutex) = false;  // false once the worker has left
  // Jobs the worker's completions pushed while the ring was full, in push
  // order. The worker cannot wait for itself to free an entry, so these wait
  // here and enter the ring as entries free up.
  std::deque<databaseJobEntry_t> ownOverflow MS_GUARDED_BY(ringMutex);
  std::thread::id workerId MS_GUARDED_BY(ringMutex);
  std::thread thread;        // started and joined by the main thread
};

// Opens the database `name` (a file name or ":memory:"), creates the table
// and starts the worker. When the database cannot be opened, logs the red
// "Error opening sqlite database" line and ends the process with exit code
// -1. Does nothing when the store already runs. The thread that owns the
// record (the main thread).
void StartCharacterStore(DataInterfaceWorkerThread_t* worker, const char* name);
// The same without the log line and the exit: false with SQLite's message in
// `error` when the database cannot be opened.
bool TryStartCharacterStore(DataInterfaceWorkerThread_t* worker, const char* name, std::string* error);

// Asks the worker to stop: it runs every job already queued (and those their
// completions push), closes the database and is joined. Does nothing when
// the store does not run. From a completion it only asks; the worker is
// joined by the next call from another thread (or the next start).
void StopCharacterStore(DataInterfaceWorkerThread_t* worker);

// Queues a job. Waits (yielding) while the ring is full. False when the store
// does not run; the caller then still owns the job data. Any thread.
bool PushDatabaseJob(DataInterfaceWorkerThread_t* worker, databaseJob_t job, databaseCompletion_t completion,
                     void* context, void* jobData);

// Queues a job when the ring has room; false when it is full or the store
// does not run, and the caller still owns the job data. Never waits: for
// threads that must not stall (the world). From the worker's own
// completions it always queues, as PushDatabaseJob does.
bool TryPushDatabaseJob(DataInterfaceWorkerThread_t* worker, databaseJob_t job, databaseCompletion_t completion,
                        void* context, void* jobData);

// Queues a copy of a file database made now, whatever was saved; the worker
// logs the copy's name (or why none was made). False when the ring is full.
// Never waits: any thread.
bool QueueCopyNow(DataInterfaceWorkerThread_t* worker);

// True while the store takes jobs. Any thread.
bool StoreAccepts(DataInterfaceWorkerThread_t* worker);

// The worker's body; returns once a stop was asked for and the ring is empty.
void RunDataInterfaceWorker(DataInterfaceWorkerThread_t* worker);
