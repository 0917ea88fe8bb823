// A player's progress kept by the world through the store: out of the world
// and back in, at the stop, within the save period, and what a malformed kept row does.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "data/static_tables.h"
#include "game/world/channel_clients.h"
#include "game/world/channel_lookup.h"
#include "game/world/channel_timers.h"
#include "game/world/keeping.h"
#include "platform/system.h"
#include "tests/game/store/store_fixture.h"
#include "tests/game/world/world_harness.h"

namespace world_test {
namespace {

// The warning lines of a log, without those of a character entering,
// leaving and being saved.
std::vector<std::string> Warnings(const std::string& output) {
  std::vector<std::string> warnings;
  for (const std::string& line : ms::test::LogMessages(output)) {
    if (line.rfind("WARN ", 0) == 0) warnings.push_back(line);
  }
  return warnings;
}

constexpr std::uint64_t kUser = 1;
constexpr std::int32_t kSlot = 1;

// A running in-memory store, stopped after the world that saves into it.
class RunningStore {
 public:
  RunningStore() {
    std::string error;
    EXPECT_TRUE(TryStartCharacterStore(store_.get(), ":memory:", &error)) << error;
  }
  ~RunningStore() { StopCharacterStore(store_.get()); }
  DataInterfaceWorkerThread_t* get() { return store_.get(); }

 private:
  std::unique_ptr<DataInterfaceWorkerThread_t> store_ = std::make_unique<DataInterfaceWorkerThread_t>();
};

// Holds the store's worker inside a job until the test opens it, so that the
// ring can be filled and kept full.
struct StoreGate {
  std::mutex mutex;
  std::condition_variable cv;
  bool entered = false;  // the worker is in the gate job
  bool open = false;
  bool drained = false;
  void Open() {
    std::lock_guard<std::mutex> guard(mutex);
    open = true;
    cv.notify_all();
  }
};

class WorldKeepingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { LoadStaticTables(); }

  void SetUp() override {
    characterData_t c = ms::test::MakeCharacter("Aria", kUser, kSlot);
    c.x = 0;
    c.y = 0;
    c.z = 0;
    ASSERT_EQ(0, ms::test::Create(store_.get(), c).failed);
    world_.world()->store = store_.get();
  }

  characterRecord_t Loaded() {
    auto record = ms::test::Load(store_.get(), kUser, kSlot);
    EXPECT_TRUE(record.has_value());
    return record.value_or(characterRecord_t{});
  }

  void Type(mapChannelClient_t* client, const std::string& text) {
    DispatchValues(client, 136, Tuple({Unicode(text)}));
  }

  // A test that ends early (a failed assertion) must not leave the worker
  // waiting in the gate: the store's stop would wait for it forever.
  void TearDown() override { gate_.Open(); }

