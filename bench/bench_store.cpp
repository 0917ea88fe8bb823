// Character-store jobs per second through the ring, on the in-memory
// database. "Pipelined" pushes a batch and waits for the last completion
// (throughput); "RoundTrip" waits for each completion before the next push
// (latency, including the worker's wake-up).
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "game/store/character_jobs.h"

namespace {

// Jobs pushed per iteration by the pipelined benchmarks before they wait.
constexpr int kBatch = 256;

// Completion count shared by the benchmark thread and the worker's callbacks; done only grows, so
// WaitFor takes a running total (256, 512, ...), not a batch size.
struct Counter {
  std::mutex mutex;
  std::condition_variable cv;
  int done = 0;

  void Add() {
    std::lock_guard<std::mutex> guard(mutex);
    ++done;
    cv.notify_all();
  }
  void WaitFor(int n) {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [&] { return done >= n; });
  }
};

// Completion for list and load jobs: it only counts; the job data argument is not touched.
void OnDone(void* context, void*) { static_cast<Counter*>(context)->Add(); }
// Create completion frees the data PushCreate allocated, then counts, so each create is freed
// exactly once after it finishes.
void OnCreated(void* context, void* jobData) {
  delete static_cast<createCharacterData_t*>(jobData);
  static_cast<Counter*>(context)->Add();
}

// Name is prefix plus number, e.g. "Own3"; the other fields are fixed so that every row has the
// same shape.
characterData_t Character(const char* prefix, int number, std::uint64_t userId, std::uint8_t slot) {
  characterData_t c;
  std::snprintf(c.name, sizeof(c.name), "%s%d", prefix, number);
  std::snprintf(c.lastName, sizeof(c.lastName), "Vantreck");
  c.genderFlag = 1;
  c.race = 1;
  c.slot = slot;
  c.classId = 1;
  c.userId = userId;
  c.x = 894.9f;
  c.y = 307.9f;
  c.z = 347.1f;
  c.contextId = 1220;
  for (int i = 0; i < kAppearancePairs; ++i) {
    // Appearance ids run 10000, 10001, ... one per pair, all with the same colour value.
    c.appearance[i] = {10000u + static_cast<std::uint32_t>(i), 0xFF808080u};
  }
  return c;
}

void PushCreate(DataInterfaceWorkerThread_t* store, Counter* counter, const characterData_t& c) {
  auto* data = new createCharacterData_t;
  data->character = c;
  PushDatabaseJob(store, CreateCharacterJob, OnCreated, counter, data);
}

void PushList(DataInterfaceWorkerThread_t* store, Counter* counter) {
  auto* data = new listCharactersData_t;
  // Account 1 is the one StartWithCharacters fills with 16 characters.
  data->userId = 1;
  data->slot = -1;
  PushDatabaseJob(store, ListCharactersJob, OnDone, counter, data);
}

void PushLoad(DataInterfaceWorkerThread_t* store, Counter* counter, int slot) {
  auto* data = new loadCharacterData_t;
  data->userId = 1;
  data->slot = slot;
  PushDatabaseJob(store, LoadCharacterJob, OnDone, counter, data);
}

// A fresh store holding one account's 16 characters plus `otherRows` rows
// of other accounts.
void StartWithCharacters(DataInterfaceWorkerThread_t* store, int otherRows) {
  StartCharacterStore(store, ":memory:");
  Counter counter;
  int pushed = 0;
  for (int slot = 1; slot <= 16; ++slot) {
    PushCreate(store, &counter, Character("Own", slot, 1, static_cast<std::uint8_t>(slot)));
    ++pushed;
  }
  for (int i = 0; i < otherRows; ++i) {
    // Other accounts get 16 rows each, user ids from 2: row 17 lands on user 3, slot 2; with 10000
    // rows the last user id is 626.
    PushCreate(store, &counter, Character("Other", i, 2 + i / 16,
                                   static_cast<std::uint8_t>(1 + i % 16)));
    ++pushed;
  }
  // Returns only after every create has completed, so the benchmarks start on a full table.
  counter.WaitFor(pushed);
}

// Creates with fresh names; the table grows as it runs, and the first-name
// check scans it, so the figure is for a table of up to about state.iterations() rows.
void BM_CreatePipelined(benchmark::State& state) {
  DataInterfaceWorkerThread_t storeRecord;
  DataInterfaceWorkerThread_t* store = &storeRecord;
  StartCharacterStore(store, ":memory:");
  Counter counter;
  int pushed = 0;
  for (auto _ : state) {
    // pushed carries across iterations, so names and user ids keep growing: the second iteration
    // pushes N256 to N511 on user ids 17 to 32.
    const int target = pushed + kBatch;
    for (; pushed < target; ++pushed) {
      PushCreate(store, &counter, Character("N", pushed, 1 + pushed / 16,
                                     static_cast<std::uint8_t>(1 + pushed % 16)));
    }
    // Waiting for the running total means the whole batch has completed, not just its last job.
    counter.WaitFor(pushed);
  }
  state.SetItemsProcessed(pushed);
  StopCharacterStore(store);
}
// 40 iterations cap the table at 40 × 256 = 10240 rows.
BENCHMARK(BM_CreatePipelined)->Iterations(40)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ListPipelined(benchmark::State& state) {
  DataInterfaceWorkerThread_t storeRecord;
  DataInterfaceWorkerThread_t* store = &storeRecord;
  StartWithCharacters(store, static_cast<int>(state.range(0)));
  Counter counter;
  int pushed = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) PushList(store, &counter);
    pushed += kBatch;
    counter.WaitFor(pushed);
  }
  state.SetItemsProcessed(pushed);
  StopCharacterStore(store);
}
// The argument is the number of other-account rows, to show whether the list's cost grows with
// table size.
BENCHMARK(BM_ListPipelined)->Arg(0)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LoadPipelined(benchmark::State& state) {
  DataInterfaceWorkerThread_t storeRecord;
  DataInterfaceWorkerThread_t* store = &storeRecord;
  StartWithCharacters(store, static_cast<int>(state.range(0)));
  Counter counter;
  int pushed = 0;
  for (auto _ : state) {
    // Loads cycle through slots 1 to 16 of account 1, all of which exist.
    for (int i = 0; i < kBatch; ++i) PushLoad(store, &counter, 1 + i % 16);
    pushed += kBatch;
    counter.WaitFor(pushed);
  }
  state.SetItemsProcessed(pushed);
  StopCharacterStore(store);
}
BENCHMARK(BM_LoadPipelined)->Arg(0)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LoadRoundTrip(benchmark::State& state) {
  DataInterfaceWorkerThread_t storeRecord;
  DataInterfaceWorkerThread_t* store = &storeRecord;
  StartWithCharacters(store, 0);
  Counter counter;
  int pushed = 0;
  for (auto _ : state) {
    // Only one job is outstanding at a time, so each iteration includes the worker waking up for
    // it.
    PushLoad(store, &counter, 1 + pushed % 16);
    ++pushed;
    counter.WaitFor(pushed);
  }
  state.SetItemsProcessed(pushed);
  StopCharacterStore(store);
}
BENCHMARK(BM_LoadRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
