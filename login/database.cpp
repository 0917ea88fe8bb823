/*
 * Runs database jobs across threads. Submit appends to the pending deque and calls the submit
 * hook, and the Worker thread that the hook wakes drains the deque with ProcessOne. Each finished
 * job goes to the completion queue of the thread that submitted it, where DeliverOne runs its
 * completion. A job with no completion step, or with no registered submitter, is released instead.
 */
#include "login/database.h"

#include <utility>

#include "common/log.h"
#include "platform/system.h"

namespace mz::Database {

JobQueue::~JobQueue() {
  for (Job& job : pending_) Release(&job);
  for (auto& entry : completions_) {
    for (Job& job : entry.second->jobs) Release(&job);
  }
}

void JobQueue::Release(Job* job) {
  // A later Release of the same job then passes nulls rather than the freed pointers.
  if (job->release) job->release(&job->result, &job->request);
  job->request = nullptr;
  job->result = nullptr;
}

JobQueue::CompletionQueue* JobQueue::FindQueue(std::uint32_t thread) {
  ms::SpinLockGuard guard(&tableLock_);
  auto it = completions_.find(thread);
  return it == completions_.end() ? nullptr : it->second.get();
}

void JobQueue::RegisterThread() {
  std::uint32_t thread = platform::CurrentThreadId();
  ms::SpinLockGuard guard(&tableLock_);
  // A second registration keeps the existing queue and any jobs in it.
  if (completions_.find(thread) == completions_.end()) {
    completions_.emplace(thread, std::make_unique<CompletionQueue>());
  }
}

void JobQueue::UnregisterThread() {
  std::unique_ptr<CompletionQueue> queue;
  {
    ms::SpinLockGuard guard(&tableLock_);
    auto it = completions_.find(platform::CurrentThreadId());
    if (it == completions_.end()) return;
    // ProcessOne appends while holding the table lock, so once the queue is out of the table it
    // either already holds the job or the job is released on the database thread.
    queue = std::move(it->second);
    completions_.erase(it);
  }
  // Unreachable now: no database thread can append to it any more.
  std::deque<Job> jobs;
  {
    ms::SpinLockGuard guard(&queue->lock);
    jobs.swap(queue->jobs);
  }
  for (Job& job : jobs) Release(&job);
}

void JobQueue::Submit(void* request, ProcessFn process, CompletionFn completion, ReleaseFn release) {
  Job job;
  job.submittingThread = platform::CurrentThreadId();
  job.process = std::move(process);
  job.completion = std::move(completion);
  job.release = std::move(release);
  job.request = request;
  {
    ms::SpinLockGuard guard(&pendingLock_);
    pending_.push_back(std::move(job));
  }
  if (submitted_) submitted_();
}

bool JobQueue::DeliverOne() {
  CompletionQueue* queue = FindQueue(platform::CurrentThreadId());
  if (queue == nullptr) {
    ms::Log(ms::kError, " database job delivery on a thread without a completion queue\r\n");
    return false;
  }
  Job job;
  {
    ms::SpinLockGuard guard(&queue->lock);
    if (queue->jobs.empty()) return false;
    job = std::move(queue->jobs.front());
    queue->jobs.pop_front();
  }
  // A job without a completion step is released here, so its request and result are still freed.
  if (job.completion) {
    job.completion(!job.failed, &job.result, &job.request);
  } else {
    Release(&job);
  }
  return true;
}

bool JobQueue::ProcessOne(Driver* driver) {
  Job job;
  {
    ms::SpinLockGuard guard(&pendingLock_);
    if (pending_.empty()) return false;
    job = std::move(pending_.front());
    pending_.pop_front();
  }
  // A missing process step counts as a failure, which the completion sees as ok=false.
  job.failed = !(job.process && job.process(driver, &job.result, &job.request));
  {
    ms::SpinLockGuard tableGuard(&tableLock_);
    auto it = completions_.find(job.submittingThread);
    if (it != completions_.end()) {
      CompletionQueue* queue = it->second.get();
      ms::SpinLockGuard queueGuard(&queue->lock);
      queue->jobs.push_back(std::move(job));
      return true;
    }
  }
  // No registered submitter: the job is released here, and true is still returned because a job
  // was taken.
  Release(&job);
  return true;
}

std::size_t JobQueue::PendingCount() {
  ms::SpinLockGuard guard(&pendingLock_);
  return pending_.size();
}

void Worker::Start(JobQueue* queue, Driver* driver, std::function<void()> processed) {
  if (thread_.joinable()) return;
  queue_ = queue;
  driver_ = driver;
  processed_ = std::move(processed);
  {
    ms::MutexLock guard(&mutex_);
    stop_ = false;
  }
  // Submits that arrive together collapse into one flag, which is enough because the worker then
  // drains the whole pending deque.
  queue_->SetSubmitHook([this] {
    ms::MutexLock guard(&mutex_);
    submitted_ = true;
    wake_.Signal();
  });
  thread_ = std::thread(&Worker::Body, this);
}

void Worker::Stop() {
  if (!thread_.joinable()) return;
  {
    ms::MutexLock guard(&mutex_);
    stop_ = true;
    wake_.Signal();
  }
  thread_.join();
  queue_->SetSubmitHook(nullptr);
}

void Worker::Body() {
  for (;;) {
    {
      ms::MutexLock lock(&mutex_);
      while (!submitted_ && !stop_) wake_.Wait(&mutex_);
      if (stop_) return;
      // Cleared before draining, so a submit during the drain sets it again and brings one more
      // pass.
      submitted_ = false;
    }
    while (queue_->ProcessOne(driver_)) {
      if (processed_) processed_();
      ms::MutexLock guard(&mutex_);
      // Checked between jobs, so Stop waits for the job in progress but not for the rest.
      if (stop_) return;
    }
  }
}

}  // namespace mz::Database
