#include "game/store/pending_saves.h"

#include <algorithm>
#include <vector>

#include "common/log.h"
#include "platform/system.h"

namespace {

// The job data of one write: which character, and the book that holds its
// snapshot (kept alive by the job, since the world may go first).
struct saveRequest_t {
  std::shared_ptr<pendingSaves_t> book;
  DataInterfaceWorkerThread_t* store = nullptr;
  std::uint64_t characterId = 0;
};

std::uint32_t Now(const pendingSaves_t* book) { return book->clock ? book->clock() : platform::TickCountMs(); }

bool Due(const pendingSave_t& entry, std::uint32_t now) {
  return !entry.retrying || static_cast<std::int32_t>(now - entry.retryAtMs) >= 0;
}

void WritePendingSaveJob(sqlite3* database, void* jobData, databaseCompletion_t, void*);

// Queues a write of `entry`; false when the ring is full (the snapshot then
// counts as unqueued, as it did before).
bool Queue(const std::shared_ptr<pendingSaves_t>& book, DataInterfaceWorkerThread_t* store, std::uint64_t characterId,
           pendingSave_t* entry) MS_REQUIRES(book->lock) {
  auto* request = new saveRequest_t{book, store, characterId};
  if (!TryPushDatabaseJob(store, &WritePendingSaveJob, nullptr, nullptr, request)) {
    delete request;
    return false;
  }
  entry->queued = true;
  book->unqueued.fetch_sub(1, std::memory_order_relaxed);
  return true;
}

// Runs on the database worker: writes the newest snapshot of the character,
// then either forgets it (committed, or the character is gone) or keeps it
// for a retry.
void WritePendingSaveJob(sqlite3* database, void* jobData, databaseCompletion_t, void*) {
  std::unique_ptr<saveRequest_t> request(static_cast<saveRequest_t*>(jobData));
  const std::shared_ptr<pendingSaves_t>& book = request->book;
  std::unique_ptr<saveCharacterData_t> data;
  {
    ms::MutexLock guard(&book->lock);
    auto it = book->byCharacter.find(request->characterId);
    if (it == book->byCharacter.end()) return;
    it->second.queued = false;
    data = std::move(it->second.snapshot);
    if (!data) {
      book->byCharacter.erase(it);
      return;
    }
  }
  WriteCharacterSave(database, data.get());

  ms::MutexLock guard(&book->lock);
  pendingSave_t& entry = book->byCharacter[request->characterId];
  if (data->failed) {
    if (!book->failing) {
      book->failing = true;
      ms::Log(ms::kError, " A character could not be saved: %s; its save is kept and tried again\r\n",
              data->error);
    }
    // A newer snapshot that came meanwhile holds everything this one did.
    if (!entry.snapshot) {
      entry.snapshot = std::move(data);
      book->unqueued.fetch_add(1, std::memory_order_relaxed);
    }
    entry.retrying = true;
    entry.retryAtMs = Now(book.get()) + book->retryDelayMs;
    book->retryDelayMs = std::min(book->retryDelayMs * 2, kSaveRetryMaxMs);
    return;
  }
  if (!data->gone) {
    book->written.fetch_add(1, std::memory_order_relaxed);
    if (data->name[0] != '\0') {
      ms::Log(ms::kInfo, " Character %s (slot %u) saved\r\n", data->name, static_cast<unsigned>(data->slot));
    }
  }
  if (book->failing) {
    book->failing = false;
    book->retryDelayMs = kSaveRetryFirstMs;
    ms::Log(ms::kInfo, " Characters are saved again\r\n");
  }
  entry.retrying = false;
  if (!entry.snapshot) {
    if (!entry.queued) book->byCharacter.erase(request->characterId);
    return;
  }
  // A newer snapshot came while this one was written: it goes next. The
  // worker's own push never waits.
  if (!entry.queued) Queue(book, request->store, request->characterId, &entry);
}

}  // namespace

void OfferSave(const std::shared_ptr<pendingSaves_t>& book, DataInterfaceWorkerThread_t* store,
               std::unique_ptr<saveCharacterData_t> snapshot) {
  const std::uint64_t id = snapshot->characterId;
  ms::MutexLock guard(&book->lock);
  pendingSave_t& entry = book->byCharacter[id];
  const bool hadUnqueued = entry.snapshot && !entry.queued;
  entry.snapshot = std::move(snapshot);
  if (!hadUnqueued && !entry.queued) book->unqueued.fetch_add(1, std::memory_order_relaxed);
  if (!entry.queued && Due(entry, Now(book.get()))) Queue(book, store, id, &entry);
}

void PumpSaves(const std::shared_ptr<pendingSaves_t>& book, DataInterfaceWorkerThread_t* store) {
  if (book->unqueued.load(std::memory_order_relaxed) == 0) return;
  const std::uint32_t now = Now(book.get());
  ms::MutexLock guard(&book->lock);
  for (auto& [id, entry] : book->byCharacter) {
    if (!entry.snapshot || entry.queued || !Due(entry, now)) continue;
    if (!Queue(book, store, id, &entry)) return;  // full: the next pump goes on
  }
}

std::int32_t NextSavePumpMs(const pendingSaves_t* book) {
  return book->unqueued.load(std::memory_order_relaxed) == 0 ? -1 : kSavePumpPeriodMs;
}

void FlushSaves(const std::shared_ptr<pendingSaves_t>& book, DataInterfaceWorkerThread_t* store) {
  // The ring lock is never waited for under the book's lock: the worker
  // takes the book's lock in every write, so a full ring is waited out here.
  for (;;) {
    bool full = false;
    {
      ms::MutexLock guard(&book->lock);
      for (auto& [id, entry] : book->byCharacter) {
        if (!entry.snapshot || entry.queued) continue;
        if (!Queue(book, store, id, &entry)) {
          full = true;
          break;
        }
      }
    }
    if (!full || !StoreAccepts(store)) return;
    platform::YieldThread();
  }
}

std::size_t UnwrittenSaves(pendingSaves_t* book) {
  ms::MutexLock guard(&book->lock);
  return static_cast<std::size_t>(std::count_if(book->byCharacter.begin(), book->byCharacter.end(),
                                                [](const auto& e) { return e.second.snapshot != nullptr; }));
}

bool NewerThanStored(pendingSaves_t* book, std::uint64_t characterId, keptState_t* state, playTime_t* played) {
  ms::MutexLock guard(&book->lock);
  auto it = book->byCharacter.find(characterId);
  if (it == book->byCharacter.end() || !it->second.snapshot) return false;
  *state = it->second.snapshot->state;
  *played = it->second.snapshot->played;
  return true;
}
