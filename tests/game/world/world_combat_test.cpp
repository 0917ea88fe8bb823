// Fighting in the world over the channel timers: shots and their travel,
// the resolution forms, damage and death, respawn, auto-fire, reloading and
// the speed effect. Each answer as the client decodes it.
#include <algorithm>
#include <cfloat>
#include <list>

#include "data/static_tables.h"
#include "game/world/channel_timers.h"
#include "game/world/combat.h"
#include "game/world/effects.h"
#include "game/world/items.h"
#include "game/world/weapons.h"
#include "tests/game/world/world_harness.h"

namespace world_test {
namespace {

constexpr std::int32_t kActor = 4096;
constexpr std::int32_t kOtherActor = 4112;
// Client id of the second player, one above its actor id 4112. An action names its target by this
// id.
constexpr std::uint64_t kOtherClient = 4113;
// Template ids registered for this suite only, for the test weapon and its ammunition.
constexpr std::uint32_t kGun = 900200;
constexpr std::uint32_t kAmmo = 900201;

// A hit record as the client decodes it, twelve values with the damage amount in the sixth place
// (index 5). InstantActionAndRespawn reads the amount from that place.
Value Hit(std::int32_t amount) {
  return Tuple({Int(1), Int(0), Int(0), Int(0), Int(0), Int(amount), Int(0), Int(0), Int(0), Int(0), List({}),
                List({})});
}

// The respawn point sent in both 595 calls when a player dies.
Value Hospital() {
  return Tuple({Dict({{Interned("Id"), Int(2)},
                      {Interned("pos"), Tuple({Int(-218), Int(100), Int(-58)})},
                      {Interned("isSafe"), Int(0)},
                      {Interned("name"), String("Outpost Hospital")}})});
}

class WorldCombatTest : public ::testing::Test {
 protected:
  // The gun fires action 133 with fireMode 1 and uses one round per shot. damageMin equals
  // damageMax at 10, so every shot deals exactly 10, and the clip holds 30. Its ammunition is
  // kAmmo, which stacks to 100.
  static void SetUpTestSuite() {
    LoadStaticTables();
    itemTemplate_t* gun = AddItemTemplateForTest(kGun, 629);
    gun->kind = kTemplateKindWeapon;
    gun->fireMode = 1;
    gun->fireAction = 133;
    gun->ammoPerShot = 1;
    gun->damageMin = 10;
    gun->damageMax = 10;
    gun->clipSize = 30;
    gun->ammoTemplate = static_cast<std::int32_t>(kAmmo);
    itemTemplate_t* ammo = AddItemTemplateForTest(kAmmo, 77201);
    ammo->category = 2;
    ammo->maxStack = 100;
  }
  // Both templates are removed so that no other suite sees them.
  static void TearDownTestSuite() {
    RemoveItemTemplateForTest(kGun);
    RemoveItemTemplateForTest(kAmmo);
  }

  // Every timer starts at now_, so the first 100 ms step of RunFor runs each one. The grid update
  // is set 100000000 ms ahead, beyond any test here.
  void SetUp() override {
    mapChannel_t* c = world_.channel();
    c->effectTimer = c->pendingActionTimer = c->objectTimer = c->fireTimer = c->regenTimer = now_;
    c->nextGridUpdate = now_ + 100000000;
  }

  mapChannelClient_t* EnterAt(Peer* peer, const char* first, float x) {
    mapChannelClient_t* client = world_.Enter(peer, MakeCharacter(first, "Vell", x, 0, 0));
    Drain(peer, client);
    return client;
  }

  // Two players, `b` at distance `x` from `a`, with every entry frame read.
  void EnterBoth(float x, mapChannelClient_t** a, mapChannelClient_t** b) {
    *a = EnterAt(&peer_, "Aria", 0);
    *b = EnterAt(&otherPeer_, "Bren", x);
    // Reads what Bren's entry sent to Aria, so later drains on Aria start empty.
    Drain(&peer_, *a);
  }

