// Saves waiting to be written, at most one per character: a newer snapshot
// replaces the one still waiting, so a burst of saves of one character costs
// one ring entry and one write. The thread that offers a save never waits for
// the ring: a save that finds it full stays here and a later pump queues it.
// A save is taken out only when its transaction committed; one that failed
// stays (unless a newer one came meanwhile) and is tried again after a pause
// that doubles up to kSaveRetryMaxMs.
//
// Threads: the world thread offers and pumps; the database worker writes and
// reports back; the main thread flushes at the stop. State is guarded by
// `lock`. Lock order: the book's lock before the store's ring lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include "common/mutex.h"
#include <string>
#include <unordered_map>

#include "game/store/character_store.h"
#include "game/store/kept_state.h"

inline constexpr std::uint32_t kSaveRetryFirstMs = 1000;
inline constexpr std::uint32_t kSaveRetryMaxMs = 30000;
// How often the world thread looks again at saves the full ring left here.
inline constexpr std::int32_t kSavePumpPeriodMs = 20;

struct pendingSave_t {
  std::unique_ptr<saveCharacterData_t> snapshot;  // the newest not yet written, or null
  bool queued = false;                            // a write job for it is in the ring and has not started
  bool retrying = false;                          // the last write failed; not before retryAtMs
  std::uint32_t retryAtMs = 0;
};

struct pendingSaves_t {
  // The tick count in milliseconds; tests set their own.
  std::uint32_t (*clock)() = nullptr;

  ms::Mutex lock;
  std::unordered_map<std::uint64_t, pendingSave_t> byCharacter MS_GUARDED_BY(lock);
  bool failing MS_GUARDED_BY(lock) = false;  // in a streak of failed writes
  std::uint32_t retryDelayMs MS_GUARDED_BY(lock) = kSaveRetryFirstMs;
  // Snapshots not queued (the ring was full, or waiting for a retry): the
  // pump has nothing to do while this is 0.
  std::atomic<std::uint32_t> unqueued{0};
  std::atomic<std::uint64_t> written{0};  // saves committed, for the log and tests
};

// Takes the newest snapshot of a character, replacing one that still waits,
// and queues a write when none is queued and the ring has room.
void OfferSave(const std::shared_ptr<pendingSaves_t>& book, DataInterfaceWorkerThread_t* store,
               std::unique_ptr<saveCharacterData_t> snapshot);
// Queues the writes that wait for room or whose retry time has come, until
// the ring is full. Cheap when nothing waits. World thread.
void PumpSaves(const std::shared_ptr<pendingSaves_t>& book, DataInterfaceWorkerThread_t* store);
// How long the world may wait before it pumps again: -1 when nothing waits.
std::int32_t NextSavePumpMs(const pendingSaves_t* book);
// At the stop, on the main thread: queues every waiting save (retries too),
// waiting for room. The store then writes them before it stops.
void FlushSaves(const std::shared_ptr<pendingSaves_t>& book, DataInterfaceWorkerThread_t* store);
// The number of characters whose newest state is not written.
std::size_t UnwrittenSaves(pendingSaves_t* book);
// When a save of `characterId` waits, its state replaces what was loaded
// (which is older); true when it did. Any thread.
bool NewerThanStored(pendingSaves_t* book, std::uint64_t characterId, keptState_t* state, playTime_t* played);
