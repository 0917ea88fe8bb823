// Talk and the dot commands: each command's answer as the client decodes it,
// the number rules, and say, shout, tell and channel talk between two players.
#include <cmath>
#include <limits>

#include "data/static_tables.h"
#include "game/world/chat_channels.h"
#include "game/world/world_random.h"
#include "tests/game/world/world_harness.h"

namespace world_test {
namespace {

// Actor id of the first player to enter a fresh channel; the second player's actor is 16 higher,
// at 4112.
constexpr std::int32_t kActor = 4096;
constexpr std::int32_t kOtherActor = 4112;

// Every text answer a command gives reaches the client in this form: a call on object 8, method
// 553, with the text as its only value.
Call System(const char* text) { return MakeCall(8, 553, Tuple({Unicode(text)})); }
// Local talk as the client receives it. The second name "Vell" and kActor match only talk from the
// first player entered by EnterAt, since every character there gets "Vell" as its second name.
Call Said(const char* text) { return MakeCall(8, 136, Tuple({Unicode("Vell"), Unicode(text), Int(kActor)})); }

class WorldChatTest : public ::testing::Test {
 protected:
  // Tables are loaded once for the whole suite. Each test builds its own TestChannel, so nothing
  // else needs setting up per test.
  static void SetUpTestSuite() { LoadStaticTables(); }

  // Entry frames are drained here so that a later Drain on this peer returns only what the typed
  // text or call produced.
  mapChannelClient_t* EnterAt(Peer* peer, const char* first, float x, float y, float z) {
    mapChannelClient_t* client = world_.Enter(peer, MakeCharacter(first, "Vell", x, y, z));
    Drain(peer, client);
    return client;
  }

  // Sends the text as the client sends typed chat: method 136 with a one-value tuple. Returns
  // every call the peer then received, in order.
  std::vector<Call> Type(mapChannelClient_t* client, Peer* peer, const std::string& text) {
    DispatchValues(client, 136, Tuple({Unicode(text)}));
    return Drain(peer, client);
  }

