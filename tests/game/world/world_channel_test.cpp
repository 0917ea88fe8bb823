// The world thread with the character store: arrivals, loading, serving every
// client, dropped connections, and logging out to character selection.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "data/static_tables.h"
#include "game/select/character_selection.h"
#include "game/world/channel_lookup.h"
#include "tests/game/world/world_harness.h"

namespace world_test {
namespace {

constexpr std::uint32_t kMap = 1220;

struct jobWait_t {
  std::mutex mutex;
  std::condition_variable done;
  int finished = 0;
  int failed = 0;
};

void OnCreated(void* context, void* jobData) {
  auto* wait = static_cast<jobWait_t*>(context);
  auto* data = static_cast<createCharacterData_t*>(jobData);
  std::lock_guard<std::mutex> lock(wait->mutex);
  wait->failed += data->failed;
  ++wait->finished;
  delete data;
  wait->done.notify_all();
}

class WorldThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadStaticTables();
    std::string error;
    ASSERT_TRUE(TryStartCharacterStore(store(), ":memory:", &error)) << error;
    world()->store = store();
    world()->handBack = &ReturnToSelection;
    world()->handBackContext = selection();
    ASSERT_TRUE(StartMapChannels(world(), {1115, kMap, 5000}));
  }
  void TearDown() override {
    StopCharacterSelection(selection());
    StopMapChannels(world());
    StopCharacterStore(store());
    ReleaseMapChannels(world());
  }

  DataInterfaceWorkerThread_t* store() { return store_.get(); }
  mapChannelList_t* world() { return world_.get(); }
  characterSelectionTable_t* selection() { return selection_.get(); }
  void* FindEntity(std::uint64_t id) { return FindClient(&world()->entities, id); }

  bool StartSelection() {
    selectionConfig_t config;
    config.accountUser = "player";
    config.store = store();
    config.channels = &world()->lookup;
    return StartCharacterSelection(selection(), config);
  }

  // Stores characters (userId, slot 1) and waits until all are stored.
  void CreateCharacters(const std::vector<std::pair<std::uint64_t, std::string>>& characters, float x = 0) {
    jobWait_t wait;
    for (const auto& [userId, name] : characters) {
      auto* data = new createCharacterData_t;
      characterRecord_t record = MakeCharacter(name.c_str(), "Vell", x, 0, 0, kMap);
      data->character = record.data;
      data->character.userId = userId;
      ASSERT_TRUE(PushDatabaseJob(store(), &CreateCharacterJob, &OnCreated, &wait, data));
    }
    std::unique_lock<std::mutex> lock(wait.mutex);
    ASSERT_TRUE(wait.done.wait_for(lock, std::chrono::seconds(10),
                                   [&] { return wait.finished == static_cast<int>(characters.size()); }));
    ASSERT_EQ(0, wait.failed);
  }

  // Hands the peer's connection to the map's channel as selection does.
  void Arrive(Peer* peer, std::uint64_t userId, std::uint32_t slot = 1, std::uint32_t map = kMap) {
    peer->connection()->userId = userId;
    peer->connection()->selectedSlot = slot;
    peer->connection()->mapId = map;
    ASSERT_TRUE(PushArrival(FindMapChannel(&world()->lookup, map), peer->connection()));
  }

  // Enters the world and reads the entry up to an echo.
  std::vector<Call> EnterAndEcho(Peer* peer, std::int64_t marker) {
    Bytes echo;
    EncodeClientValue(Tuple({Long(marker)}), &echo);
    EXPECT_TRUE(peer->SendSubs({ClientMethodCallSub(107, {}), ClientMethodCallSub(202, echo)}));
    return CallsUntilEcho(peer, marker);
  }

  bool Echo(Peer* peer, std::int64_t marker) {
    return peer->Call(202, Tuple({Long(marker)})) && CallsUntilEcho(peer, marker).empty();
  }

 private:
  std::unique_ptr<DataInterfaceWorkerThread_t> store_ = std::make_unique<DataInterfaceWorkerThread_t>();
  std::unique_ptr<mapChannelList_t> world_ = std::make_unique<mapChannelList_t>();
  std::unique_ptr<characterSelectionTable_t> selection_ = std::make_unique<characterSelectionTable_t>();
};

