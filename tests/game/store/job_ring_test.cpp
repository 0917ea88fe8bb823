// The ring and the worker: order, a full ring, the orderly stop, restarts and
// the file database.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "tests/game/store/store_fixture.h"
#include "tests/support/test_support.h"

namespace ms::test {
namespace {

// The jobs a test ran, in the order the worker ran them.
struct RunLog {
  std::mutex mutex;
  std::vector<std::pair<int, int>> entries;  // (pusher tag, sequence number)
};

struct Marked {
  RunLog* log;
  int tag;
  int sequence;
};

void MarkJob(sqlite3*, void* jobData, databaseCompletion_t completion, void* context) {
  auto* m = static_cast<Marked*>(jobData);
  {
    std::lock_guard<std::mutex> guard(m->log->mutex);
    m->log->entries.emplace_back(m->tag, m->sequence);
  }
  if (completion) completion(context, jobData);
  delete m;
}

bool PushMark(DataInterfaceWorkerThread_t* store, RunLog* log, int tag, int sequence,
              databaseCompletion_t completion = nullptr, void* context = nullptr) {
  auto* m = new Marked{log, tag, sequence};
  if (PushDatabaseJob(store, MarkJob, completion, context, m)) return true;
  delete m;
  return false;
}

// Holds the worker inside one job until enough pushes have gone in, so
// that the ring is known to be full while the pushers keep pushing.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  int pushed = 0;   // successful pushes so far
  int openAt = 0;   // the gate job returns once pushed reaches this
  bool timedOut = false;