  StoreGate gate_;  // outlives the store, whose worker may still be in it
  RunningStore store_;
  TestChannel world_;
};

TEST_F(WorldKeepingTest, OutOfTheWorldAndBackEverythingIsAsItWas) {
  Peer first;
  mapChannelClient_t* client = world_.Enter(&first, Loaded());
  Drain(&first, client);
  Type(client, ".givexp 150000");  // level 8
  Type(client, ".givecredits 777");
  Type(client, ".giveprestige 12");
  Type(client, ".setclass 4");
  Type(client, ".giveitem 8 3");   // slot 200
  Type(client, ".giveitem 36 1");  // armour of class 3663 (appearance slot 14), slot 201
  Type(client, ".giveitem 39 1");  // class 3667 (slot 17), slot 202
  DispatchValues(client, 498, Tuple({Int(201), Int(4)}));
  DispatchValues(client, 514, Tuple({Int(4), Int(1), Int(6)}));
  DispatchValues(client, 498, Tuple({Int(202), Int(5)}));
  DispatchValues(client, 515, Tuple({Int(5), Int(1), Int(3)}));
  DispatchValues(client, 507, Tuple({Int(3)}));
  DispatchValues(client, 522, Tuple({Int(2), Long(55), Long(6)}));
  DispatchValues(client, 506, Tuple({Int(9)}));
  client->player->skills[4] = 3;
  client->player->bodyPoints = 2;
  Type(client, ".goto 900 10 -400");  // another cell
  Drain(&first, client);
  const keptState_t before = SnapshotKeptState(client);
  ASSERT_GE(before.level, 7);
  ASSERT_EQ(3u, before.items.size());
  const appearancePair_t look = client->player->appearance[13];

  client->leaving = 1;
  RemoveClient(world_.channel(), client);
  const characterRecord_t record = Loaded();
  ASSERT_TRUE(record.kept.present);
  EXPECT_FLOAT_EQ(900.0f, record.data.x) << "the position is the character's own columns";

  Peer second;
  mapChannelClient_t* again = world_.Enter(&second, record);
  const std::vector<Call> entry = Drain(&second, again);
  keptState_t after = SnapshotKeptState(again);
  EXPECT_EQ(before.numLogins + 1, after.numLogins);
  after.numLogins = before.numLogins;
  EXPECT_TRUE(after == before);
  EXPECT_EQ(look.classId, again->player->appearance[13].classId) << "the armour worn shows again";
  EXPECT_EQ(3663, again->player->appearance[13].classId);
  // The level comes with the initial state; the items after the containers
  // are declared, with fresh ids.
  auto level = std::find_if(entry.begin(), entry.end(), [](const Call& c) { return c.method == 103; });
  ASSERT_NE(entry.end(), level);
  EXPECT_EQ(Tuple({Int(before.level)}), level->args);
  auto declared = std::find_if(entry.begin(), entry.end(), [](const Call& c) {
    return c.method == 86 && c.args.items.size() == 3 && c.args.items[0].integer == 8;
  });
  ASSERT_NE(entry.end(), declared);
  EXPECT_EQ(3, std::count_if(declared, entry.end(), [](const Call& c) { return c.method == 85; }));
  EXPECT_EQ(3, again->activeWeaponSlot);
}

// The window's "unstuck" for a player on another map keeps it at the start
// on the start map: everything else as it stands, this visit's play time too.
TEST_F(WorldKeepingTest, ASaveAtTheStartKeepsTheRestAndThisVisitsPlayTime) {
  Peer peer;
  mapChannelClient_t* client = world_.Enter(&peer, Loaded());
  Drain(&peer, client);
  Type(client, ".givecredits 55");
  Type(client, ".goto 900 10 -400");
  Drain(&peer, client);
  client->played.totalSeconds = 100;
  client->enteredMs = platform::TickCountMs() - 5000;  // five seconds in the world

  const std::unique_ptr<saveCharacterData_t> save = SaveAtStart(client);
  keptState_t expected = SnapshotKeptState(client);
  expected.contextId = 1220;
  expected.x = 894.9f;
  expected.y = 307.9f;
  expected.z = 347.1f;
  EXPECT_TRUE(save->state == expected);
  EXPECT_GE(save->played.totalSeconds, 105) << "the visit's seconds are kept";
  EXPECT_LE(save->played.totalSeconds, 106);
  EXPECT_GT(save->played.lastPlayed, 0);
  EXPECT_EQ(client->characterId, save->characterId);
  EXPECT_STREQ("Aria", save->name);
}

TEST_F(WorldKeepingTest, SavedOncePerPeriodInItsSliceWhileChangedAndAtTheStop) {
  Peer peer;
  mapChannelClient_t* client = world_.Enter(&peer, Loaded());
  Drain(&peer, client);
  mapChannel_t* channel = world_.channel();
  channel->effectTimer = channel->pendingActionTimer = channel->objectTimer = channel->fireTimer = 0;
  channel->regenTimer = channel->saveTimer = 0;
  channel->saveSlice = 0;
  const std::uint32_t slice = SaveSliceOf(client->id);
  std::uint32_t now = 0;
  // Two periods of slices, at the default period and at one set longer:
  // saved in its own slice of each, so within one period of a change, and
  // only when something changed.
  for (std::uint32_t periodMs : {kDefaultSavePeriodMs, 60000u}) {
    world_.world()->savePeriodMs = periodMs;
    for (int period = 0; period < 2; ++period) {
      const std::int32_t creditsBefore = Loaded().kept.credits;
      Type(client, ".givecredits 5");
      const std::uint64_t writtenBefore = world_.world()->saves->written.load();
      for (std::uint32_t s = 0; s < kSaveSlices; ++s) {
        now += SaveSliceMs(periodMs);
        RunChannelTimers(channel, now);
        const std::int32_t credits = Loaded().kept.credits;
        EXPECT_EQ(s >= slice ? creditsBefore + 5 : creditsBefore, credits)
            << periodMs << " ms, period " << period << " slice " << s;
      }
      EXPECT_EQ(writtenBefore + 1, world_.world()->saves->written.load()) << "one save a period";
    }
  }

  Type(client, ".givecredits 6");
  SaveEveryPlayer(world_.world());
  EXPECT_EQ(26, Loaded().kept.credits);
  Type(client, ".givecredits 7");
  Type(client, ".savedb");
  EXPECT_EQ(33, Loaded().kept.credits);
  Drain(&peer, client);
}

TEST_F(WorldKeepingTest, AMalformedKeptRowLoadsTheRestAndWarns) {
  keptState_t bad;
  bad.present = true;
  bad.contextId = 1220;  // the map of the channel it enters
  bad.level = 99;
  bad.skills[5] = 9;
  bad.credits = 42;
  bad.activeWeaponSlot = 7;
  bad.items = {{1, 0, 9, 1, 0},       // no template 9
               {1, 300, 8, 1, 0},     // past the inventory
               {4, 0, 8, 1, 0},       // no container 4
               {1, 10, 8, 0, 0},      // a count of 0
               {1, 11, 8, 2, 0}};     // the one that loads
  ASSERT_EQ(0, ms::test::Save(store_.get(), Loaded().id, bad));

  testing::internal::CaptureStdout();
  Peer peer;
  mapChannelClient_t* client = world_.Enter(&peer, Loaded());
  const std::vector<Call> entry = Drain(&peer, client);
  const std::vector<std::string> lines = Warnings(testing::internal::GetCapturedStdout());
  EXPECT_EQ(kMaxLevel, client->player->actor->level);
  EXPECT_EQ(5, client->player->skills[5]);
  EXPECT_EQ(42, client->player->credits);
  EXPECT_EQ(0, client->activeWeaponSlot);
  ASSERT_NE(0u, client->inventory[11]);
  EXPECT_EQ(2, FindItem(world_.entities(), client->inventory[11])->count);
  EXPECT_EQ(1, std::count_if(entry.begin(), entry.end(), [](const Call& c) { return c.method == 85; }));
  ASSERT_EQ(1u, lines.size()) << "one warning";
  EXPECT_EQ(0u, lines[0].rfind("WARN Character Aria: kept values skipped or clamped: level 99, ", 0)) << lines[0];
  for (const char* what : {"skill level 9", "item 9 in container 1 slot 0", "item 8 in container 1 slot 300",
                           "item 8 in container 4 slot 0", "item 8 in container 1 slot 10", "active weapon slot 7"}) {
    EXPECT_NE(std::string::npos, lines[0].find(what)) << what;
  }
}

// However many kept rows are bad, the warning names the first sixteen and
// counts the rest.
TEST_F(WorldKeepingTest, TheWarningNamesAFewBadRowsAndCountsTheRest) {
  keptState_t bad;
  bad.present = true;
  bad.contextId = 1220;
  for (std::int32_t i = 0; i < 1000; ++i) bad.items.push_back(keptItem_t{4, i, 8, 1, 0});  // no container 4
  ASSERT_EQ(0, ms::test::Save(store_.get(), Loaded().id, bad));
  testing::internal::CaptureStdout();
  Peer peer;
  mapChannelClient_t* client = world_.Enter(&peer, Loaded());
  Drain(&peer, client);
  const std::vector<std::string> lines = Warnings(testing::internal::GetCapturedStdout());
  ASSERT_EQ(1u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find("item 8 in container 4 slot 15, and 984 more")) << lines[0];
  EXPECT_EQ(std::string::npos, lines[0].find("slot 16")) << lines[0];
}

// A character kept on a map that no channel serves, or with none kept, enters
// at the start position of the channel it was sent to, with the one warning.
TEST_F(WorldKeepingTest, AKeptMapNoChannelHasLoadsAtTheStart) {
  const struct {
    const char* name;
    std::uint32_t contextId;  // 0 is what a NULL column reads as
    const char* warning;
  } kCases[] = {{"an unknown map", 9999, "map 9999"}, {"no map", 0, "map 0"}};
  for (const auto& c : kCases) {
    keptState_t kept;
    kept.present = true;
    kept.level = 3;
    kept.contextId = c.contextId;
    kept.x = 500;
    kept.y = 60;
    kept.z = -700;
    ASSERT_EQ(0, ms::test::Save(store_.get(), Loaded().id, kept)) << c.name;
    const characterRecord_t record = Loaded();
    ASSERT_EQ(c.contextId, record.data.contextId) << c.name;

    testing::internal::CaptureStdout();
    Peer peer;
    mapChannelClient_t* client = world_.Enter(&peer, record);
    Drain(&peer, client);
    const std::vector<std::string> lines = Warnings(testing::internal::GetCapturedStdout());
    const actor_t* actor = client->player->actor.get();
    EXPECT_EQ(1220, actor->mapId) << c.name;
    EXPECT_FLOAT_EQ(kStartX, actor->position[0]) << c.name;
    EXPECT_FLOAT_EQ(kStartY, actor->position[1]) << c.name;
    EXPECT_FLOAT_EQ(kStartZ, actor->position[2]) << c.name;
    EXPECT_EQ(3, actor->level) << c.name << ": the rest is loaded";
    ASSERT_EQ(1u, lines.size()) << c.name;
    EXPECT_EQ("WARN Character Aria: kept values skipped or clamped: " + std::string(c.warning), lines[0]) << c.name;

    // Saved again, it is kept where it now stands.
    client->leaving = 1;
    RemoveClient(world_.channel(), client);
    EXPECT_EQ(1220u, Loaded().data.contextId) << c.name;
  }
}

TEST_F(WorldKeepingTest, PeriodicSavesAreSpreadOverThePeriod) {
  std::vector<int> perSlice(kSaveSlices, 0);
  for (int i = 0; i < 600; ++i) ++perSlice[SaveSliceOf(NextEntityId(world_.entities(), kEntityClient))];
  EXPECT_EQ(std::vector<int>(kSaveSlices, 600 / kSaveSlices), perSlice) << "600 clients entering one after another";
}

void GateJob(sqlite3*, void* jobData, databaseCompletion_t, void*) {
  auto* gate = static_cast<StoreGate*>(jobData);
  std::unique_lock<std::mutex> lock(gate->mutex);
  gate->entered = true;
  gate->cv.notify_all();
  gate->cv.wait(lock, [gate] { return gate->open; });
}

void FillerJob(sqlite3*, void*, databaseCompletion_t, void*) {}

void LastFillerJob(sqlite3*, void* jobData, databaseCompletion_t, void*) {
  auto* gate = static_cast<StoreGate*>(jobData);
  std::lock_guard<std::mutex> guard(gate->mutex);
  gate->drained = true;
  gate->cv.notify_all();
}

TEST_F(WorldKeepingTest, ABurstOfSavesNeverWaitsForAFullRingAndTheLastStateLands) {
  ASSERT_EQ(0, ms::test::Create(store_.get(), ms::test::MakeCharacter("Bram", kUser, 2)).failed);
  auto bramRecord = ms::test::Load(store_.get(), kUser, 2);
  ASSERT_TRUE(bramRecord.has_value());
  Peer saver, other;
  mapChannelClient_t* aria = world_.Enter(&saver, Loaded());
  mapChannelClient_t* bram = world_.Enter(&other, *bramRecord);
  Drain(&saver, aria);
  Drain(&other, bram);

  // The worker holds in the gate; the ring is filled to the last entry.
  StoreGate& gate = gate_;
  ASSERT_TRUE(PushDatabaseJob(store_.get(), &GateJob, nullptr, nullptr, &gate));
  {
    std::unique_lock<std::mutex> lock(gate.mutex);
    ASSERT_TRUE(gate.cv.wait_for(lock, std::chrono::seconds(10), [&] { return gate.entered; }));
  }
  int fillers = 0;
  while (TryPushDatabaseJob(store_.get(), &FillerJob, nullptr, nullptr, nullptr)) ++fillers;
  ASSERT_GT(fillers, 100);
  // If the world waited for room, the gate opens after ten seconds and the
  // test fails rather than hangs.
  std::atomic<bool> worldReturned{false};
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(gate.mutex);
    if (!gate.cv.wait_for(lock, std::chrono::seconds(10), [&] { return worldReturned.load(); })) {
      gate.open = true;
      gate.cv.notify_all();
    }
  });

  int echoes = 0;
  for (int i = 1; i <= 5000; ++i) {
    Type(aria, ".givecredits 1");
    Type(aria, ".savedb");
    if (i % 250 == 0) {
      Drain(&other, bram, 1000 + i);  // the other player's echo comes back in the same pass
      ++echoes;
    }
  }
  {
    std::lock_guard<std::mutex> guard(gate.mutex);
    EXPECT_FALSE(gate.open) << "the world waited for the ring";
    worldReturned = true;
    gate.cv.notify_all();
  }
  watchdog.join();
  EXPECT_EQ(20, echoes);
  pendingSaves_t* saves = world_.world()->saves.get();
  EXPECT_EQ(1u, UnwrittenSaves(saves)) << "one save waits for the character, whatever the burst";
  EXPECT_EQ(1u, saves->unqueued.load());
  EXPECT_FALSE(TryPushDatabaseJob(store_.get(), &FillerJob, nullptr, nullptr, nullptr)) << "the ring stayed full";

  gate.Open();
  ASSERT_TRUE(PushDatabaseJob(store_.get(), &LastFillerJob, nullptr, nullptr, &gate));
  {
    std::unique_lock<std::mutex> lock(gate.mutex);
    ASSERT_TRUE(gate.cv.wait_for(lock, std::chrono::seconds(10), [&] { return gate.drained; }));
  }
  PumpSaves(world_.world()->saves, store_.get());
  EXPECT_EQ(5000, Loaded().kept.credits) << "the last state is the one stored";
  EXPECT_EQ(0u, UnwrittenSaves(saves));
  EXPECT_EQ(1u, saves->written.load()) << "5,000 saves of one character: one write";
}