TEST_F(WorldThreadTest, ArrivalsGetClientIds4097Then4113AndEnterTheWorld) {
  CreateCharacters({{1, "Aria"}, {2, "Bram"}});
  Peer a, b;
  Arrive(&a, 1);
  std::vector<Call> entry = EnterAndEcho(&a, 1);
  ASSERT_FALSE(entry.empty());
  EXPECT_EQ(MakeCall(8, 105, Tuple({Unicode("Aria Vell")})), entry[0]);
  EXPECT_EQ(kEntityClient, EntityKind(4097));
  EXPECT_NE(nullptr, FindEntity(4097));
  EXPECT_EQ(nullptr, FindEntity(4113));

  Arrive(&b, 2);
  entry = EnterAndEcho(&b, 2);
  ASSERT_FALSE(entry.empty());
  EXPECT_EQ(MakeCall(8, 105, Tuple({Unicode("Bram Vell")})), entry[0]);
  EXPECT_NE(nullptr, FindEntity(4113));
  EXPECT_TRUE(Introduced(entry, 4096)) << "sees the first player";
}

TEST_F(WorldThreadTest, EveryClientOfAChannelIsServed) {
  // More than one select() set of 64 would hold, and more than the 128 the
  // client list is first sized for: it grows.
  constexpr int kClients = 130;
  std::vector<std::pair<std::uint64_t, std::string>> characters;
  for (int i = 0; i < kClients; ++i) characters.push_back({100u + i, "P" + std::to_string(i)});
  CreateCharacters(characters);
  std::vector<std::unique_ptr<Peer>> peers;
  for (int i = 0; i < kClients; ++i) {
    peers.push_back(std::make_unique<Peer>());
    Arrive(peers.back().get(), 100u + i);
    if (i % 30 == 29) {
      // The ring holds 31; let the world take these in first.
      ASSERT_TRUE(peers.back()->CallWithoutArgs(820));
      EXPECT_EQ(MakeCall(5, 819, Tuple({Int(0)})), NextCall(peers.back().get()));
    }
  }
  for (auto& peer : peers) ASSERT_TRUE(peer->CallWithoutArgs(820));
  for (auto& peer : peers) EXPECT_EQ(MakeCall(5, 819, Tuple({Int(0)})), NextCall(peer.get()));
}

TEST_F(WorldThreadTest, ACharacterThatDoesNotLoadClosesTheConnection) {
  CreateCharacters({{1, "Aria"}});
  Peer peer;
  Arrive(&peer, 1, 9);  // slot 9 is empty
  EXPECT_TRUE(ms::test::WaitForClose(peer.socket(), 5000));
  EXPECT_EQ(nullptr, FindEntity(4097));
}

TEST_F(WorldThreadTest, ADroppedConnectionIsRemoved) {
  CreateCharacters({{1, "Aria"}, {2, "Bram"}});
  Peer a, b;
  Arrive(&a, 1);
  EnterAndEcho(&a, 1);
  Arrive(&b, 2);
  EnterAndEcho(&b, 2);
  a.Close();
  // The observer hears the dropped player go; by then its client id has left
  // the registry.
  Call gone = NextCall(&b);
  EXPECT_EQ(MakeCall(5, 56, Tuple({Int(4096)})), gone);
  EXPECT_EQ(nullptr, FindEntity(4097));
  EXPECT_NE(nullptr, FindEntity(4113));
  EXPECT_TRUE(Echo(&b, 3));
}

TEST_F(WorldThreadTest, LogoutReturnsToSelectionAndTheCharacterCanComeBack) {
  ASSERT_TRUE(StartSelection());
  CreateCharacters({{1, "Aria"}});
  Peer peer;
  Arrive(&peer, 1);
  EnterAndEcho(&peer, 1);

  ASSERT_TRUE(peer.CallWithoutArgs(10000040));
  EXPECT_TRUE(Echo(&peer, 2)) << "10000040 alone leaves the client in the world";

  ASSERT_TRUE(peer.CallWithoutArgs(820));
  EXPECT_EQ(MakeCall(5, 819, Tuple({Int(0)})), NextCall(&peer));
  ASSERT_TRUE(peer.CallWithoutArgs(10000040));
  // Back in selection: the list again, with the character in slot 1.
  Call list = NextCall(&peer);
  EXPECT_EQ(413u, list.method);
  for (int slot = 1; slot <= 16; ++slot) {
    EXPECT_EQ(MakeCall(5, 49, Tuple({Int(100 + slot), Int(3543), None()})), NextCall(&peer));
  }
  for (int slot = 1; slot <= 16; ++slot) {
    Call info = NextCall(&peer);
    EXPECT_EQ(41u, info.method);
    EXPECT_EQ(static_cast<std::uint32_t>(100 + slot), info.object);
  }
  EXPECT_EQ(nullptr, FindEntity(4097));

  // Selecting again hands the connection back to the world, where the
  // player enters under new ids.
  ASSERT_TRUE(peer.Call(523, Tuple({Int(1)})));
  EXPECT_EQ(366u, NextCall(&peer).method);
  EXPECT_EQ(134u, NextCall(&peer).method);
  EXPECT_EQ(242u, NextCall(&peer).method);
  ASSERT_TRUE(peer.CallWithoutArgs(255));  // read by selection, which then hands over
  std::vector<Call> entry = EnterAndEcho(&peer, 3);
  ASSERT_GE(entry.size(), 3u);
  EXPECT_EQ(MakeCall(5, 49, Tuple({Int(4112), Int(692), None()})), entry[2]);
  EXPECT_NE(nullptr, FindEntity(4113));
}

