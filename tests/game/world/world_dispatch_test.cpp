// Remote methods of the world and the progression they drive: each call's
// answers as the client decodes them.
#include "data/static_tables.h"
#include "game/world/progression.h"
#include "tests/game/world/world_harness.h"

namespace world_test {
namespace {

// Actor id the first player entered into a fresh channel receives; the entry tests expect 4096 for
// the first player and 4112 for the second.
constexpr std::uint32_t kActor = 4096;  // the first player's actor

// Static tables load once for the whole suite, while every test body builds its own TestChannel
// and Peer, so no channel or client state carries from one case to the next.
class WorldDispatchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { LoadStaticTables(); }

  // A level-1 player in the world with its entry frames read.
  mapChannelClient_t* EnterOne(TestChannel* world, Peer* peer) {
    mapChannelClient_t* client = world->Enter(peer, MakeCharacter("Aria", "Vell", 0, 0, 0));
    // Without this drain, every case's expected list would begin with the welcome and introduction
    // messages instead of only the answers to the dispatched call.
    Drain(peer, client);
    return client;
  }

  void SetLevel(mapChannelClient_t* client, std::int32_t level) {
    client->player->actor->level = level;
    // The level is written straight into the actor, so RecomputeDerived has to follow before
    // anything is dispatched, letting the values the tests read afterwards follow the new level.
    RecomputeDerived(client, true);
  }
};

// withArgs chooses between DispatchValues with the encoded args and DispatchMethod with no
// payload; an empty want means the call must send nothing at all.
struct MethodCase {
  const char* name;
  std::uint32_t method;
  bool withArgs;
  Value args;
  std::vector<Call> want;
};

TEST_F(WorldDispatchTest, MethodAnswers) {
  // Slots 3 and 25 differ only in range: 3 answers with a one-entry dictionary while 25 and -1
  // answer nothing. A missing or string argument silences the whole slot call. The echo reads a
  // string as 0, but a bare Int outside a tuple gets no answer. Method 255 without arguments
  // answers as method 202 with 0. Logout answers to object 5 rather than to the actor. The option
  // answer carries 300 back unchanged.
  const MethodCase kCases[] = {
      {"echo", 202, true, Tuple({Long(-5)}), {MakeCall(kActor, 202, Tuple({Long(-5)}))}},
      {"echo of a wide value", 202, true, Tuple({Long(1LL << 40)}), {MakeCall(kActor, 202, Tuple({Long(1LL << 40)}))}},
      {"echo reads a wrong type as 0", 202, true, Tuple({String("x")}), {MakeCall(kActor, 202, Tuple({Long(0)}))}},
      {"echo without a tuple", 202, true, Int(5), {}},
      {"echo of zero", 255, false, None(), {MakeCall(kActor, 202, Tuple({Long(0)}))}},
      {"option byte", 506, true, Tuple({Int(300)}), {MakeCall(kActor, 394, Tuple({Int(300), True()}))}},
      {"ability slot", 522, true, Tuple({Int(3), Long(77), Long(9)}),
       {MakeCall(kActor, 393, Tuple({Dict({{Int(3), Tuple({Int(77), Int(9), None()})}})}))}},
      {"ability slot 25", 522, true, Tuple({Int(25), Long(77), Long(9)}), {}},
      {"ability slot -1", 522, true, Tuple({Int(-1), Long(77), Long(9)}), {}},
      {"ability slot with a missing value", 522, true, Tuple({Int(3), Long(77)}), {}},
      {"ability slot with a string", 522, true, Tuple({Int(3), String("a"), Long(9)}), {}},
      {"toggle", 164, false, None(), {MakeCall(kActor, 96, Tuple({Int(0)}))}},
      {"draw", 530, false, None(), {MakeCall(kActor, 575, Tuple({True()}))}},
      {"stow", 532, false, None(), {MakeCall(kActor, 575, Tuple({False()}))}},
      {"logout request", 820, false, None(), {MakeCall(5, 819, Tuple({Int(0)}))}},
      {"tuple header only", 410, true, Tuple({Int(1)}), {}},
      {"clear target", 43, false, None(), {}},
      {"select target", 201, true, Tuple({Long(4113)}), {}},
      {"unknown method", 12345, true, Tuple({Int(1)}), {}},
      {"discard of an item nobody has", 127, true, Tuple({Int(4098)}), {}},
      {"attribute points with none free", 26, true, Tuple({Int(-5), Int(1), Int(0)}), {}},
  };
  // A fresh channel per case keeps one case's target, slots or logout flag from changing a later
  // answer.
  for (const MethodCase& c : kCases) {
    TestChannel world;
    Peer peer;
    mapChannelClient_t* client = EnterOne(&world, &peer);
    if (c.withArgs) {
      DispatchValues(client, c.method, c.args);
    } else {
      DispatchMethod(client, c.method, nullptr, 0);
    }
    // Drain returns decoded calls in arrival order, so the comparison checks both content and
    // order; the case name identifies a failing row.
    std::vector<Call> got = Drain(&peer, client);
    EXPECT_EQ(c.want, got) << c.name;
  }
}

TEST_F(WorldDispatchTest, TargetAndLogoutState) {
  TestChannel world;
  Peer peer;
  mapChannelClient_t* client = EnterOne(&world, &peer);
  // Target selection sends no answer (see MethodAnswers), so this test reads the state directly: a
  // Long or an Int id both set the target.
  DispatchValues(client, 201, Tuple({Long(4113)}));
  EXPECT_EQ(4113u, client->player->target);
  DispatchValues(client, 201, Tuple({Int(7)}));
  EXPECT_EQ(7u, client->player->target);
  // A string argument is ignored and leaves the previous target, 7, in place.
  DispatchValues(client, 201, Tuple({String("no")}));
  EXPECT_EQ(7u, client->player->target);
  // Method 43 clears the target back to 0.
  DispatchMethod(client, 43, nullptr, 0);
  EXPECT_EQ(0u, client->player->target);

  // Method 10000040 sets leaving only after method 820 has set logoutRequested, so the first
  // attempt must leave it at 0.
  DispatchMethod(client, 10000040, nullptr, 0);
  EXPECT_EQ(0, client->leaving) << "leaving without a logout request";
  DispatchMethod(client, 820, nullptr, 0);
  EXPECT_EQ(1, client->logoutRequested);
  DispatchMethod(client, 10000040, nullptr, 0);
  EXPECT_EQ(1, client->leaving);
}

TEST_F(WorldDispatchTest, OnlyLogoutWorksBeforeThePlayerExists) {
  TestChannel world;
  Peer peer;
  // Admit is used instead of Enter, so the methods below reach the client before world entry has
  // run.
  mapChannelClient_t* client = world.Admit(&peer, MakeCharacter("Aria", "Vell", 0, 0, 0));
  // Each of these methods answers something once the player is entered; here all must stay silent.
  // NextCall proves this because the first frame read has to be the logout answer.
  for (std::uint32_t method : {202u, 255u, 164u, 530u, 506u, 26u}) {
    DispatchValues(client, method, Tuple({Int(1), Int(1), Int(1)}));
  }
  DispatchMethod(client, 820, nullptr, 0);
  EXPECT_EQ(MakeCall(5, 819, Tuple({Int(0)})), NextCall(&peer));
}

// Builds the stat packet the server would send and decodes it back into a Value, so it can be
// compared with the args of the method-29 call. A decode failure is recorded, but a default Value
// is still returned.
Value Stats(const mapChannelClient_t* client) {
  packetWriter_t w;
  BuildStatPacket(client, &w);
  Value v;
  EXPECT_TRUE(DecodeServerValue(w.buffer, w.position, &v));
  return v;
}

TEST_F(WorldDispatchTest, AttributePoints) {
  struct Case {
    const char* name;
    std::int32_t level;
    std::int32_t a, b, c;
    bool accepted;
    std::int32_t freeAfter;  // attribute points
    std::int32_t body, mind, spirit;
  };
  // Level 1 leaves 0 free points and level 3 leaves 4, as the refused rows show. A negative part
  // counts as 0, so -5,1,0 spends 1 and leaves 3. 2,2,1 needs 5 of 4 and is refused whole. The sum
  // of two INT32_MAX values plus 2 is refused rather than wrapping.
  const Case kCases[] = {
      {"none free at level 1", 1, -5, 1, 0, false, 0, 0, 0, 0},
      {"negative raised to 0 at level 3", 3, -5, 1, 0, true, 3, 0, 1, 0},
      {"more than free", 3, 2, 2, 1, false, 4, 0, 0, 0},
      {"all free", 3, 2, 1, 1, true, 0, 2, 1, 1},
      {"overflowing sum", 3, 2147483647, 2147483647, 2, false, 4, 0, 0, 0},
  };
  for (const Case& c : kCases) {
    TestChannel world;
    Peer peer;
    mapChannelClient_t* client = EnterOne(&world, &peer);
    SetLevel(client, c.level);
    DispatchValues(client, 26, Tuple({Int(c.a), Int(c.b), Int(c.c)}));
    std::vector<Call> got = Drain(&peer, client);
    const playerState_t* p = client->player.get();
    EXPECT_EQ(c.freeAfter, FreeAttributePoints(p)) << c.name;
    EXPECT_EQ(c.body, p->bodyPoints) << c.name;
    EXPECT_EQ(c.mind, p->mindPoints) << c.name;
    EXPECT_EQ(c.spirit, p->spiritPoints) << c.name;
    // A refused request sends nothing; the point checks above already confirm it changed nothing.
    if (!c.accepted) {
      EXPECT_TRUE(got.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(2u, got.size()) << c.name;
    // The third value is 2*level+3, the free skill points: 5 at level 1 and 9 at level 3, matching
    // the skill-training tests.
    EXPECT_EQ(MakeCall(kActor, 30, Tuple({Int(c.freeAfter), Int(0), Int(2 * c.level + 3)})), got[0]) << c.name;
    // The second answer is the whole stat packet after the change, compared with one freshly built
    // from the same client.
    EXPECT_EQ(MakeCall(kActor, 29, Stats(client)), got[1]) << c.name;
    // The mind pool's current value is the mind points plus 2*level+8; for "all free" at level 3
    // this gives 1+6+8 = 15.
    EXPECT_EQ(c.mind + 2 * c.level + 8, client->player->actor->mind.current) << c.name;
  }
}

TEST_F(WorldDispatchTest, OneSpiritPointAtLevelTwoRaisesRegeneration) {
  TestChannel world;
  Peer peer;
  mapChannelClient_t* client = EnterOne(&world, &peer);
  SetLevel(client, 2);
  DispatchValues(client, 26, Tuple({Int(0), Int(0), Int(1)}));
  const actor_t* a = client->player->actor.get();
  // Against 100 and 2.0 for a new level-1 character in the entry test, the rating and the rate
  // keep the same ratio: 2.0 per 100 and 2.4 per 120.
  EXPECT_EQ(13, a->spirit.current);
  EXPECT_EQ(120, a->regenRating);
  EXPECT_FLOAT_EQ(2.4f, a->healthRegen);
  std::vector<Call> got = Drain(&peer, client);
  ASSERT_EQ(2u, got.size());
  // got[1] is the method-29 stat packet, and its only argument is the dictionary.
  const Value& dict = got[1].args.items[0];
  // Key 10 is the regeneration rating, key 4 carries the rate per second.
  EXPECT_EQ(Tuple({Int(120), Int(120), Int(120), Int(0), Int(0)}), dict.items[19]);
  EXPECT_EQ(Float(2.4f), dict.items[7].items[3]);
}

TEST_F(WorldDispatchTest, Experience) {
  struct Case {
    const char* name;
    std::int32_t level;
    std::int32_t amount;
    std::int32_t levelAfter;
    std::vector<std::uint32_t> methods;
  };
  // From level 1, 3000 raises one level and 2999 does not, while 10500 covers two. The single 452
  // report is followed by one 299, 29, 30 trio per level gained. At level 50 nothing is sent at
  // all, and a huge gain from 49 stops at 50 with just one trio.
  const Case kCases[] = {
      {"just short", 1, 2999, 1, {452}},
      {"one level", 1, 3000, 2, {452, 299, 29, 30}},
      {"two levels", 1, 10500, 3, {452, 299, 29, 30, 299, 29, 30}},
      {"at level 50", 50, 5000, 50, {}},
      {"up to 50 and no further", 49, 2000000000, 50, {452, 299, 29, 30}},
  };
  for (const Case& c : kCases) {
    TestChannel world;
    Peer peer;
    mapChannelClient_t* client = EnterOne(&world, &peer);
    SetLevel(client, c.level);
    // Experience is added through AddExperience directly rather than through a dispatched method.
    AddExperience(client, c.amount);
    std::vector<Call> got = Drain(&peer, client);
    EXPECT_EQ(c.methods, Methods(got)) << c.name;
    EXPECT_EQ(c.levelAfter, client->player->actor->level) << c.name;
    // Only the level-50 row sends nothing and skips the rest. For the others, the health check
    // below uses 16*level+84, which gives 100 at level 1 and 132 at level 3.
    if (got.empty()) continue;
    // The 452 report holds the amount three times followed by five zeros, however many levels were
    // gained.
    EXPECT_EQ(MakeCall(kActor, 452,
                       Tuple({Tuple({Int(c.amount), Int(c.amount), Int(c.amount), Int(0), Int(0), Int(0), Int(0),
                                     Int(0)})})),
              got[0])
        << c.name;
    // Walks the trios from index 1. For i=1, i/3 is 0 and level+1 is expected; for i=4, i/3 is 1
    // and level+2 is expected. So the two-level row from level 1 expects 2 and then 3.
    for (std::size_t i = 1; i + 2 < got.size(); i += 3) {
      EXPECT_EQ(MakeCall(kActor, 299, Tuple({Int(c.level + static_cast<std::int32_t>(i / 3) + 1)})), got[i])
          << c.name;
    }
    // A level-up refills health to the new maximum.
    EXPECT_EQ(16 * c.levelAfter + 84, client->player->actor->health) << c.name;
  }
}

// Builds the request shape: one tuple holding a list of (skill number, level) tuples. The level is
// kept as a Value so rows can pass a wrong type.
Value SkillPairs(std::vector<std::pair<std::int32_t, Value>> pairs) {
  std::vector<Value> list;
  for (auto& p : pairs) list.push_back(Tuple({Int(p.first), p.second}));
  return Tuple({List(list)});
}

TEST_F(WorldDispatchTest, SkillTraining) {
  struct Case {
    const char* name;
    Value request;
    bool accepted;
    std::vector<std::pair<std::int32_t, std::int32_t>> levels;  // skill number, level after
    std::int32_t freeAfter;
  };
  // At level 1 there are 5 skill points. Level 1 of a skill costs 1 (the unreadable-pair row keeps
  // 4) and level 2 costs 3 (the first row keeps 1). Any pair that is unindexed, above 5 or over
  // budget refuses the whole request, so skill 8 stays 0 even when it was listed first. An
  // unreadable level only ends the list, and the pairs before it still apply.
  const Case kCases[] = {
      {"two skills for 4 of 5", SkillPairs({{1, Int(2)}, {8, Int(1)}}), true, {{1, 2}, {8, 1}}, 1},
      {"skill number 2 has no index", SkillPairs({{8, Int(1)}, {2, Int(1)}}), false, {{8, 0}}, 5},
      {"level above 5", SkillPairs({{1, Int(6)}}), false, {{1, 0}}, 5},
      {"skill number 200", SkillPairs({{200, Int(1)}}), false, {}, 5},
      {"over budget", SkillPairs({{1, Int(3)}}), false, {{1, 0}}, 5},
      {"named twice: last level, both charged", SkillPairs({{1, Int(2)}, {1, Int(1)}}), true, {{1, 1}}, 4},
      {"named twice over budget", SkillPairs({{1, Int(3)}, {1, Int(1)}}), false, {{1, 0}}, 5},
      {"unreadable pair ends the list", SkillPairs({{8, Int(1)}, {1, String("x")}}), true, {{8, 1}, {1, 0}}, 4},
      {"empty list", Tuple({List({})}), true, {}, 5},
      {"no list", Tuple({Int(1)}), false, {}, 5},
      {"pair without a tuple", Tuple({List({Int(1), Int(2)})}), false, {}, 5},
  };
  for (const Case& c : kCases) {
    TestChannel world;
    Peer peer;
    mapChannelClient_t* client = EnterOne(&world, &peer);
    DispatchValues(client, 472, c.request);
    std::vector<Call> got = Drain(&peer, client);
    for (auto& [number, level] : c.levels) {
      // SkillIndex maps a skill number to its slot in skills; the row for number 200 lists nothing
      // to check.
      EXPECT_EQ(level, client->player->skills[SkillIndex(number)]) << c.name << ", skill " << number;
    }
    EXPECT_EQ(c.freeAfter, FreeSkillPoints(client->player.get())) << c.name;
    if (!c.accepted) {
      EXPECT_TRUE(got.empty()) << c.name;
      continue;
    }
    // An accepted request always answers with these three calls in this order; the last one
    // carries the remaining skill points as its third value.
    ASSERT_EQ((std::vector<std::uint32_t>{548, 10, 30}), Methods(got)) << c.name;
    EXPECT_EQ(MakeCall(kActor, 30, Tuple({Int(0), Int(0), Int(c.freeAfter)})), got[2]) << c.name;
  }
}

TEST_F(WorldDispatchTest, SkillTrainingSendsLevelsAndAbilitiesAndRefusesLowering) {
  TestChannel world;
  Peer peer;
  mapChannelClient_t* client = EnterOne(&world, &peer);
  SetLevel(client, 3);  // 9 skill points
  DispatchValues(client, 472, SkillPairs({{20, Int(2)}, {1, Int(1)}}));
  std::vector<Call> got = Drain(&peer, client);
  ASSERT_EQ((std::vector<std::uint32_t>{548, 10, 30}), Methods(got));
  std::vector<Value> skills;
  // The 548 answer lists every skill in kSkillNumbers order with its level, using 0 for untrained
  // skills.
  for (std::uint8_t number : kSkillNumbers) {
    skills.push_back(Tuple({Int(number), Int(number == 20 ? 2 : number == 1 ? 1 : 0)}));
  }
  EXPECT_EQ(Tuple({List(skills)}), got[0].args);
  // Skill 20 gives ability 137; skill 1 gives none.
  EXPECT_EQ(Tuple({List({Tuple({Int(137), Int(2)})})}), got[1].args);
  // 9 skill points minus 3 for level 2 and 1 for level 1 leaves 5; the first value, 4, is the free
  // attribute points at level 3 seen in AttributePoints.
  EXPECT_EQ(Tuple({Int(4), Int(0), Int(5)}), got[2].args);

  // A request below the stored level is refused whole: nothing is sent and skill 20 stays at 2.
  DispatchValues(client, 472, SkillPairs({{20, Int(1)}}));
  EXPECT_TRUE(Drain(&peer, client).empty()) << "lowering a skill is refused";
  EXPECT_EQ(2, client->player->skills[SkillIndex(20)]);
}

TEST_F(WorldDispatchTest, CreditsAndPrestige) {
  TestChannel world;
  Peer peer;
  mapChannelClient_t* client = EnterOne(&world, &peer);
  AddCredits(client, 50);
  AddCredits(client, -20);
  AddPrestige(client, 5);
  // Each change sends 10000089 with 1 for credits or 2 for prestige, then the new total, then the
  // change: 50, then 30 after -20. In this list only the credit gain is followed by the call to
  // object 8 carrying the amount; the loss and the prestige get none.
  std::vector<Call> want = {
      MakeCall(kActor, 10000089, Tuple({Int(1), Int(50), Int(50)})),
      MakeCall(8, 10000058, Tuple({Int(262), Dict({{Interned("amount"), Int(50)}}), Int(10000027)})),
      MakeCall(kActor, 10000089, Tuple({Int(1), Int(30), Int(-20)})),
      MakeCall(kActor, 10000089, Tuple({Int(2), Int(5), Int(5)})),
  };
  EXPECT_EQ(want, Drain(&peer, client));
}

}  // namespace
}  // namespace world_test
