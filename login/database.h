// Database jobs: a process step that runs on a database thread with a driver,
// and a completion step that runs back on the thread that submitted the job.
// The login server can check logins this way when a job queue is attached.
//
// Lock use: the pending lock, the completion table lock and each completion
// queue's lock are held only for one queue operation, never while a job runs.
// Lock order: the completion table lock before a completion queue's lock (a
// database thread holds both while it appends a finished job, so that its
// submitter cannot unregister the queue under it).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>
#include "common/mutex.h"
#include <thread>

#include "common/spin_lock.h"

namespace mz::Database {

// Rows of one query. Destroying it releases it.
class ResultSet {
 public:
  virtual ~ResultSet() = default;
  // Moves to the next row; false when there is none.
  virtual bool NextRow() = 0;
  virtual std::string ColumnText(int column) = 0;
};

// An account database, implemented outside the program. One driver is used
// by one database thread at a time.
class Driver {
 public:
  virtual ~Driver() = default;
  // Runs `statement` with its "?" parameters bound, in order, to `parameters`
  // (never pasted into the text). False when the query fails.
  virtual bool Query(const std::string& statement, const std::vector<std::string>& parameters,
                     std::unique_ptr<ResultSet>* rows) = 0;
};

using ProcessFn = std::function<bool(Driver* driver, void** result, void** request)>;
using CompletionFn = std::function<void(bool ok, void** result, void** request)>;
// Frees the request and the result of a job that never reaches its completion.
using ReleaseFn = std::function<void(void** result, void** request)>;

struct Job {
  std::uint32_t submittingThread = 0;
  ProcessFn process;
  CompletionFn completion;
  ReleaseFn release;
  void* request = nullptr;
  void* result = nullptr;
  bool failed = false;
};

class JobQueue {
 public:
  JobQueue() = default;
  // Jobs still held are released, not completed.
  ~JobQueue();
  JobQueue(const JobQueue&) = delete;
  JobQueue& operator=(const JobQueue&) = delete;

  // Submitting side: register before the first Submit, deliver on the same
  // thread, unregister when done. Unregistering releases the finished jobs
  // that were never delivered.
  void RegisterThread();
  void UnregisterThread();
  void Submit(void* request, ProcessFn process, CompletionFn completion, ReleaseFn release);
  // Runs the completion of the oldest finished job of the calling thread.
  // False when there is none, or when the thread never registered (a
  // programming error, logged).
  bool DeliverOne();

  // Database side, on any thread: takes the oldest pending job, processes it
  // with `driver` and hands it to its submitter's completion queue; a job whose
  // submitter has no completion queue any more is released. False when no job
  // was pending.
  bool ProcessOne(Driver* driver);

  std::size_t PendingCount();

  // Runs after every Submit, outside the queue's locks: the wake of a
  // database thread. Set before the first Submit.
  void SetSubmitHook(std::function<void()> hook) { submitted_ = std::move(hook); }

 private:
  struct CompletionQueue {
    ms::SpinLock lock;
    std::deque<Job> jobs MS_GUARDED_BY(lock);
  };

  static void Release(Job* job);
  // The queue of `thread`, or null. Only that thread may use the pointer after
  // the table lock is gone: only it unregisters the queue.
  CompletionQueue* FindQueue(std::uint32_t thread);

  ms::SpinLock pendingLock_;
  std::deque<Job> pending_ MS_GUARDED_BY(pendingLock_);

  ms::SpinLock tableLock_;
  // Node-based, so a queue stays put until erased.
  std::unordered_map<std::uint32_t, std::unique_ptr<CompletionQueue>> completions_ MS_GUARDED_BY(tableLock_);

  std::function<void()> submitted_;
};

// A database thread: takes the queue's jobs as they are submitted and
// processes them with its driver (which may be null when the jobs' process
// steps need none); `processed` runs after each job, on this thread (the
// submitter's wake, so that it delivers at once).
class Worker {
 public:
  Worker() = default;
  ~Worker() { Stop(); }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // The queue and the driver outlive the worker. Start-up thread.
  void Start(JobQueue* queue, Driver* driver, std::function<void()> processed);
  // Joins the thread after the job it is processing; jobs still pending stay
  // in the queue. Start-up thread.
  void Stop();

 private:
  void Body();

  JobQueue* queue_ = nullptr;
  Driver* driver_ = nullptr;
  std::function<void()> processed_;
  ms::Mutex mutex_;
  ms::CondVar wake_;  // waited on with mutex_
  bool submitted_ MS_GUARDED_BY(mutex_) = false;
  bool stop_ MS_GUARDED_BY(mutex_) = false;
  std::thread thread_;
};

}  // namespace mz::Database