// A client that never reads: its answers queue up while the world goes on
// serving the others; past the output limit it is closed and removed.
TEST_F(WorldThreadTest, AClientThatStopsReadingIsCutOffWithoutHoldingTheOthers) {
  CreateCharacters({{1, "Aria"}, {2, "Bram"}});
  Peer silent, other;
  Arrive(&silent, 1);
  EnterAndEcho(&silent, 1);
  Arrive(&other, 2);
  EnterAndEcho(&other, 2);
  platform::SetReceiveBufferSize(silent.socket(), 4096);
  platform::SetSendBufferSize(silent.connection()->socket, 4096);

  testing::internal::CaptureStdout();
  // Each empty training request is answered with about 1.2 KB (the skill
  // list, the abilities, the points).
  Bytes emptyList;
  EncodeClientValue(Tuple({List({})}), &emptyList);
  const Bytes train = ClientMethodCallSub(472, emptyList);
  bool waitedWhilePresent = false;
  std::int64_t marker = 10;
  // The other client's echo comes back each round (after, in the last
  // round, the news that the silent one is gone).
  auto answered = [&other](std::int64_t m) {
    if (!other.Call(202, Tuple({Long(m)}))) return false;
    for (const Call& c : CallsUntilEcho(&other, m)) {
      if (c.method != 56) return false;
    }
    return true;
  };
  // Until it is removed: its writer finds it stalled after some looks at its
  // socket, and the world removes it at its next receive; on a loaded
  // machine that may take many rounds, so the bound is generous.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int round = 0; FindEntity(4097) != nullptr && std::chrono::steady_clock::now() < deadline; ++round) {
    for (int i = 0; i < 50; ++i) silent.SendSubs({train});
    if (!answered(++marker)) {
      ADD_FAILURE() << "the world stopped answering the others, round " << round;
      break;
    }
    if (FindEntity(4097) != nullptr && silent.connection()->outPending.load() > 256 * 1024) waitedWhilePresent = true;
  }
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(waitedWhilePresent) << "its output waited in its queue while it stayed in the world";
  EXPECT_EQ(nullptr, FindEntity(4097)) << "past the limit it is removed";
  EXPECT_NE(std::string::npos, log.find("A game client stopped reading; closed with ")) << log;
  // The news of the removal (56) may still be on its way to the other.
  EXPECT_TRUE(answered(++marker));
}

// Wakes from other threads racing with the world's own draining of its wake
// socket: afterwards an arrival on an idle world (which waits without a
// time-out) must still be taken in.
TEST_F(WorldThreadTest, WakesAreNeverLost) {
  CreateCharacters({{1, "Aria"}});
  mapChannelList_t* world = this->world();
  for (int round = 0; round < 20; ++round) {
    std::thread wakers[2];
    for (std::thread& t : wakers) {
      t = std::thread([world] {
        for (int i = 0; i < 2000; ++i) WakeWorld(world);
      });
    }
    for (std::thread& t : wakers) t.join();
  }
  Peer peer;
  Arrive(&peer, 1);
  ASSERT_TRUE(peer.CallWithoutArgs(820));
  EXPECT_EQ(MakeCall(5, 819, Tuple({Int(0)})), NextCall(&peer));
}

TEST(ArrivalRingTest, HoldsThirtyOneAndRefusesTheThirtySecond) {
  mapChannel_t channel;
  std::vector<std::shared_ptr<gameClient_t>> clients;
  for (int i = 0; i < 31; ++i) {
    clients.push_back(std::make_shared<gameClient_t>());
    EXPECT_TRUE(PushArrival(&channel, clients.back())) << i;
  }
  EXPECT_FALSE(PushArrival(&channel, std::make_shared<gameClient_t>()));
  EXPECT_EQ(clients[0], PopArrival(&channel));
  EXPECT_TRUE(PushArrival(&channel, std::make_shared<gameClient_t>()));
}

}  // namespace
}  // namespace world_test
