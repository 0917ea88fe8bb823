// The control point: how it is shown, a capture that runs its ten seconds,
// one cut short, and the use calls that do not match.
#include "data/static_tables.h"
#include "game/world/channel_timers.h"
#include "game/world/control_point.h"
#include "game/world/world_object.h"
#include "tests/game/world/world_harness.h"

namespace world_test {
namespace {

// The actor id expected for Aria, the first character to enter.
constexpr std::int32_t kActor = 4096;
constexpr std::int32_t kPoint = 4099;  // the first world object

// Two players stand close enough together that each one sees the point and the other's capture.
class WorldControlPointTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { LoadStaticTables(); }

  void SetUp() override {
    client_ = world_.Enter(&peer_, MakeCharacter("Aria", "Vell", 10, 0, 10));
    other_ = world_.Enter(&otherPeer_, MakeCharacter("Bren", "Dace", 12, 0, 12));
    Drain(&peer_, client_);
    Drain(&otherPeer_, other_);
    mapChannel_t* c = world_.channel();
    // The timers are set to now_ so they are due on the first 100 ms tick; the grid update is
    // moved 1000000 ms ahead, past every run in these tests.
    c->effectTimer = c->pendingActionTimer = c->objectTimer = c->fireTimer = c->regenTimer = now_;
    c->nextGridUpdate = now_ + 1000000;
  }

  // Runs the channel's timers over `ms` milliseconds of ticks.
  void RunFor(std::uint32_t ms) {
    // The loop stops only when now_ equals end, so ms has to be a multiple of 100.
    for (std::uint32_t end = now_ + ms; now_ != end;) {
      // Each tick is 100 ms; RunFor(9900) runs 99 ticks.
      now_ += 100;
      RunChannelTimers(world_.channel(), now_);
    }
  }

  // Sends one call from client_ and returns everything client_ received in answer.
  std::vector<Call> Answers(std::uint32_t method, const Value& args) {
    DispatchValues(client_, method, args);
    return Drain(&peer_, client_);
  }