  void CountPush() {
    {
      std::lock_guard<std::mutex> guard(mutex);
      ++pushed;
    }
    cv.notify_all();
  }
};

void GateJob(sqlite3*, void* jobData, databaseCompletion_t completion, void* context) {
  auto* gate = static_cast<Gate*>(jobData);
  {
    std::unique_lock<std::mutex> lock(gate->mutex);
    gate->timedOut = !gate->cv.wait_for(lock, std::chrono::seconds(10),
                                        [gate] { return gate->pushed >= gate->openAt; });
  }
  if (completion) completion(context, jobData);
}

// Waits until every job pushed so far has run.
void Drain(DataInterfaceWorkerThread_t* store) {
  RunLog log;
  Outcome* out = Run(store, MarkJob, [](void* context, void*) { static_cast<Outcome*>(context)->done.Raise(); },
                     new Marked{&log, -1, 0});
  delete out;
}

void ExpectInOrderOnce(const RunLog& log, int tag, int count) {
  int next = 0;
  for (const auto& [t, sequence] : log.entries) {
    if (t != tag) continue;
    EXPECT_EQ(next, sequence) << "tag " << tag;
    next = sequence + 1;
  }
  EXPECT_EQ(count, next) << "tag " << tag;
}

constexpr int kFreeEntries = static_cast<int>(kDatabaseRingSize) - 1;

TEST_F(StoreTest, TwoHundredJobsFromTwoThreadsRunOnceInPushOrder) {
  Gate gate;
  gate.openAt = kFreeEntries;  // the gate job has left the ring: 127 more fill it
  ASSERT_TRUE(PushDatabaseJob(store(), GateJob, nullptr, nullptr, &gate));

  RunLog log;
  std::atomic<int> refused{0};
  auto pusher = [&](int tag) {
    for (int i = 0; i < 100; ++i) {
      if (PushMark(store(), &log, tag, i)) {
        gate.CountPush();
      } else {
        ++refused;
      }
    }
  };
  std::thread a(pusher, 1);
  std::thread b(pusher, 2);
  a.join();
  b.join();
  Drain(store());

  EXPECT_FALSE(gate.timedOut) << "the ring never filled up";
  EXPECT_EQ(0, refused.load());
  std::lock_guard<std::mutex> guard(log.mutex);
  EXPECT_EQ(200u, log.entries.size());
  ExpectInOrderOnce(log, 1, 100);
  ExpectInOrderOnce(log, 2, 100);
}

// A completion runs on the worker; when it pushes into a full ring it must
// not wait for itself.
struct ChainContext {
  DataInterfaceWorkerThread_t* store;
  RunLog* log;
  int count;
  Signal pushed;  // raised once every push is in
};

void PushChain(void* context, void*) {
  auto* chain = static_cast<ChainContext*>(context);
  for (int i = 0; i < chain->count; ++i) EXPECT_TRUE(PushMark(chain->store, chain->log, 9, i));
  chain->pushed.Raise();
}

TEST_F(StoreTest, CompletionPushingIntoAFullRingDoesNotStall) {
  RunLog log;
  Gate gate;
  gate.openAt = kFreeEntries;
  ChainContext chain{store(), &log, 40, {}};
  ASSERT_TRUE(PushDatabaseJob(store(), GateJob, PushChain, &chain, &gate));
  for (int i = 0; i < kFreeEntries; ++i) {
    ASSERT_TRUE(PushMark(store(), &log, 1, i));
    gate.CountPush();
  }
  // The chain's pushes come before the drain's, so the drain runs after them.
  ASSERT_TRUE(chain.pushed.Wait());
  Drain(store());

  EXPECT_FALSE(gate.timedOut);
  std::lock_guard<std::mutex> guard(log.mutex);
  EXPECT_EQ(static_cast<std::size_t>(kFreeEntries + 40), log.entries.size());
  ExpectInOrderOnce(log, 1, kFreeEntries);
  ExpectInOrderOnce(log, 9, 40);
}

void CountDone(void* context, void*) { ++*static_cast<std::atomic<int>*>(context); }

TEST_F(StoreTest, StopRunsQueuedJobsAndTheirCompletionsThenRefusesPushes) {
  RunLog log;
  Gate gate;
  gate.openAt = 1;  // opened by the test just before it stops the store
  ASSERT_TRUE(PushDatabaseJob(store(), GateJob, nullptr, nullptr, &gate));
  std::atomic<int> completions{0};
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(PushMark(store(), &log, 1, i, CountDone, &completions));
  // A completion that pushes during the stop still gets its job run.
  ChainContext chain{store(), &log, 3, {}};
  ASSERT_TRUE(PushMark(store(), &log, 2, 0, PushChain, &chain));

  gate.CountPush();
  StopCharacterStore(store());

  EXPECT_EQ(50, completions.load());
  {
    std::lock_guard<std::mutex> guard(log.mutex);
    ExpectInOrderOnce(log, 1, 50);
    ExpectInOrderOnce(log, 9, 3);
  }

  // Stopped: a push is refused and the data stays with the caller.
  auto* data = new listCharactersData_t;
  EXPECT_FALSE(PushDatabaseJob(store(), ListCharactersJob, nullptr, nullptr, data));
  delete data;
  StopCharacterStore(store());  // a second stop does nothing

  // Started again: a fresh in-memory database.
  std::string error;
  ASSERT_TRUE(TryStartCharacterStore(store(), ":memory:", &error)) << error;
  ASSERT_EQ(0, Create(MakeCharacter("Tobiah", 1, 1)).failed);
  StopCharacterStore(store());
  ASSERT_TRUE(TryStartCharacterStore(store(), ":memory:", &error)) << error;
  EXPECT_EQ(0, CountCharacters(List(1)));
}

TEST_F(StoreTest, StopFromACompletionDoesNotJoinItself) {
  RunLog log;
  // The worker waits at the gate until all three are in: the stop asked for
  // by the first one's completion must not come before the others' pushes.
  Gate gate;
  gate.openAt = 3;
  ASSERT_TRUE(PushDatabaseJob(store(), GateJob, nullptr, nullptr, &gate));
  auto stop = [](void* context, void*) { StopCharacterStore(static_cast<DataInterfaceWorkerThread_t*>(context)); };
  ASSERT_TRUE(PushMark(store(), &log, 1, 0, stop, store()));
  gate.CountPush();
  ASSERT_TRUE(PushMark(store(), &log, 1, 1));
  gate.CountPush();
  ASSERT_TRUE(PushMark(store(), &log, 1, 2));
  gate.CountPush();
  StopCharacterStore(store());
  EXPECT_FALSE(gate.timedOut);
  {
    std::lock_guard<std::mutex> guard(log.mutex);
    ExpectInOrderOnce(log, 1, 3);
  }
  EXPECT_FALSE(PushMark(store(), &log, 1, 3));
}

TEST_F(StoreTest, FileDatabaseKeepsCharactersAcrossRestarts) {
  StopCharacterStore(store());
  TempFolder folder;
  const std::string file = folder.File("characters.db");

  StartCharacterStore(store(), file.c_str());
  const characterData_t c = MakeCharacter("Keeper", 1, 7);
  ASSERT_EQ(0, Create(c).failed);
  StopCharacterStore(store());

  StartCharacterStore(store(), file.c_str());
  const auto loaded = Load(1, 7);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_STREQ("Keeper", loaded->data.name);
  EXPECT_EQ(c.appearance[20].hue, loaded->data.appearance[20].hue);
  EXPECT_EQ(1, Create(MakeCharacter("Keeper", 2, 1)).nameTaken);
  // New rows still get fresh ids.
  ASSERT_EQ(0, Create(MakeCharacter("Second", 1, 8)).failed);
  const SlotList slots = List(1);
  ASSERT_TRUE(slots[6].has_value() && slots[7].has_value());
  EXPECT_NE(slots[6]->id, slots[7]->id);
  StopCharacterStore(store());  // closes the file before the folder goes
}

TEST(CharacterStoreOpen, UnopenableDatabaseIsReported) {
  TempFolder folder;
  WriteFile(folder.File("junk.db"), std::string(4096, '\x5a'));
  struct Case {
    std::string path;
    const char* error;  // in the reason
  };
  const Case kCases[] = {
      {folder.File("missing/sub/characters.db"), "unable to open database file"},
      {folder.path().string(), "unable to open database file"},
      {folder.File("junk.db"), "it is damaged (file is not a database) and no backup copy in"},
  };
  DataInterfaceWorkerThread_t store;
  for (const Case& c : kCases) {
    std::string error;
    EXPECT_FALSE(TryStartCharacterStore(&store, c.path.c_str(), &error)) << c.path;
    EXPECT_NE(std::string::npos, error.find(c.error)) << c.path << ": " << error;
  }
  auto* data = new listCharactersData_t;
  EXPECT_FALSE(PushDatabaseJob(&store, ListCharactersJob, nullptr, nullptr, data)) << "no store runs";
  delete data;
}

TEST(CharacterStoreOpenDeathTest, UnopenableDatabaseEndsTheProcessWithMinusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempFolder folder;
  const std::string path = folder.File("missing/characters.db");
  // -1 reads as 255 where exit statuses are one byte.
  auto exitedWithMinusOne = [](int status) {
    return testing::ExitedWithCode(-1)(status) || testing::ExitedWithCode(255)(status);
  };
  DataInterfaceWorkerThread_t store;
  EXPECT_EXIT(StartCharacterStore(&store, path.c_str()), exitedWithMinusOne, "");
}

}  // namespace
}  // namespace ms::test