  // A weapon with `ammo` rounds in the client's active slot (0).
  item_t* Arm(Peer* peer, mapChannelClient_t* client, std::int32_t ammo) {
    // The gun is created as a single item with its clip set directly, then placed in slot 0 of the
    // weapons container. The placement frames are drained.
    item_t* gun = CreateItem(world_.world(), kGun, 1);
    gun->ammo = ammo;
    PutInSlot(client, kContainerWeapons, gun->id, 0);
    Drain(peer, client);
    return gun;
  }

  // Time moves in 100 ms steps, running the channel timers at each step. The loop stops only when
  // now_ lands exactly on end, so ms must be a multiple of 100.
  void RunFor(std::uint32_t ms) {
    for (std::uint32_t end = now_ + ms; now_ != end;) {
      now_ += 100;
      RunChannelTimers(world_.channel(), now_);
    }
  }

  std::vector<Call> Answers(Peer* peer, mapChannelClient_t* client, std::uint32_t method, const Value& args) {
    DispatchValues(client, method, args);
    return Drain(peer, client);
  }

  TestChannel world_;
  Peer peer_, otherPeer_;
  // Starts at 10000 rather than 0 so that the timers set in SetUp have a nonzero base.
  std::uint32_t now_ = 10000;
};

// Travel time is half a millisecond per unit of distance. Timers are zeroed, so step n runs at
// n*100 ms. 300 units gives 150 ms and lands on step 2. 150 and 40 units give 75 and 20 ms and
// land on step 1. Each landing deals the 10 passed to StartAction: 100 becomes 90.
TEST_F(WorldCombatTest, ShotsTravelHalfAMillisecondPerUnit) {
  const struct {
    float distance;
    std::uint32_t ticks;
  } kCases[] = {{300, 2}, {150, 1}, {40, 1}};
  for (const auto& c : kCases) {
    TestChannel world;
    Peer shooterPeer, targetPeer;
    mapChannelClient_t* shooter = world.Enter(&shooterPeer, MakeCharacter("Aria", "Vell", 0, 0, 0));
    mapChannelClient_t* target = world.Enter(&targetPeer, MakeCharacter("Bren", "Vell", c.distance, 0, 0));
    Drain(&shooterPeer, shooter);
    Drain(&targetPeer, target);
    mapChannel_t* channel = world.channel();
    channel->effectTimer = channel->pendingActionTimer = channel->objectTimer = channel->fireTimer = 0;
    channel->regenTimer = 0;
    StartAction(channel, shooter->player->actor.get(), target->id, 10, kActionWeaponShot, kWeaponShotValue);
    ASSERT_EQ(1u, channel->pendingActions.size()) << c.distance;
    for (std::uint32_t tick = 1; tick < c.ticks; ++tick) {
      RunChannelTimers(channel, tick * 100);
      EXPECT_EQ(1u, channel->pendingActions.size()) << c.distance << " tick " << tick;
    }
    RunChannelTimers(channel, c.ticks * 100);
    EXPECT_TRUE(channel->pendingActions.empty()) << c.distance;
    EXPECT_EQ(90, target->player->actor->health) << c.distance;
  }
}

// Each distance, whether 1e9 or either end of the float range, gives a countdown clamped to
// kMaxActionCountdownMs. Clearing the queue first keeps the new action at index 0.
TEST_F(WorldCombatTest, FarOrStrangePositionsCapTheTravel) {
  mapChannelClient_t *a = nullptr, *b = nullptr;
  EnterBoth(10, &a, &b);
  for (float x : {1.0e9f, FLT_MAX, -FLT_MAX}) {
    b->player->actor->position[0] = x;
    world_.channel()->pendingActions.clear();
    StartAction(world_.channel(), a->player->actor.get(), b->id, 10, kActionWeaponShot, kWeaponShotValue);
    ASSERT_EQ(1u, world_.channel()->pendingActions.size());
    EXPECT_EQ(kMaxActionCountdownMs, world_.channel()->pendingActions[0].countdown) << x;
  }
}

// Each case resolves one action directly, without a timer. The action's second and third fields
// come back as the first two values of 125. The target appears as a Long for projectile and area
// and as an Int for an instant hit, and each form shapes its hit entry differently. With no
// target, the lists are empty and nothing is damaged. An area at nobody and kinds 203 and 211 send
// nothing.
TEST_F(WorldCombatTest, ResolutionFormsByteForByte) {
  mapChannelClient_t *a = nullptr, *b = nullptr;
  EnterBoth(300, &a, &b);  // out of view: the shooter hears only its own 125
  actor_t* source = a->player->actor.get();
  actor_t* target = b->player->actor.get();
  const struct {
    const char* name;
    pendingAction_t action;
    std::vector<Call> want;
    bool damages;
  } kCases[] = {
      {"projectile",
       {7, 1, 133, 0, kOtherClient, target, source, 0},
       {MakeCall(kActor, 125, Tuple({Int(1), Int(133), List({Long(kOtherActor)}), List({}), List({}),
                                     List({Tuple({Int(kOtherActor), Hit(7), None()})})}))},
       true},
      {"projectile without a target",
       {7, 1, 133, 0, 0, nullptr, source, 0},
       {MakeCall(kActor, 125, Tuple({Int(1), Int(133), List({}), List({}), List({}), List({})}))},
       false},
      {"instant hit",
       {7, 194, 1, 1, kOtherClient, target, source, 0},
       {MakeCall(kActor, 125, Tuple({Int(194), Int(1), List({Int(kOtherActor)}), List({}), List({}),
                                     List({Tuple({Hit(7), Tuple({Tuple({})})})})}))},
       true},
      {"instant hit without a target",
       {7, 194, 1, 1, 0, nullptr, source, 0},
       {MakeCall(kActor, 125, Tuple({Int(194), Int(1), List({}), List({}), List({}), List({})}))},
       false},
      {"area",
       {7, 397, 2, 0, kOtherClient, target, source, 0},
       {MakeCall(kActor, 125, Tuple({Int(397), Int(2), List({Long(kOtherActor)}), List({}), List({}),
                                     List({Tuple({Hit(7), None()})})}))},
       true},
      {"area at nobody", {7, 397, 2, 0, 0, nullptr, source, 0}, {}, false},
      {"kind 203", {7, 203, 0, 0, kOtherClient, target, source, 0}, {}, false},
      {"kind 211", {7, 211, 0, 0, kOtherClient, target, source, 0}, {}, false},
  };
  for (const auto& c : kCases) {
    const std::int32_t before = target->health;
    ResolvePendingAction(world_.channel(), c.action);
    EXPECT_EQ(c.want, Drain(&peer_, a)) << c.name;
    // Health falls by the action's 7 only in the cases marked as damaging.
    EXPECT_EQ(c.damages ? before - 7 : before, target->health) << c.name;
    // Bren's own answers are read off so that each case starts from an empty queue.
    Drain(&otherPeer_, b);
  }
}

// Armour absorbs damage before health. 20 armour against 50 damage leaves 0 armour and 70 health,
// sending 380 for health and 562 for armour. Damage of 10 only lowers armour, so only 562 is sent.
// When armour starts at 0 it does not change and 562 is not sent. Even 2000000000 damage leaves
// health at 0, not negative.
TEST_F(WorldCombatTest, DamageGoesThroughArmourFirst) {
  const struct {
    const char* name;
    std::int32_t armor, health, amount;
    std::int32_t armorAfter, healthAfter;
    std::vector<std::uint32_t> methods;
  } kCases[] = {
      {"armour and health", 20, 100, 50, 0, 70, {380, 562}},
      {"armour only", 20, 100, 10, 10, 100, {562}},
      {"to exactly 0", 0, 10, 10, 0, 0, {206, 776, 595, 595, 380}},
      {"through armour to death", 5, 10, 15, 0, 0, {206, 776, 595, 595, 380, 562}},
      {"far below 0", 0, 10, 2000000000, 0, 0, {206, 776, 595, 595, 380}},
  };
  for (const auto& c : kCases) {
    TestChannel world;
    Peer peer;
    mapChannelClient_t* client = world.Enter(&peer, MakeCharacter("Aria", "Vell", 0, 0, 0));
    Drain(&peer, client);
    actor_t* actor = client->player->actor.get();
    actor->armor = c.armor;
    actor->armorMax = 20;
    actor->health = c.health;
    ApplyDamage(world.channel(), client, c.amount);
    EXPECT_EQ(c.armorAfter, actor->armor) << c.name;
    EXPECT_EQ(c.healthAfter, actor->health) << c.name;
    std::vector<Call> got = Drain(&peer, client);
    EXPECT_EQ(c.methods, Methods(got)) << c.name;
    // A death sends 206, 776, two forms of 595 with the hospital, and health 0 in 380, in that
    // order. After that a second hit on the dead actor sends nothing at all.
    if (c.healthAfter == 0 && got.size() >= 5) {
      EXPECT_EQ(MakeCall(kActor, 206, Tuple({List({Int(5)})})), got[0]);
      EXPECT_EQ(MakeCall(kActor, 776, Tuple({})), got[1]);
      EXPECT_EQ(MakeCall(kActor, 595, Tuple({Int(0), Hospital(), True()})), got[2]);
      EXPECT_EQ(MakeCall(kActor, 595, Tuple({True(), Hospital(), Int(kActor)})), got[3]);
      EXPECT_EQ(MakeCall(kActor, 380, Tuple({Int(0), Int(100), Float(2.0), Int(0)})), got[4]);
      EXPECT_EQ(1, actor->dead);
      ApplyDamage(world.channel(), client, 10);
      EXPECT_TRUE(Drain(&peer, client).empty()) << "a dead actor takes nothing";
    }
  }
}

TEST_F(WorldCombatTest, FiringAtTheSelectedTarget) {
  mapChannelClient_t *a = nullptr, *b = nullptr;
  EnterBoth(10, &a, &b);
  item_t* gun = Arm(&peer_, a, 3);
  // Method 201 selects Bren by client id before firing.
  DispatchValues(a, 201, Tuple({Long(static_cast<std::int64_t>(b->id))}));
  std::vector<Call> got = Answers(&peer_, a, 354, Tuple({}));
  // Firing (354) reports the clip's new count on the gun (3-1 = 2) with 571. It then announces 126
  // with the fire mode, action 133 and the target's actor id.
  EXPECT_EQ((std::vector<Call>{MakeCall(static_cast<std::uint32_t>(gun->id), 571, Tuple({Int(2)})),
                               MakeCall(kActor, 126, Tuple({Int(1), Int(133), Int(kOtherActor)}))}),
            got);
  RunFor(100);  // 10 units: countdown 5
  got = Drain(&peer_, a);
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ(125u, got[0].method);
  EXPECT_EQ(MakeCall(kOtherActor, 380, Tuple({Int(90), Int(100), Float(2.0), Int(0)})), got[1]);
  // The two remaining rounds are fired; both land on the next step, taking Bren from 90 to 70.
  for (int i = 0; i < 2; ++i) DispatchMethod(a, 354, nullptr, 0);
  RunFor(100);
  EXPECT_EQ(70, b->player->actor->health) << "damageMin = damageMax = 10 always deals 10";
  EXPECT_EQ(0, gun->ammo);
  Drain(&peer_, a);
  EXPECT_TRUE(Answers(&peer_, a, 354, Tuple({})).empty()) << "out of ammunition";
}

// Fire (354), reload (531) and auto-fire (549) all answer nothing with an empty weapon slot.
TEST_F(WorldCombatTest, WithoutAWeaponNothingHappens) {
  mapChannelClient_t* a = EnterAt(&peer_, "Aria", 0);
  for (std::uint32_t method : {354u, 531u, 549u}) {
    EXPECT_TRUE(Answers(&peer_, a, method, Tuple({Float(1.0)})).empty()) << method;
  }
  // A weapon slot holding an item that is no weapon: reload and auto-fire
  // find no ammunition or no weapon kind.
  item_t* stick = CreateItem(world_.world(), 8, 1);
  PutInSlot(a, kContainerWeapons, stick->id, 0);
  Drain(&peer_, a);
  EXPECT_TRUE(Answers(&peer_, a, 354, Tuple({})).empty());
  EXPECT_TRUE(Answers(&peer_, a, 531, Tuple({})).empty());
  EXPECT_TRUE(world_.channel()->autoFire.empty());
}

TEST_F(WorldCombatTest, AutoFireUntilStopped) {
  mapChannelClient_t *a = nullptr, *b = nullptr;
  EnterBoth(10, &a, &b);
  item_t* gun = Arm(&peer_, a, 4);
  // The target is named by its actor id; auto-fire finds the client behind it.
  DispatchValues(a, 201, Tuple({Long(kOtherActor)}));
  // Auto-fire sets the firing flag (753 True) and fires at once (571 and 126). It also records the
  // target as Bren's client id.
  std::vector<Call> got = Answers(&peer_, a, 549, Tuple({Float(1.0)}));
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(MakeCall(kActor, 753, Tuple({True()})), got[0]);
  EXPECT_EQ(571u, got[1].method);
  EXPECT_EQ(MakeCall(kActor, 126, Tuple({Int(1), Int(133), Int(kOtherActor)})), got[2]);
  EXPECT_EQ(kOtherClient, a->player->target);
  EXPECT_EQ(1u, world_.channel()->autoFire.size());
  // A second 549 fires at once again, so the clip falls from 4 to 2. It adds no entry to the
  // auto-fire list.
  DispatchValues(a, 549, Tuple({Float(1.0)}));
  EXPECT_EQ(1u, world_.channel()->autoFire.size()) << "one entry per shooter";
  EXPECT_EQ(2, gun->ammo);

  RunFor(300);
  EXPECT_EQ(1, gun->ammo) << "the entry fires when its 250 ms run out";
  RunFor(300);
  EXPECT_EQ(0, gun->ammo);
  RunFor(100);  // the last shot lands
  Drain(&peer_, a);
  RunFor(600);
  EXPECT_EQ(1u, world_.channel()->autoFire.size()) << "out of ammunition the entry stays";
  EXPECT_TRUE(Drain(&peer_, a).empty()) << "and nothing is sent";

  // Stopping (550) clears the firing flag and removes the shooter's entry.
  EXPECT_EQ(std::vector<Call>{MakeCall(kActor, 753, Tuple({False()}))}, Answers(&peer_, a, 550, Tuple({})));
  EXPECT_TRUE(world_.channel()->autoFire.empty());
  Drain(&otherPeer_, b);
}

// Each case sends raw argument bytes. The answer (753) and the actor's firing field must both
// match the case's expected flag.
TEST_F(WorldCombatTest, FiringFlagFollowsTheByte) {
  mapChannelClient_t* a = EnterAt(&peer_, "Aria", 0);
  const struct {
    Bytes args;
    bool firing;
  } kCases[] = {{{0x81, 0x11}, true}, {{0x81, 0x01}, true}, {{0x81, 0x10}, false},
                {{0x81, 0x00}, false}, {{0x81, 0x15}, false}};
  for (const auto& c : kCases) {
    DispatchMethod(a, 753, c.args.data(), static_cast<std::uint32_t>(c.args.size()));
    EXPECT_EQ(std::vector<Call>{MakeCall(kActor, 753, Tuple({c.firing ? True() : False()}))}, Drain(&peer_, a));
    EXPECT_EQ(c.firing ? 1 : 0, a->player->actor->firing);
  }
  // An auto-fire entry is added by hand to show that 753 alone does not remove it.
  world_.channel()->autoFire.push_back(autoFireEntry_t{250, 250, a});
  DispatchValues(a, 753, Tuple({Int(0)}));
  EXPECT_EQ(1u, world_.channel()->autoFire.size()) << "753 leaves auto-fire alone";
}

// The gun holds 5 of its 30, so a reload needs 25. The 10-round stack in slot 50 is used up first.
// The 50-round stack in slot 51 then gives 15 and keeps 35.
TEST_F(WorldCombatTest, ReloadingFromTheSecondPage) {
  mapChannelClient_t *a = nullptr, *b = nullptr;
  EnterBoth(10, &a, &b);
  item_t* gun = Arm(&peer_, a, 5);
  item_t* small = CreateItem(world_.world(), kAmmo, 10);
  AddToInventory(a, small);  // slot 50
  item_t* large = CreateItem(world_.world(), kAmmo, 50);
  PutInSlot(a, kContainerInventory, large->id, 51);  // its own stack
  Drain(&peer_, a);
  const auto smallId = static_cast<std::int32_t>(small->id);
  const auto largeId = static_cast<std::int32_t>(large->id);

  // The reload is announced to others in view only, as 126 with 134 and 1. Aria, the caller, gets
  // nothing at once.
  EXPECT_TRUE(Answers(&peer_, a, 531, Tuple({})).empty()) << "the caller is left out of the 126";
  EXPECT_EQ(std::vector<Call>{MakeCall(kActor, 126, Tuple({Int(134), Int(1)}))}, Drain(&otherPeer_, b));
  DispatchMethod(a, 531, nullptr, 0);
  EXPECT_EQ(1u, world_.channel()->channelCallbacks.size()) << "no second timer while one is pending";
  EXPECT_EQ(std::vector<Call>{MakeCall(kActor, 126, Tuple({Int(134), Int(1)}))}, Drain(&otherPeer_, b));

  // The reload finishes between 1400 and 1500 ms. It removes the emptied stack (88, then 56),
  // updates the other stack to 35 (199), and reports the full clip of 30 with 125.
  RunFor(1400);
  EXPECT_TRUE(Drain(&peer_, a).empty());
  RunFor(100);
  EXPECT_EQ((std::vector<Call>{MakeCall(9, 88, Tuple({Int(1), Int(smallId)})), MakeCall(5, 56, Tuple({Int(smallId)})),
                               MakeCall(largeId, 199, Tuple({Int(35)})),
                               MakeCall(kActor, 125, Tuple({Int(134), Int(1), Int(30)}))}),
            Drain(&peer_, a));
  EXPECT_EQ(30, gun->ammo);
  // Finishing clears the pending timed action and its channel callback.
  EXPECT_EQ(0, a->player->actor->pendingTimedAction.action);
  EXPECT_TRUE(world_.channel()->channelCallbacks.empty());

  // A clip over its size takes nothing and sends nothing.
  gun->ammo = 35;
  DispatchMethod(a, 531, nullptr, 0);
  RunFor(1500);
  EXPECT_TRUE(Drain(&peer_, a).empty());
  EXPECT_EQ(35, large->count);
  EXPECT_EQ(35, gun->ammo);

  // Auto-fire with too little ammunition reloads, telling the caller too.
  gun->ammo = 0;
  // With an empty clip, auto-fire reloads instead and adds no entry. This time the caller is sent
  // the 126 too.
  EXPECT_EQ(std::vector<Call>{MakeCall(kActor, 126, Tuple({Int(134), Int(1)}))},
            Answers(&peer_, a, 549, Tuple({Float(1.0)})));
  EXPECT_TRUE(world_.channel()->autoFire.empty());
  Drain(&otherPeer_, b);
}

TEST_F(WorldCombatTest, SpeedEffectAndItsEnd) {
  mapChannelClient_t* a = EnterAt(&peer_, "Aria", 0);
  // Action 401 starts effect 1 (74) and sets speed 1.6 (580). The effect ends between 4500 and
  // 5000 ms, sending 75 with its id and speed back to 1.0.
  EXPECT_EQ((std::vector<Call>{
                MakeCall(kActor, 74, Tuple({Int(247), Int(1), Int(5), Int(0), True(), Dict({}), Tuple({})})),
                MakeCall(kActor, 580, Tuple({Float(1.6)}))}),
            Answers(&peer_, a, 343, Tuple({Int(401), Int(5), Long(0)})));
  RunFor(4500);
  EXPECT_TRUE(Drain(&peer_, a).empty());
  RunFor(500);
  EXPECT_EQ((std::vector<Call>{MakeCall(kActor, 75, Tuple({Int(1)})), MakeCall(kActor, 580, Tuple({Float(1.0)}))}),
            Drain(&peer_, a));
  EXPECT_TRUE(a->player->actor->effects.empty());
  // Any other action id, or the same call without its third value, starts nothing.
  EXPECT_TRUE(Answers(&peer_, a, 343, Tuple({Int(999), Int(5), Long(0)})).empty()) << "other actions";
  EXPECT_TRUE(Answers(&peer_, a, 343, Tuple({Int(401), Int(5)})).empty()) << "strict";
}

// One actor's timed effects and queued actions are bounded: past the bound
// the oldest effect ends first (75) while the speed follows the newest, and
// an action beyond the queue's bound is neither announced nor queued, while
// another actor's still is.
TEST_F(WorldCombatTest, EffectsAndQueuedActionsPerActorAreBounded) {
  mapChannelClient_t *a = nullptr, *b = nullptr;
  EnterBoth(50, &a, &b);
  const std::size_t kExtra = 3;
  for (std::size_t i = 0; i < kMaxEffectsPerActor + kExtra; ++i) {
    // Effect ids count from 1 in start order, and the list keeps the newest at the front. Starting
    // kMaxEffectsPerActor + 3 effects ends ids 1 to 3 and keeps ids 4 to kMaxEffectsPerActor + 3.
    DispatchValues(a, 343, Tuple({Int(401), Int(static_cast<std::int32_t>(i % 7)), Long(0)}));
  }
  const std::list<timedEffect_t>& effects = a->player->actor->effects;
  ASSERT_EQ(kMaxEffectsPerActor, effects.size());
  EXPECT_EQ(static_cast<std::int32_t>(kMaxEffectsPerActor + kExtra), effects.front().id) << "the newest";
  EXPECT_EQ(static_cast<std::int32_t>(kExtra + 1), effects.back().id) << "the oldest left";
  std::vector<std::int64_t> ended;
  for (const Call& c : Drain(&peer_, a)) {
    if (c.method == 75) ended.push_back(c.args.items.at(0).integer);
  }
  EXPECT_EQ((std::vector<std::int64_t>{1, 2, 3}), ended);

  mapChannel_t* channel = world_.channel();
  // Ten actions past the bound are started for Aria's actor. Only the first
  // kMaxPendingActionsPerActor are queued, and only those are announced to Bren.
  for (std::size_t i = 0; i < kMaxPendingActionsPerActor + 10; ++i) {
    StartAction(channel, a->player->actor.get(), b->id, 10, kActionWeaponShot, kWeaponShotValue);
  }
  EXPECT_EQ(kMaxPendingActionsPerActor, channel->pendingActions.size());
  std::vector<Call> seen = Drain(&otherPeer_, b);
  EXPECT_EQ(kMaxPendingActionsPerActor,
            static_cast<std::size_t>(std::count_if(seen.begin(), seen.end(), [](const Call& c) { return c.method == 126; })))
      << "only the queued ones are announced";
  StartAction(channel, b->player->actor.get(), a->id, 10, kActionWeaponShot, kWeaponShotValue);
  EXPECT_EQ(kMaxPendingActionsPerActor + 1, channel->pendingActions.size()) << "another actor's action";
  // At 50 units every queued action lands within 25 ms, so 300 ms empties the queue.
  RunFor(300);
  EXPECT_TRUE(channel->pendingActions.empty());
  Drain(&peer_, a);
  Drain(&otherPeer_, b);
}

// Action 194 resolves at once, without being queued. Naming Bren by actor id (4112) finds no
// target; naming Bren by client id hits.
TEST_F(WorldCombatTest, InstantActionAndRespawn) {
  mapChannelClient_t *a = nullptr, *b = nullptr;
  EnterBoth(10, &a, &b);
  EXPECT_TRUE(Answers(&peer_, a, 343, Tuple({Int(194), Int(0), Long(static_cast<std::int64_t>(kOtherActor))})).empty())
      << "a player is the target of an action by its client id, not its actor id";
  EXPECT_EQ(0, b->player->actor->dead);
  std::vector<Call> got = Answers(&peer_, a, 343, Tuple({Int(194), Int(0), Long(static_cast<std::int64_t>(b->id))}));
  // The shooter sees the target die too: it stands in view.
  ASSERT_EQ((std::vector<std::uint32_t>{125, 206, 776, 595, 595, 380}), Methods(got));
  // The hit amount sits at the sixth value of the first hit entry. With 100 health, any amount
  // from 180 to 240 is a kill.
  const Value& hit = got[0].args.items.at(5).items.at(0).items.at(0);
  const std::int64_t amount = hit.items.at(5).integer;
  EXPECT_GE(amount, 180);
  EXPECT_LE(amount, 240);
  EXPECT_EQ(1, b->player->actor->dead) << "180 or more kills a level-1 player";
  EXPECT_TRUE(world_.channel()->pendingActions.empty()) << "194 is not queued";
  Drain(&otherPeer_, b);

  // Respawning (170 with 0) sends a movement, 171, then full health. The movement carries x times
  // 256 rounded down: 786.92 gives 201451.
  got = Answers(&otherPeer_, b, 170, Tuple({Int(0)}));
  const actor_t* actor = b->player->actor.get();
  EXPECT_EQ((std::vector<Call>{MakeMovement(kOtherActor, 201451, 75476, 92769),
                               MakeCall(kOtherActor, 171, Tuple({Int(0)})),
                               MakeCall(kOtherActor, 380, Tuple({Int(100), Int(100), Float(2.0), Int(0)}))}),
            got);
  EXPECT_EQ(0, actor->dead);
  EXPECT_FLOAT_EQ(786.92f, actor->position[0]);
  Drain(&peer_, a);
}

TEST_F(WorldCombatTest, ATargetThatLeavesBeforeTheShotLands) {
  mapChannelClient_t *a = nullptr, *b = nullptr;
  EnterBoth(300, &a, &b);
  Arm(&peer_, a, 5);
  DispatchValues(a, 201, Tuple({Long(static_cast<std::int64_t>(b->id))}));
  DispatchMethod(a, 354, nullptr, 0);
  ASSERT_EQ(1u, world_.channel()->pendingActions.size());
  // Marking the client as leaving and disconnected, then removing it, drops its pending action.
  // Running 300 ms afterwards then resolves nothing against the removed player.
  b->leaving = b->connectionLost = 1;
  RemoveClient(world_.channel(), b);
  EXPECT_TRUE(world_.channel()->pendingActions.empty());
  RunFor(300);
  Drain(&peer_, a);
}

}  // namespace
}  // namespace world_test
