// The channel timers: tick arithmetic, catching up, regeneration, and the
// timed entries of a client that leaves.
#include "data/static_tables.h"
#include "game/world/channel_timers.h"
#include "game/world/world_object.h"
#include "tests/game/world/world_harness.h"

namespace world_test {
namespace {

class WorldTimersTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { LoadStaticTables(); }

  void SetUp() override {
    client_ = world_.Enter(&peer_, MakeCharacter("Aria", "Vell", 0, 0, 0));
    Drain(&peer_, client_);
  }

  // Puts every periodic timer at t0 and the grid update 1000 later, so each test counts elapsed
  // time from one known origin.
  void StartAt(std::uint32_t t0) {
    mapChannel_t* c = world_.channel();
    c->effectTimer = c->pendingActionTimer = c->objectTimer = c->fireTimer = c->regenTimer = t0;
    c->nextGridUpdate = t0 + 1000;
  }

  actor_t* actor() { return client_->player->actor.get(); }

  TestChannel world_;
  Peer peer_;
  mapChannelClient_t* client_ = nullptr;
};

TEST_F(WorldTimersTest, AnHourIdleCatchesUpOncePerPassAndRegeneratesOnceCapped) {
  // The second start lies 4096 ms below the 32-bit limit, so now = t0 + 3600000 wraps to 3595904,
  // and the tick arithmetic must work across the wrap.
  for (std::uint32_t t0 : {1000u, 0xFFFFF000u}) {
    StartAt(t0);
    mapChannel_t* c = world_.channel();
    const std::uint32_t now = t0 + 3600000u;
    actor()->health = 1;
    // One pass moves the fire, pending-action and object timers by a single 100 ms period and the
    // effect timer by 500. It sets the regeneration timer straight to now, so the whole hour of
    // regeneration happens at once, up to the maximum.
    RunChannelTimers(c, now);
    EXPECT_EQ(t0 + 100, c->fireTimer);
    EXPECT_EQ(t0 + 100, c->pendingActionTimer);
    EXPECT_EQ(t0 + 100, c->objectTimer);
    EXPECT_EQ(t0 + 500, c->effectTimer);
    EXPECT_EQ(now, c->regenTimer);
    EXPECT_EQ(100, actor()->health) << "an hour of regeneration, capped at the maximum";
    // The grid update was due, so it is rescheduled 300 ms after now.
    EXPECT_EQ(now + 300, c->nextGridUpdate);

    actor()->health = 50;
    int passes = 1;
    // Keeps running while a timer is still due. The 100000 cap ends the loop if the timers never
    // catch up.
    while (NextTimerDelay(c, now) == 0 && passes < 100000) {
      RunChannelTimers(c, now);
      ++passes;
    }
    // 3600000 / 100 = 36000 periods, the first pass included.
    EXPECT_EQ(36000, passes) << "one 100 ms period per pass";
    EXPECT_EQ(now, c->fireTimer);
    EXPECT_EQ(now, c->effectTimer);
    // Health stays at 50 because the regeneration timer was already at now after the first pass.
    EXPECT_EQ(50, actor()->health) << "regeneration ran once";
    EXPECT_EQ(100, NextTimerDelay(c, now));
  }
}

TEST_F(WorldTimersTest, RegenerationUsesTheElapsedTime) {
  struct Case {
    std::uint32_t elapsed;
    std::int32_t health;  // from 50 at 2.0 per second
    std::int32_t armor;   // from 2 of 10, 5 per pass
  };
  // At 2.0 per second, 1000 ms gives 52, 1500 ms gives 53, and 2600 ms gives 55 (5.2 rounded
  // down). 999 ms is under a second and changes nothing, while armor gains its full 5 from the
  // first whole second on.
  const Case kCases[] = {{999, 50, 2}, {1000, 52, 7}, {1500, 53, 7}, {2600, 55, 7}};
  for (const Case& c : kCases) {
    StartAt(5000);
    actor()->health = 50;
    actor()->armor = 2;
    actor()->armorMax = 10;
    actor()->armorRegen = 5;
    RunChannelTimers(world_.channel(), 5000 + c.elapsed);
    EXPECT_EQ(c.health, actor()->health) << c.elapsed;
    EXPECT_EQ(c.armor, actor()->armor) << c.elapsed;
  }
  actor()->armor = 8;
  // The regeneration timer sits at 7600 after the last case, so 1000 ms more is one more pass: 8 +
  // 5 stops at 10.
  RunChannelTimers(world_.channel(), 5000 + 2600 + 1000);
  EXPECT_EQ(10, actor()->armor) << "armor stops at its maximum";
}

// Kept at namespace scope because the callback is a plain function. Returning true asks to run
// again, so the second call returns false.
std::vector<std::int32_t> callbackElapsed;
bool RecordTwice(mapChannel_t*, void*, std::int32_t elapsed) {
  callbackElapsed.push_back(elapsed);
  return callbackElapsed.size() < 2;
}

std::vector<std::int32_t> objectElapsed;
bool RecordObjectTwice(mapChannel_t*, worldObject_t*, std::uint8_t argument, std::int32_t elapsed) {
  // Packs the elapsed time and the argument into one number: 300 ms with argument 1 gives 3001.
  objectElapsed.push_back(elapsed * 10 + argument);
  return objectElapsed.size() < 2;
}
// Only the fourth slot is filled, and the object timer below reaches RecordObjectTwice through it.
const worldObjectOps_t kTimerOps = {nullptr, nullptr, nullptr, &RecordObjectTwice, nullptr, nullptr};

TEST_F(WorldTimersTest, PeriodicEntriesCountDownByTheTick) {
  StartAt(0);
  mapChannel_t* c = world_.channel();
  callbackElapsed.clear();
  objectElapsed.clear();
  c->channelCallbacks.push_back(std::unique_ptr<channelCallback_t>(new channelCallback_t{250, 250, nullptr, &RecordTwice, nullptr}));
  worldObject_t object;
  object.ops = &kTimerOps;
  c->objectTimers.push_back(std::unique_ptr<objectTimer_t>(new objectTimer_t{250, 250, &object, 1, 0}));
  // A shot from 300 units (countdown 150) and one from 150 units (75).
  c->pendingActions.push_back(pendingAction_t{10, 1, 133, 0, 0, nullptr, actor(), 150});
  c->pendingActions.push_back(pendingAction_t{10, 1, 133, 0, 0, nullptr, actor(), 75});

  // Each tick takes 100 from every countdown: 75 drops below zero and resolves, and 150 is left at
  // 50.
  RunChannelTimers(c, 100);
  EXPECT_EQ(1u, c->pendingActions.size()) << "75 resolves on the first tick";
  EXPECT_EQ(150 - 100, c->pendingActions[0].countdown);
  RunChannelTimers(c, 200);
  EXPECT_TRUE(c->pendingActions.empty()) << "150 resolves on the second tick";
  // The callback's countdown goes 250, 150, 50, -50 and fires, reporting the period plus the
  // overrun. It then restarts from -50 + 250 = 200.
  RunChannelTimers(c, 300);
  EXPECT_EQ(std::vector<std::int32_t>{300}, callbackElapsed) << "countdown -50: the period plus 50";
  EXPECT_EQ(std::vector<std::int32_t>{3001}, objectElapsed);
  RunChannelTimers(c, 400);
  EXPECT_EQ(1u, callbackElapsed.size());
  // 200 - 100 - 100 reaches 0 at 500, so the second call reports exactly 250 and returns false.
  RunChannelTimers(c, 500);
  EXPECT_EQ((std::vector<std::int32_t>{300, 250}), callbackElapsed);
  EXPECT_EQ((std::vector<std::int32_t>{3001, 2501}), objectElapsed);
  EXPECT_TRUE(c->channelCallbacks.empty()) << "false removes the callback";
  EXPECT_TRUE(c->objectTimers.empty()) << "false removes the timer";
}

TEST_F(WorldTimersTest, EffectsEndWhenTheirTimeIsUp) {
  StartAt(0);
  actor()->effects.push_front(timedEffect_t{247, 1, 3, 5000, 0});
  timedEffect_t* effect = &actor()->effects.front();
  // Nine ticks of 500 bring the effect to 4500 of its 5000, and the same list element stays in
  // place.
  for (std::uint32_t t = 500; t <= 4500; t += 500) RunChannelTimers(world_.channel(), t);
  ASSERT_FALSE(actor()->effects.empty());
  EXPECT_EQ(effect, &actor()->effects.front());
  EXPECT_EQ(4500, effect->elapsed);
  // The tenth tick reaches 5000 and the effect is removed.
  RunChannelTimers(world_.channel(), 5000);
  EXPECT_TRUE(actor()->effects.empty());
}

TEST_F(WorldTimersTest, TimedEntriesOfALeavingClientAreDropped) {
  Peer otherPeer;
  mapChannelClient_t* other = world_.Enter(&otherPeer, MakeCharacter("Bram", "Holt", 0, 0, 0));
  mapChannel_t* c = world_.channel();
  actor_t* mine = actor();
  actor_t* theirs = other->player->actor.get();
  c->autoFire.push_back(autoFireEntry_t{250, 250, client_});
  c->autoFire.push_back(autoFireEntry_t{250, 250, other});
  c->channelCallbacks.push_back(std::unique_ptr<channelCallback_t>(new channelCallback_t{1500, 1500, mine, &RecordTwice, client_}));
  c->channelCallbacks.push_back(std::unique_ptr<channelCallback_t>(new channelCallback_t{1500, 1500, theirs, &RecordTwice, other}));
  // The first two actions name the leaving client's actor and are dropped with it. The third names
  // only the other actor and stays.
  c->pendingActions.push_back(pendingAction_t{1, 1, 133, 0, 0, theirs, mine, 100});
  c->pendingActions.push_back(pendingAction_t{1, 1, 133, 0, other->id, mine, theirs, 100});
  c->pendingActions.push_back(pendingAction_t{1, 1, 133, 0, 0, nullptr, theirs, 100});

  // Both flags are set before removal. client_ is not used after RemoveClient, so it is cleared.
  client_->leaving = client_->connectionLost = 1;
  RemoveClient(c, client_);
  client_ = nullptr;
  ASSERT_EQ(1u, c->autoFire.size());
  EXPECT_EQ(other, c->autoFire[0].shooter);
  ASSERT_EQ(1u, c->channelCallbacks.size());
  EXPECT_EQ(other, c->channelCallbacks[0]->owner);
  ASSERT_EQ(1u, c->pendingActions.size());
  EXPECT_EQ(nullptr, c->pendingActions[0].targetActor);
}

TEST_F(WorldTimersTest, TimersWaitForClientsAndForTheirTime) {
  StartAt(0);
  mapChannel_t* c = world_.channel();
  // With all timers at 0, the next one is due at 100: 100 ms from 0, 40 from 60, and none from
  // 100.
  EXPECT_EQ(100, NextTimerDelay(c, 0));
  EXPECT_EQ(40, NextTimerDelay(c, 60));
  EXPECT_EQ(0, NextTimerDelay(c, 100));
  RunChannelTimers(c, 1000);
  EXPECT_EQ(1000u, c->nextGridUpdate) << "the grid waits until now is past it";
  RunChannelTimers(c, 1001);
  // 1001 is past 1000, so the grid runs and is next due 300 later.
  EXPECT_EQ(1301u, c->nextGridUpdate);

  TestChannel empty;
  EXPECT_EQ(-1, NextTimerDelay(empty.channel(), 0)) << "a channel with no clients runs no timers";
}

}  // namespace
}  // namespace world_test
