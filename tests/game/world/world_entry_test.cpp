// Entering the world (method 107): the welcome, the introductions and the
// initial state of a new level-1 character, in the order the client needs.
#include <algorithm>

#include "data/static_tables.h"
#include "game/world/progression.h"
#include "tests/game/world/world_harness.h"

namespace world_test {
namespace {

// Pads three values with two zeros, the five-slot shape most stat entries take.
Value Five(std::int32_t a, std::int32_t b, std::int32_t c) { return Tuple({Int(a), Int(b), Int(c), Int(0), Int(0)}); }

// The stat packet of a new level-1 character with no points spent.
Value LevelOneStats() {
  // Keys 1 to 10 appear in order. Keys 4 and 8 carry a float in the fourth slot and 1 in the fifth
  // instead of zero padding. Key 4's 2.0 and key 10's 100 are the healthRegen and regenRating
  // checked after entry.
  return Tuple({Dict({
      {Int(1), Five(10, 10, 10)},
      {Int(2), Five(10, 10, 10)},
      {Int(3), Five(10, 10, 10)},
      {Int(4), Tuple({Int(100), Int(100), Int(100), Float(2.0), Int(1)})},
      {Int(5), Five(100, 100, 100)},
      {Int(6), Five(10, 110, 100)},
      {Int(7), Five(20, 140, 150)},
      {Int(8), Tuple({Int(0), Int(0), Int(0), Float(0.0), Int(1)})},
      {Int(9), Five(50, 70, 60)},
      {Int(10), Five(100, 100, 100)},
  })});
}

Value Colour(std::int32_t b0, std::int32_t b1, std::int32_t b2, std::int32_t b3) {
  return Tuple({Int(b0), Int(b1), Int(b2), Int(b3)});
}

// The appearance of MakeCharacter's records.
Value TestAppearance() {
  Value grey = Colour(0x80, 0x80, 0x80, 0xFF);
  Value other = Colour(4, 3, 2, 1);
  // Each appearance entry holds a number followed by the same colour twice.
  return Tuple({Dict({{Int(1), Tuple({Int(10908), grey, grey})}, {Int(15), Tuple({Int(7052), other, other})}})});
}

// Identity and spawn position of one player, enough to rebuild the introduction others receive
// about it.
struct Subject {
  std::int32_t actorId;
  const char* first;
  const char* last;
  float x, y, z;
};

// The fifteen steps of a player's introduction; `toOthers` keeps the twelve
// that IntroduceOthers sends.
std::vector<Call> Introduction(const Subject& s, bool toOthers) {
  const std::uint32_t a = static_cast<std::uint32_t>(s.actorId);
  // The first call goes to object 5 with the actor id as an argument; all later calls are
  // addressed to the actor. The position is sent twice: truncated to whole units in the 243 call
  // and scaled by 256 in the movement, so 10.5 becomes 10 and 2688.
  std::vector<Call> all = {
      MakeCall(5, 49, Tuple({Int(s.actorId), Int(692), None()})),
      MakeCall(a, 29, LevelOneStats()),
      MakeCall(a, 622, Tuple({Int(0), Int(0)})),
      MakeCall(a, 27, TestAppearance()),
      MakeCall(a, 14, Tuple({True()})),
      MakeCall(a, 103, Tuple({Int(1)})),
      MakeCall(a, 40, Tuple({Int(1)})),
      MakeCall(a, 427, Tuple({Unicode(s.first)})),
      MakeCall(a, 16, Tuple({Unicode(s.last)})),
      MakeCall(a, 96, Tuple({Int(1)})),
      MakeCall(a, 477, Tuple({List({})})),
      MakeCall(a, 243, Tuple({Tuple({Int(static_cast<std::int32_t>(s.x)), Int(static_cast<std::int32_t>(s.y)),
                                     Int(static_cast<std::int32_t>(s.z))}),
                              Tuple({Float(0), Float(0), Float(0), Float(1.0)})})),
      MakeCall(a, 211, Tuple({Int(0)})),
      MakeCall(a, 710, Tuple({Int(268435455)})),
      MakeMovement(a, static_cast<std::int32_t>(s.x * 256), static_cast<std::int32_t>(s.y * 256),
                   static_cast<std::int32_t>(s.z * 256)),
  };
  if (!toOthers) return all;
  std::vector<Call> kept;
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Indexes 2, 10 and 13 are the 622, 477 and 710 calls, which only the player itself receives;
    // dropping them leaves twelve.
    if (i != 2 && i != 10 && i != 13) kept.push_back(all[i]);
  }
  return kept;
}

void ExpectCalls(const std::vector<Call>& want, const std::vector<Call>& got, const char* what) {
  // The size is checked with ASSERT so that a length mismatch stops before indexing; each
  // differing message is then reported with its position.
  ASSERT_EQ(want.size(), got.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(want[i], got[i]) << what << ", message " << i;
}

class WorldEntryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { LoadStaticTables(); }
};

TEST_F(WorldEntryTest, NewCharacterGetsWelcomeIntroductionAndInitialStateInOrder) {
  TestChannel world(1220);
  Peer peer;
  // Elapsed 100 ns units divided by 10^7 give seconds; readings taken before and after entry bound
  // the clock value the server sends in got[18].
  std::uint32_t before = static_cast<std::uint32_t>(platform::SystemTime100ns() / 10000000u);
  mapChannelClient_t* client = world.Enter(&peer, MakeCharacter("Aria", "Vell", 10.5f, 20.0f, 30.25f));
  ASSERT_NE(client->player, nullptr);
  // Entry is expected to leave player set and characterRecord null.
  EXPECT_EQ(client->characterRecord, nullptr);
  std::vector<Call> got = Drain(&peer, client);
  std::uint32_t after = static_cast<std::uint32_t>(platform::SystemTime100ns() / 10000000u);
  // 30 messages in total: the two welcome messages, the 15-step own introduction, then 13
  // initial-state messages checked one by one below.
  ASSERT_EQ(30u, got.size());

  EXPECT_EQ(MakeCall(8, 105, Tuple({Unicode("Aria Vell")})), got[0]);
  // __DATE__ is appended at compile time, so the expected text changes with every build.
  std::string welcome = std::string("Welcome to the Marrowspindle Singleplayer Experience.\nWalk around and feel the "
                                    "nostalgia.\n\nTovrenik\n\nBuild date:  ") + __DATE__;
  EXPECT_EQ(MakeCall(8, 769, Tuple({Unicode(welcome)})), got[1]);

  Subject self{4096, "Aria", "Vell", 10.5f, 20.0f, 30.25f};
  // Messages 2 to 16 are the player's own full introduction, including the three steps other
  // players never receive.
  ExpectCalls(Introduction(self, false), std::vector<Call>(got.begin() + 2, got.begin() + 17), "own introduction");

  EXPECT_EQ(MakeCall(5, 190, Tuple({Int(4096)})), got[17]);
  ASSERT_EQ(198u, got[18].method);
  EXPECT_EQ(7u, got[18].object);
  ASSERT_EQ(1u, got[18].args.items.size());
  std::uint32_t clock = static_cast<std::uint32_t>(got[18].args.items[0].integer);
  EXPECT_TRUE(clock >= before && clock <= after) << clock;
  EXPECT_EQ(MakeCall(5, 362, Tuple({Int(1220)})), got[19]);
  const mapInfo_t* map = FindMapInfo(1220);
  ASSERT_NE(map, nullptr);
  // The single list entry is the region of map 1220 taken from the static tables.
  EXPECT_EQ(MakeCall(4096, 568, Tuple({List({Int(static_cast<std::int32_t>(map->region))})})), got[20]);
  EXPECT_EQ(MakeCall(4096, 10000090, Tuple({List({Tuple({Int(1), Int(0)}), Tuple({Int(2), Int(0)})})})), got[21]);
  EXPECT_EQ(MakeCall(4096, 25, Tuple({Int(1), Int(0), Int(0), Int(0), Int(5)})), got[22]);
  std::vector<Value> skills;
  // A new character lists every skill number at level 0.
  for (std::uint8_t number : kSkillNumbers) skills.push_back(Tuple({Int(number), Int(0)}));
  EXPECT_EQ(MakeCall(4096, 548, Tuple({List(skills)})), got[23]);
  EXPECT_EQ(MakeCall(4096, 10, Tuple({List({})})), got[24]);
  EXPECT_EQ(MakeCall(4096, 393, Tuple({Dict({})})), got[25]);
  EXPECT_EQ(MakeCall(8, 10000038, Tuple({Int(1), Int(1220)})), got[26]);
  EXPECT_EQ(MakeCall(9, 86, Tuple({Int(1), List({}), Int(250)})), got[27]);
  EXPECT_EQ(MakeCall(9, 86, Tuple({Int(9), List({}), Int(5)})), got[28]);
  EXPECT_EQ(MakeCall(9, 86, Tuple({Int(8), List({}), Int(5)})), got[29]);

  const actor_t* actor = client->player->actor.get();
  EXPECT_FLOAT_EQ(2.0f, actor->healthRegen);
  EXPECT_EQ(100, actor->regenRating);
  // The lookup finds the player entered as "Aria" from "aRIA" with no last name, so it ignores
  // case.
  EXPECT_EQ(client, FindPlayerByName(&world.world()->indexes, "aRIA"));
}

TEST_F(WorldEntryTest, SecondPlayerSeesItselfThenTheOthersAndIsIntroducedToThem) {
  TestChannel world(1220);
  Peer first, second;
  mapChannelClient_t* a = world.Enter(&first, MakeCharacter("Aria", "Vell", 0, 0, 0));
  Drain(&first, a);
  mapChannelClient_t* b = world.Enter(&second, MakeCharacter("Bram", "Holt", 40, 2, 0));

  std::vector<Call> seenBySecond = Drain(&second, b);
  // At least the two welcome messages, the player's own 15 steps and the other player's 12 steps.
  ASSERT_GE(seenBySecond.size(), 2u + 15 + 12);
  Subject bram{4112, "Bram", "Holt", 40, 2, 0};
  Subject aria{4096, "Aria", "Vell", 0, 0, 0};
  ExpectCalls(Introduction(bram, false), std::vector<Call>(seenBySecond.begin() + 2, seenBySecond.begin() + 17),
              "own introduction");
  // The existing player's introduction follows right after the newcomer's own, in its trimmed
  // twelve-step form.
  ExpectCalls(Introduction(aria, true), std::vector<Call>(seenBySecond.begin() + 17, seenBySecond.begin() + 29),
              "the other player");
  // The 190 call with the newcomer's own id comes only after the others have been introduced.
  EXPECT_EQ(MakeCall(5, 190, Tuple({Int(4112)})), seenBySecond[29]);

  // The existing player receives the newcomer's full fifteen-step form, not the twelve-step form
  // used in the other direction.
  ExpectCalls(Introduction(bram, false), Drain(&first, a), "introduced to the first");
}

TEST_F(WorldEntryTest, EnteringTwiceOrWithoutACharacterDoesNothing) {
  TestChannel world(1220);
  Peer peer;
  mapChannelClient_t* client = world.Enter(&peer, MakeCharacter("Aria", "Vell", 0, 0, 0));
  Drain(&peer, client);
  // A second 107 after entry must send nothing and keep actor id 4096, so no second actor is
  // created.
  DispatchMethod(client, 107, nullptr, 0);
  EXPECT_TRUE(Drain(&peer, client).empty());
  EXPECT_EQ(4096, client->player->actor->id);
}

}  // namespace
}  // namespace world_test