TEST_F(WorldKeepingTest, AnArrivalWhoseLoadFindsTheRingFullWaitsWithoutStallingTheWorld) {
  StoreGate& gate = gate_;
  ASSERT_TRUE(PushDatabaseJob(store_.get(), &GateJob, nullptr, nullptr, &gate));
  {
    std::unique_lock<std::mutex> lock(gate.mutex);
    ASSERT_TRUE(gate.cv.wait_for(lock, std::chrono::seconds(10), [&] { return gate.entered; }));
  }
  while (TryPushDatabaseJob(store_.get(), &FillerJob, nullptr, nullptr, nullptr)) {
  }
  Peer peer;
  peer.connection()->userId = kUser;
  peer.connection()->selectedSlot = kSlot;
  mapChannel_t* channel = world_.channel();
  ASSERT_TRUE(PushArrival(channel, peer.connection()));
  world_.world()->store = store_.get();
  TakeInArrival(channel);  // returns: the load waits on the channel
  EXPECT_NE(nullptr, channel->waitingLoad);
  TakeInArrival(channel);
  EXPECT_NE(nullptr, channel->waitingLoad) << "still full: still waiting";

  gate.Open();
  ASSERT_TRUE(PushDatabaseJob(store_.get(), &LastFillerJob, nullptr, nullptr, &gate));
  {
    std::unique_lock<std::mutex> lock(gate.mutex);
    ASSERT_TRUE(gate.cv.wait_for(lock, std::chrono::seconds(10), [&] { return gate.drained; }));
  }
  TakeInArrival(channel);
  EXPECT_EQ(nullptr, channel->waitingLoad);
  ms::test::Sql(store_.get(), "SELECT 1");  // the load and its completion have run
  AdmitLoadedClients(channel);
  ASSERT_EQ(1u, channel->clients.size());
  ASSERT_NE(nullptr, channel->clients[0]->characterRecord);
  EXPECT_STREQ("Aria", channel->clients[0]->characterRecord->data.name);
}

}  // namespace
}  // namespace world_test