  // One channel shared by both peers in a test, so what one player does can be seen from the
  // other.
  TestChannel world_;
  Peer peer_, otherPeer_;
};

// All cases run on one client in order, so state carries between them. The first ".alwaysfriendly"
// turns the flag on and the second turns it off. A form the command does not take, such as ".gmx"
// or a bare ".setregion", is said aloud instead. A ".state" or ".speed" whose numbers do not read
// as finite values answers nothing. ".setclass" clamps its number to the 32-bit range, e.g.
// 99999999999 becomes 2147483647.
TEST_F(WorldChatTest, CommandAnswers) {
  mapChannelClient_t* client = EnterAt(&peer_, "Aria", 1.5f, 2.25f, -3.125f);
  const struct {
    const char* text;
    std::vector<Call> want;
  } kCases[] = {
      {".alwaysfriendly", {System("Enemy creatures will now NOT attack you on sight")}},
      {".alwaysfriendly", {System("Enemy creatures will now attack you on sight")}},
      {".alwaysfriendlyplease", {System("Enemy creatures will now NOT attack you on sight")}},
      {".savedb", {}},
      {".rqs", {MakeCall(5, 831, Tuple({}))}},
      {".logosmarker", {System("Power Logos spawned!")}},
      {".gm", {MakeCall(5, 366, Tuple({True()})), System("GM Mode enabled!")}},
      {".gmx", {Said(".gmx")}},
      {".save", {System("No entity selected")}},
      {".state 4099 3", {MakeCall(4099, 454, Tuple({Int(3), Int(10000)}))}},
      {".state 4099 0x10", {MakeCall(4099, 454, Tuple({Int(16), Int(10000)}))}},
      {".state 4099", {}},
      {".state x y", {}},
      {".setregion 7", {MakeCall(kActor, 568, Tuple({List({Int(7)})}))}},
      {".setregion", {Said(".setregion")}},
      {".look ", {System("Wrong syntax")}},
      {".look    ", {System("Wrong syntax")}},
      {".look 5 0xFF00", {System(".look needs to be updated :(")}},
      {".speed 1.5", {MakeCall(kActor, 580, Tuple({Float(1.5)}))}},
      {".speed nan", {}},
      {".speed inf", {}},
      {".speed 1e300", {}},
      {".setclass 9", {MakeCall(kActor, 40, Tuple({Int(9)}))}},
      {".setclass 99999999999", {MakeCall(kActor, 40, Tuple({Int(2147483647)}))}},
      {".setclass -99999999999", {MakeCall(kActor, 40, Tuple({Int(-2147483647 - 1)}))}},
      {".where", {System("Location:\nx = 1.500000\ny = 2.250000\nz = -3.125000\nrot = 0.000000\nMapId = 1220\n")}},
      {".giveitem 9 1", {}},
      {".giveitem 8", {}},
      {".giveitem 8 0", {}},
      {".obj ", {System("Wrong syntax")}},
      {"hello there", {Said("hello there")}},
  };
  // Each answer is compared as the whole list of calls, so an extra or missing call fails the
  // case. The failure message names the text typed.
  for (const auto& c : kCases) EXPECT_EQ(c.want, Type(client, &peer_, c.text)) << c.text;
}

// ".hurtme" halves the health, rounding down: 99 becomes 49. The 380 call reports it with the
// maximum of 100.
TEST_F(WorldChatTest, HealthCommands) {
  mapChannelClient_t* client = EnterAt(&peer_, "Aria", 0, 0, 0);
  actor_t* actor = client->player->actor.get();
  actor->health = 99;
  const std::vector<Call> hurt = {MakeCall(kActor, 380, Tuple({Int(49), Int(100), Float(2.0), Int(0)}))};
  EXPECT_EQ(hurt, Type(client, &peer_, ".hurtme"));
  // Health is set back to 99 so the longer spelling must give the same 49.
  actor->health = 99;
  EXPECT_EQ(hurt, Type(client, &peer_, ".hurtmeplease")) << "a prefix of 7";
  // Six characters are too few to match the command, so the text is said aloud.
  EXPECT_EQ(std::vector<Call>{Said(".hurtm")}, Type(client, &peer_, ".hurtm"));
  // Dying sends 629 and the text, then leaves health at 0 with the dead flag set. Reviving sends
  // 171 and restores health to the maximum of 100.
  EXPECT_EQ((std::vector<Call>{MakeCall(kActor, 629, Tuple({})), System("Killed!")}),
            Type(client, &peer_, ".makemedie"));
  EXPECT_EQ(0, actor->health);
  EXPECT_EQ(1, actor->dead);
  EXPECT_EQ((std::vector<Call>{MakeCall(kActor, 171, Tuple({Int(0)})), System("Revived!")}),
            Type(client, &peer_, ".reviveme"));
  EXPECT_EQ(100, actor->health);
  EXPECT_EQ(0, actor->dead);
}

// ".givexp 500" answers with the single 452 call and adds to the player's experience.
TEST_F(WorldChatTest, GivingNumbers) {
  mapChannelClient_t* client = EnterAt(&peer_, "Aria", 0, 0, 0);
  playerState_t* player = client->player.get();
  EXPECT_EQ((std::vector<std::uint32_t>{452}), Methods(Type(client, &peer_, ".givexp 500")));
  EXPECT_EQ(500u, player->experience);
  // An empty, negative, non-numeric or zero amount changes nothing and sends nothing.
  for (const char* nothing : {".givexp ", ".givexp -5", ".givexp abc", ".givecredits 0", ".giveprestige -1"}) {
    EXPECT_TRUE(Type(client, &peer_, nothing).empty()) << nothing;
  }
  // Without its trailing space the command is not recognised, so it is said aloud and experience
  // stays at 500.
  EXPECT_EQ(std::vector<Call>{Said(".givexp")}, Type(client, &peer_, ".givexp"));
  EXPECT_EQ(500u, player->experience);

  // Credits are answered by two calls, 10000089 then 10000058, in that order.
  EXPECT_EQ((std::vector<std::uint32_t>{10000089, 10000058}), Methods(Type(client, &peer_, ".givecredits 100")));
  EXPECT_EQ(100, player->credits);
  // Too large for an int: read as the largest, and the sum stops there.
  Type(client, &peer_, ".givecredits 99999999999");
  EXPECT_EQ(std::numeric_limits<std::int32_t>::max(), player->credits);
  Type(client, &peer_, ".givecredits 5");
  EXPECT_EQ(std::numeric_limits<std::int32_t>::max(), player->credits) << "no wrap to a negative balance";
  // Adding int32 max twice stops at int32 max, just as credits do.
  Type(client, &peer_, ".giveprestige 2147483647");
  Type(client, &peer_, ".giveprestige 2147483647");
  EXPECT_EQ(std::numeric_limits<std::int32_t>::max(), player->prestige);

  // Experience starts 4294967000, only 295 short of the uint32 maximum. Adding 2000000000 must
  // stop at 4294967295.
  client->player->actor->level = 49;
  player->experience = 4294967000u;
  Type(client, &peer_, ".givexp 2000000000");
  EXPECT_EQ(std::numeric_limits<std::uint32_t>::max(), player->experience) << "no wrap to a small number";
}

// Method 201 selects entity 4113, the client id a second player would have. ".save" then refuses
// it by name.
TEST_F(WorldChatTest, SaveTrafficAndGiveItem) {
  mapChannelClient_t* client = EnterAt(&peer_, "Aria", 0, 0, 0);
  DispatchValues(client, 201, Tuple({Long(4113)}));
  EXPECT_EQ(std::vector<Call>{System("Cannot save selected entity")}, Type(client, &peer_, ".save"));

  // ".traffic" reports bytesSent with KB as bytes/1024 and MB as bytes/1048576, both rounded down.
  // For example 5000000 gives 4882 and 4. The 3000000000 and 5000000000 cases check that counts
  // past 31 and 32 bits are printed whole.
  for (const auto& c : {std::make_pair(5000000ull, "S>C 5000000 bytes (4882KB / 4MB)\n"),
                        std::make_pair(3000000000ull, "S>C 3000000000 bytes (2929687KB / 2861MB)\n"),
                        std::make_pair(5000000000ull, "S>C 5000000000 bytes (4882812KB / 4768MB)\n")}) {
    client->connection->bytesSent.store(c.first);
    EXPECT_EQ(std::vector<Call>{System(c.second)}, Type(client, &peer_, ".traffic")) << c.first;
  }

  // ".giveitem 8 3" creates item 4098 holding 3 and sends it with 85 on object 9 (values 1, the
  // id, 200). The next give lands as a new item, 4114, with 201 in the third place.
  EXPECT_EQ(std::vector<Call>{MakeCall(9, 85, Tuple({Int(1), Int(4098), Int(200)}))},
            Type(client, &peer_, ".giveitem 8 3"));
  EXPECT_EQ(3, FindItem(world_.entities(), 4098)->count);
  EXPECT_EQ(std::vector<Call>{MakeCall(9, 85, Tuple({Int(1), Int(4114), Int(201)}))},
            Type(client, &peer_, ".giveitem 8 1"));
  EXPECT_EQ(3, FindItem(world_.entities(), 4098)->count) << "a stack above its maximum keeps its count";
}

// A copy of the world's random state predicts the object id. With draws r1 and r2, the id is
// r1*6500 + r2 + 100000. The object appears at the player's position with z raised by 5 (30
// becomes 35) and an identity rotation.
TEST_F(WorldChatTest, ObjectsAndMovement) {
  mapChannelClient_t* client = EnterAt(&peer_, "Aria", 10, 20, 30);
  worldRandom_t expected = world_.world()->random;
  const std::int32_t r1 = WorldRandom(&expected);
  const std::int32_t r2 = WorldRandom(&expected);
  const std::int32_t id = r1 * 6500 + r2 + 100000;
  const std::vector<Call> want = {
      MakeCall(5, 49, Tuple({Int(id), Int(77), None()})),
      MakeCall(static_cast<std::uint32_t>(id), 243,
               Tuple({Tuple({Float(10), Float(20), Float(35)}), Tuple({Float(0), Float(0), Float(0), Float(1)})})),
      System("Created object")};
  EXPECT_EQ(want, Type(client, &peer_, ".obj 77"));
  // The world's state equals the copy after two draws, so the command drew exactly two numbers.
  EXPECT_EQ(expected.state, world_.world()->random.state) << "two draws";

  // The movement carries positions times 256, and the actor is put 0.5 above the given y. So 10,
  // 20.5 and -30 become 2560, 5248 and -7680.
  EXPECT_EQ(std::vector<Call>{MakeMovement(kActor, 2560, 5248, -7680)}, Type(client, &peer_, ".goto 10 20 -30"));
  EXPECT_FLOAT_EQ(20.5f, client->player->actor->position[1]);
  // NaN, infinity, a missing number or letters are all refused. Nothing is sent and x stays at the
  // 10 set by the last good ".goto".
  for (const char* refused : {".goto nan 1 2", ".goto 1 inf 2", ".goto 1 2", ".goto a b c"}) {
    EXPECT_TRUE(Type(client, &peer_, refused).empty()) << refused;
    EXPECT_FLOAT_EQ(10.0f, client->player->actor->position[0]) << refused;
  }
  // This text triggers one fixed movement call.
  EXPECT_EQ(1u, Type(client, &peer_, "_test1").size()) << "the fixed movement";
}

// Aria teleports next to Bren, about 14 units away, so each now sees the other introduced. The
// first call is the "Teleporting..." text.
TEST_F(WorldChatTest, TeleportMovesTheViewBetweenPlayers) {
  mapChannelClient_t* a = EnterAt(&peer_, "Aria", 0, 0, 0);
  mapChannelClient_t* b = EnterAt(&otherPeer_, "Bren", 5000, 0, 5000);
  std::vector<Call> got = Type(a, &peer_, ".teleport 1 4990 0 5010");
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(System("Teleporting..."), got[0]);
  EXPECT_TRUE(Introduced(got, kOtherActor));
  EXPECT_TRUE(Introduced(Drain(&otherPeer_, b), kActor));
  EXPECT_FLOAT_EQ(4990.0f, a->player->actor->position[0]);

  got = Type(a, &peer_, ".teleport");  // not a command without its space
  EXPECT_EQ(std::vector<Call>{Said(".teleport")}, got);
  EXPECT_EQ(std::vector<Call>{Said(".teleport")}, Drain(&otherPeer_, b)) << "heard 14 units away";
  // With x unreadable, all three coordinates read as 0. Aria lands at the origin, out of Bren's
  // view, so Bren gets 56 with her actor id.
  got = Type(a, &peer_, ".teleport x");  // unread numbers are 0
  EXPECT_EQ(System("Teleporting..."), got.at(0));
  EXPECT_FLOAT_EQ(0.0f, a->player->actor->position[0]);
  EXPECT_EQ(std::vector<Call>{MakeCall(5, 56, Tuple({Int(kActor)}))}, Drain(&otherPeer_, b));
}

// Hearing uses the straight-line distance over all three axes, and exactly 70 counts as heard. For
// example 42, 0, 56 gives sqrt(1764 + 3136) = 70. Each case gets a fresh channel, so no listener
// from an earlier case remains.
TEST_F(WorldChatTest, SayIsHeardWithinSeventyUnits) {
  const struct {
    const char* name;
    float x, y, z;
    bool heard;
  } kCases[] = {
      {"70 along x", 70, 0, 0, true},
      {"70.01 along x", 70.01f, 0, 0, false},
      {"70 over three axes", 42, 0, 56, true},
      {"beside", 1, 1, 1, true},
  };
  for (const auto& c : kCases) {
    TestChannel world;
    Peer speakerPeer, listenerPeer;
    mapChannelClient_t* speaker = world.Enter(&speakerPeer, MakeCharacter("Aria", "Vell", 0, 0, 0));
    mapChannelClient_t* listener = world.Enter(&listenerPeer, MakeCharacter("Bren", "Dace", c.x, c.y, c.z));
    Drain(&speakerPeer, speaker);
    Drain(&listenerPeer, listener);
    DispatchValues(speaker, 136, Tuple({Unicode("hi")}));
    // The speaker always receives its own talk back, whatever the distance.
    EXPECT_EQ(std::vector<Call>{Said("hi")}, Drain(&speakerPeer, speaker)) << c.name;
    EXPECT_EQ(c.heard ? std::vector<Call>{Said("hi")} : std::vector<Call>{}, Drain(&listenerPeer, listener))
        << c.name;
  }
}

// A shout (204) reaches Bren at 3000, 0, 3000, far beyond view. It reaches the speaker too,
// carrying the first name only.
TEST_F(WorldChatTest, ShoutTellAndChannelTalkBetweenTwoPlayers) {
  mapChannelClient_t* a = EnterAt(&peer_, "Aria", 0, 0, 0);
  mapChannelClient_t* b = EnterAt(&otherPeer_, "Bren", 3000, 0, 3000);  // out of view
  DispatchValues(a, 204, Tuple({Unicode("all of you")}));
  const Call shout = MakeCall(8, 204, Tuple({Unicode("Aria"), Unicode("all of you")}));
  EXPECT_EQ(std::vector<Call>{shout}, Drain(&peer_, a));
  EXPECT_EQ(std::vector<Call>{shout}, Drain(&otherPeer_, b));

  // A tell (method 2) matches the recipient's first name regardless of case, so "bREN" reaches
  // Bren. The sender gets no copy.
  DispatchValues(a, 2, Tuple({Unicode("bREN"), Unicode("psst")}));
  EXPECT_TRUE(Drain(&peer_, a).empty());
  EXPECT_EQ(std::vector<Call>{MakeCall(8, 2, Tuple({Unicode("Aria"), Unicode("psst"), Int(kActor)}))},
            Drain(&otherPeer_, b))
      << "the reader sees the sender's name and id";
  // A tell to oneself answers 241 with the text. An unknown name answers 240 with that name and 7.
  DispatchValues(a, 2, Tuple({Unicode("aria"), Unicode("me")}));
  EXPECT_EQ(std::vector<Call>{MakeCall(8, 241, Tuple({Unicode("me")}))}, Drain(&peer_, a));
  DispatchValues(a, 2, Tuple({Unicode("Nobody"), Unicode("hello")}));
  EXPECT_EQ(std::vector<Call>{MakeCall(8, 240, Tuple({Unicode("Nobody"), Int(7)}))}, Drain(&peer_, a));

  // The map's channel is number 1; both joined it on entering.
  const Call talk = MakeCall(8, 10000034, Tuple({Unicode("Aria"), Tuple({Int(1), Int(5), Int(1220)}), Unicode("hey")}));
  // Channel talk names the channel type (1) and number (5). The third long is not echoed: the
  // answer carries the map id 1220 in its place. Both players, having joined on entering, hear it.
  DispatchValues(a, 10000034, Tuple({Long(1), Long(5), Long(9), Unicode("hey")}));
  EXPECT_EQ(std::vector<Call>{talk}, Drain(&peer_, a));
  EXPECT_EQ(std::vector<Call>{talk}, Drain(&otherPeer_, b));
  // A single zero byte placed where the third value belongs is read the same as a long.
  Bytes zero;  // a zero byte in place of the third long
  ASSERT_TRUE(EncodeClientValue(Tuple({Long(1), Long(5), Unicode("hey")}), &zero));
  zero.insert(zero.end() - 4, 0);
  DispatchMethod(a, 10000034, zero.data(), static_cast<std::uint32_t>(zero.size()));
  EXPECT_EQ(std::vector<Call>{talk}, Drain(&otherPeer_, b)) << "with a zero byte";
  // Nothing reaches Bren in any of these cases: a type the player never joined, a missing third
  // value, a missing second and third value, or missing text.
  for (const Value& dropped : {Tuple({Long(2), Long(5), Long(0), Unicode("hey")}),
                               Tuple({Long(1), Long(5), Unicode("hey")}), Tuple({Long(1), Unicode("hey")}),
                               Tuple({Long(1), Long(5), Long(0)})}) {
    DispatchValues(a, 10000034, dropped);
    EXPECT_TRUE(Drain(&otherPeer_, b).empty()) << Describe(dropped);
  }
}

// Entering joins the map's channel, so the count starts at 1. Joins are then repeated until
// kMaxChatChannels is reached.
TEST_F(WorldChatTest, AFifteenthChannelIsRefused) {
  mapChannelClient_t* a = EnterAt(&peer_, "Aria", 0, 0, 0);
  ASSERT_EQ(1, a->chatChannelCount);
  for (int i = 1; i < kMaxChatChannels; ++i) JoinMapChannel(a);
  EXPECT_EQ(kMaxChatChannels, a->chatChannelCount);
  // Answers to the allowed joins are read off first, so the empty drain below shows the refused
  // join sent nothing.
  Drain(&peer_, a);
  JoinMapChannel(a);
  EXPECT_EQ(kMaxChatChannels, a->chatChannelCount);
  EXPECT_TRUE(Drain(&peer_, a).empty());
}

}  // namespace
}  // namespace world_test