  TestChannel world_;
  Peer peer_, otherPeer_;
  mapChannelClient_t* client_ = nullptr;
  mapChannelClient_t* other_ = nullptr;
  std::uint32_t now_ = 50000;
};

// Builds the point's 230 call carrying the given look, the state sent once a capture has finished.
Call Look(std::int32_t look) {
  return MakeCall(kPoint, 230, Tuple({None(), Int(look), Int(10000), Tuple({})}));
}

TEST_F(WorldControlPointTest, ShownToEveryPlayerInViewOnce) {
  worldObject_t* point = SpawnControlPoint(client_);
  ASSERT_NE(nullptr, point);
  EXPECT_EQ(static_cast<std::uint64_t>(kPoint), point->id);
  EXPECT_EQ(point, FindObject(world_.entities(), point->id));
  // Each viewer receives exactly three calls: the creation (5/49 with 3814), a 243 to the point
  // and a 229 carrying look 176.
  for (Peer* peer : {&peer_, &otherPeer_}) {
    mapChannelClient_t* viewer = peer == &peer_ ? client_ : other_;
    std::vector<Call> got = Drain(peer, viewer);
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ(MakeCall(5, 49, Tuple({Int(kPoint), Int(3814), None()})), got[0]);
    EXPECT_EQ(243u, got[1].method);
    EXPECT_EQ(static_cast<std::uint32_t>(kPoint), got[1].object);
    EXPECT_EQ(MakeCall(kPoint, 229, Tuple({Int(1), Int(176), None(), Int(10000), Int(0)})), got[2]);
  }
}

TEST_F(WorldControlPointTest, ACaptureFlipsOwnershipAfterTenSeconds) {
  SpawnControlPoint(client_);
  Drain(&peer_, client_);
  Drain(&otherPeer_, other_);

  // In two rounds the look goes from 176 to 179 and back again, so each capture flips the owner.
  for (std::int32_t round = 0; round < 2; ++round) {
    const std::int32_t before = round == 0 ? 176 : 179;
    const std::int32_t after = round == 0 ? 179 : 176;
    // Starting a use (352 with 80, 7 and the point's id as a Long) answers with a 454 carrying the
    // current look and a 230 naming the actor.
    EXPECT_EQ((std::vector<Call>{MakeCall(kPoint, 454, Tuple({Int(before), Int(10000)})),
                                 MakeCall(kPoint, 230, Tuple({Int(kActor), Int(97), Int(10000)}))}),
              Answers(352, Tuple({Int(80), Int(7), Long(kPoint)})));
    EXPECT_TRUE(Answers(352, Tuple({Int(80), Int(7), Long(kPoint)})).empty()) << "already being captured";
    // After 99 ticks nothing has arrived; the hundredth tick, at 10000 ms, finishes the capture.
    RunFor(9900);
    EXPECT_TRUE(Drain(&peer_, client_).empty()) << "round " << round;
    RunFor(100);
    // The finish, an acknowledgement with the use's values followed by the new look, goes to both
    // players in the same order.
    const std::vector<Call> want = {MakeCall(kActor, 125, Tuple({Int(80), Int(7)})), Look(after)};
    EXPECT_EQ(want, Drain(&peer_, client_)) << "round " << round;
    EXPECT_EQ(want, Drain(&otherPeer_, other_)) << "round " << round;
    // The capture's timer is removed once it has fired.
    EXPECT_TRUE(world_.channel()->objectTimers.empty());
    // The client ends its use; the point is no longer active.
    EXPECT_EQ(std::vector<Call>{MakeCall(kActor, 125, Tuple({Int(80), Int(7)}))},
              Answers(759, Tuple({Int(80), Int(7)})));
  }
}

// A full capture earns the capturer capture_experience, scaled by the
// experience rate (452: total, amount, amount, five zeros); the watcher
// earns nothing. At the default of 0 nothing is sent beyond the capture.
TEST_F(WorldControlPointTest, ACaptureEarnsTheRulesCaptureExperience) {
  const struct {
    std::int32_t capture;
    double rate;
    std::int32_t earned;  // 0: no 452
  } kCases[] = {{0, 1.0, 0}, {0, 100.0, 0}, {150, 1.0, 150}, {150, 2.0, 300}, {150, 0.1, 15}};
  SpawnControlPoint(client_);
  std::int32_t total = 0;
  for (const auto& c : kCases) {
    world_.world()->rules.captureExperience = c.capture;
    world_.world()->rules.experienceRate = c.rate;
    Drain(&peer_, client_);
    Drain(&otherPeer_, other_);
    // Every case reuses the same point; the 759 at the end of each case frees it for the next use.
    Answers(352, Tuple({Int(80), Int(7), Long(kPoint)}));
    RunFor(10000);
    std::vector<Call> got = Drain(&peer_, client_);
    ASSERT_GE(got.size(), 2u) << c.capture << " at " << c.rate;
    EXPECT_EQ(MakeCall(kActor, 125, Tuple({Int(80), Int(7)})), got[0]);
    EXPECT_EQ(230u, got[1].method);
    // The two capture calls are removed, so what remains must be exactly the 452 or nothing at
    // all.
    got.erase(got.begin(), got.begin() + 2);
    // total is the running sum (150, 450, 465), which is the first value of the 452 after each
    // capture.
    total += c.earned;
    std::vector<Call> want;
    if (c.earned > 0) {
      want.push_back(MakeCall(kActor, 452, Tuple({Tuple({Int(total), Int(c.earned), Int(c.earned), Int(0), Int(0),
                                                         Int(0), Int(0), Int(0)})})));
    }
    EXPECT_EQ(want, got) << c.capture << " at " << c.rate;
    EXPECT_EQ(2u, Drain(&otherPeer_, other_).size()) << "the watcher sees the capture only";
    Answers(759, Tuple({Int(80), Int(7)}));
  }
  // The stored experience is the sum of all the earned amounts, 465.
  EXPECT_EQ(static_cast<std::uint32_t>(total), client_->player->experience);
}

TEST_F(WorldControlPointTest, FinishingEarlyCancelsTheCapture) {
  SpawnControlPoint(client_);
  Drain(&peer_, client_);
  Answers(352, Tuple({Int(80), Int(7), Long(kPoint)}));
  // The capture is stopped halfway through.
  RunFor(5000);

  // Values other than those of the use: nothing, and the use stays pending.
  EXPECT_TRUE(Answers(759, Tuple({Int(81), Int(7)})).empty());
  EXPECT_EQ(static_cast<std::uint64_t>(kPoint), client_->pendingUseObject);

  // Cancelling sends a 609 naming the actor, a 454 back to look 176 (the owner is unchanged) and
  // the acknowledgement.
  EXPECT_EQ((std::vector<Call>{MakeCall(kPoint, 609, Tuple({Int(kActor)})),
                               MakeCall(kPoint, 454, Tuple({Int(176), Int(10000)})),
                               MakeCall(kActor, 125, Tuple({Int(80), Int(7)}))}),
            Answers(759, Tuple({Int(80), Int(7)})));
  EXPECT_EQ(0u, client_->player->useTarget);
  EXPECT_EQ(0u, client_->pendingUseObject);
  EXPECT_TRUE(Answers(759, Tuple({Int(80), Int(7)})).empty()) << "nothing pending";

  RunFor(10000);
  EXPECT_TRUE(Drain(&peer_, client_).empty()) << "no capture after a cancel";
  // The watcher received only the three calls that announced the point.
  EXPECT_EQ(3u, Drain(&otherPeer_, other_).size()) << "only the point's announcement";
}

TEST_F(WorldControlPointTest, UsingWhatIsNoObjectIsIgnored) {
  SpawnControlPoint(client_);
  Drain(&peer_, client_);
  const struct {
    const char* name;
    Value args;
  } kIgnored[] = {
      {"an actor id", Tuple({Int(80), Int(7), Long(kActor)})},
      {"an object nobody made", Tuple({Int(80), Int(7), Long(kPoint + 16)})},
      {"no tuple", Int(3)},
  };
  // Each case is an actor's id, an id 16 past the point that no object has, or arguments that are
  // not a tuple; none sends anything or leaves a pending use.
  for (const auto& c : kIgnored) {
    EXPECT_TRUE(Answers(352, c.args).empty()) << c.name;
    EXPECT_EQ(0u, client_->pendingUseObject) << c.name;
  }
  // A use with other values starts the capture (any values do) but only
  // 80 and 7 end it early; the acknowledgement follows the values.
  Answers(352, Tuple({Int(1), Int(2), Long(kPoint)}));
  // The end carrying 1 and 2 is acknowledged with those values, yet the capture keeps running.
  EXPECT_EQ(std::vector<Call>{MakeCall(kActor, 125, Tuple({Int(1), Int(2)}))}, Answers(759, Tuple({Int(1), Int(2)})));
  EXPECT_EQ(1u, world_.channel()->objectTimers.size()) << "the capture still runs";
  RunFor(10000);
  // The finish still acknowledges with 80 and 7, not the values of the use, and flips the owner to
  // 179.
  EXPECT_EQ((std::vector<Call>{MakeCall(kActor, 125, Tuple({Int(80), Int(7)})), Look(179)}), Drain(&peer_, client_));
}

// ".ccp" places objects up to the channel's bound, then answers that the map
// is full and places nothing. A player who then comes into view is sent all
// of them and keeps its connection.
TEST_F(WorldControlPointTest, ObjectsPerChannelAreBounded) {
  const Call spawned = MakeCall(8, 553, Tuple({Unicode("ControlPoint spawned!")}));
  for (std::size_t i = 0; i < kMaxObjectsPerChannel; ++i) {
    DispatchValues(client_, 136, Tuple({Unicode(".ccp")}));
    // Every .ccp sends client_ four calls, the last being the spawned message, so the calls are
    // drained every 32 placements (32 × 4 = 128) to keep the queues from growing.
    if (i % 32 == 31) {
      std::vector<Call> got = Drain(&peer_, client_);
      ASSERT_EQ(32u * 4u, got.size()) << i;
      EXPECT_EQ(spawned, got.back()) << i;
      Drain(&otherPeer_, other_);
    }
  }
  EXPECT_EQ(kMaxObjectsPerChannel, world_.channel()->objects.size());
  EXPECT_EQ(std::vector<Call>{MakeCall(8, 553, Tuple({Unicode("Too many objects on this map")}))},
            Answers(136, Tuple({Unicode(".ccp")})));
  // The refused placement sends nothing to the other player either.
  EXPECT_TRUE(Drain(&otherPeer_, other_).empty()) << "nothing placed, nothing announced";
  EXPECT_EQ(kMaxObjectsPerChannel, world_.channel()->objects.size());

  Peer latePeer;
  mapChannelClient_t* late = world_.Enter(&latePeer, MakeCharacter("Cade", "Morn", 20, 0, 20));
  // Flushing before and after the drain sends the whole burst of objects to the late peer; all
  // three clients must still be connected afterwards.
  FlushClients(world_.channel());
  std::vector<Call> seen = Drain(&latePeer, late);
  FlushClients(world_.channel());
  EXPECT_EQ(3u, world_.channel()->clients.size()) << "the burst did not cut it off";
  int created = 0;
  // Counts the creation calls (5/49) whose second argument is the control point class; there is
  // one for each object placed.
  for (const Call& c : seen) created += c.object == 5 && c.method == 49 && c.args.items.size() == 3 &&
                                        c.args.items[1].integer == kControlPointClass;
  EXPECT_EQ(static_cast<int>(kMaxObjectsPerChannel), created);
}

}  // namespace
}  // namespace world_test
