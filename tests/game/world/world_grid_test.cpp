// The visibility grid: cells, who sees whom, crossing cells, movement relay,
// leaving, and world objects.
#include <cmath>
#include <limits>

#include "data/static_tables.h"
#include "game/world/commands.h"
#include "game/world/grid.h"
#include "game/world/visibility.h"
#include "game/world/world_object.h"
#include "tests/game/world/world_harness.h"

namespace world_test {
namespace {

class WorldGridTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { LoadStaticTables(); }
};

TEST_F(WorldGridTest, CellCoordinates) {
  struct Case {
    float v;
    std::int32_t cell;
  };
  // Cells are 25 units wide, with [0, 25) being 32768 and [-25, 0) being 32767. Rounding goes
  // toward minus infinity, so -25.5 lands two cells below zero at 32766. NaN gives 0, and values
  // beyond the int32 range saturate.
  const Case kCases[] = {
      {0.0f, 32768},   {24.9f, 32768},  {25.0f, 32769},     {-0.5f, 32767},
      {-25.0f, 32767}, {-25.5f, 32766}, {50.0f, 32770},     {75.0f, 32771},
      {std::numeric_limits<float>::quiet_NaN(), 0},         {1e30f, std::numeric_limits<std::int32_t>::max()},
      {-1e30f, std::numeric_limits<std::int32_t>::min()},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.cell, CellCoordinate(c.v)) << c.v;
  // The second argument fills the high 16 bits and the first the low 16 bits.
  EXPECT_EQ((32768u << 16) | 32769u, CellKey(32769, 32768));
  // -1 contributes only its low 16 bits, 0xFFFF, so a key keeps the low half of each coordinate.
  EXPECT_EQ(0xFFFF0001u, CellKey(1, -1));
}

TEST_F(WorldGridTest, PlayersSeeEachOtherWithinTwoCells) {
  struct Case {
    float x;
    bool sees;
  };
  // From cell 32768: 74.9 is 32770 and is seen, while 75 is 32771 and is not; -50 is 32766 and is
  // seen, while -50.1 is 32765 and is not. Both directions must agree.
  const Case kCases[] = {{50, true}, {74.9f, true}, {75, false}, {-50, true}, {-50.1f, false}, {0, true}};
  for (const Case& c : kCases) {
    TestChannel world;
    Peer first, second;
    mapChannelClient_t* a = world.Enter(&first, MakeCharacter("Aria", "Vell", 0, 0, 0));
    Drain(&first, a);
    mapChannelClient_t* b = world.Enter(&second, MakeCharacter("Bram", "Holt", c.x, 0, 0));
    EXPECT_EQ(c.sees, Introduced(Drain(&second, b), 4096)) << c.x;
    EXPECT_EQ(c.sees, Introduced(Drain(&first, a), 4112)) << c.x;
  }
}

// Encodes the position as fixed point times 256 and fills the other movement fields with marker
// values that the relay must pass through unchanged.
Bytes MovementTo(float x, float y, float z) {
  ClientMovement m{};
  m.x = static_cast<std::int32_t>(x * 256);
  m.y = static_cast<std::int32_t>(y * 256);
  m.z = static_cast<std::int32_t>(z * 256);
  m.m1 = 0x1234;
  m.m2 = 7;
  m.m3 = 0xBEEF;
  m.m4 = 3;
  return ClientMovementSub(m);
}

TEST_F(WorldGridTest, CrossingACellTellsExactlyThePlayersAtTheEdgesOfTheView) {
  TestChannel world;
  Peer pa, pb, pc, pm;
  mapChannelClient_t* a = world.Enter(&pa, MakeCharacter("Aria", "Vell", -50, 0, 0));  // cell 32766
  mapChannelClient_t* b = world.Enter(&pb, MakeCharacter("Bram", "Holt", 75, 0, 0));   // cell 32771
  mapChannelClient_t* c = world.Enter(&pc, MakeCharacter("Cora", "Wynn", 25, 0, 0));   // cell 32769
  mapChannelClient_t* m = world.Enter(&pm, MakeCharacter("Mira", "Stone", 0, 0, 0));   // cell 32768
  // Drains each peer so that only the effects of the move below are compared.
  for (auto [peer, client] : {std::pair{&pa, a}, {&pb, b}, {&pc, c}, {&pm, m}}) Drain(peer, client);
  const std::int32_t ida = a->player->actor->id, idb = b->player->actor->id, idm = m->player->actor->id;

  Bytes move = MovementTo(30, 0, 0);
  // HandleSubPacket moves the actor and relays the movement at once, but the cell only changes
  // when UpdateGrid runs; 30 falls in cell 32769.
  HandleSubPacket(m, move.data(), static_cast<std::uint32_t>(move.size()));
  UpdateGrid(world.channel());
  EXPECT_EQ(32769, m->player->actor->cellX);

  Call relay = MakeMovement(static_cast<std::uint64_t>(idm), 30 * 256, 0, 0);
  relay.update.m1 = 0x1234;
  relay.update.m2 = 7;
  relay.update.m3 = 0xBEEF;
  relay.update.m4 = 3;
  // a in 32766 is two cells from 32768 but three from 32769, so it receives the relay first, then
  // the removal.
  EXPECT_EQ((std::vector<Call>{relay, MakeCall(5, 56, Tuple({Int(idm)}))}), Drain(&pa, a)) << "left behind";
  EXPECT_EQ((std::vector<Call>{relay}), Drain(&pc, c)) << "in view throughout";
  // b in 32771 comes within two cells, so it receives m's full fifteen-step introduction, which
  // ends with the position at 30.
  std::vector<Call> seenByB = Drain(&pb, b);
  ASSERT_EQ(15u, seenByB.size()) << "came into view";
  EXPECT_EQ(MakeCall(5, 49, Tuple({Int(idm), Int(692), None()})), seenByB[0]);
  EXPECT_EQ(MakeMovement(static_cast<std::uint64_t>(idm), 30 * 256, 0, 0), seenByB[14]);

  std::vector<Call> seenByM = Drain(&pm, m);
  // m receives a's removal and then b's twelve-step introduction, 1 + 12 = 13, and its own
  // movement is not echoed back to it.
  ASSERT_EQ(13u, seenByM.size()) << "never its own movement";
  EXPECT_EQ(MakeCall(5, 56, Tuple({Int(ida)})), seenByM[0]);
  EXPECT_EQ(MakeCall(5, 49, Tuple({Int(idb), Int(692), None()})), seenByM[1]);

  // A second UpdateGrid with no cell change sends nothing.
  UpdateGrid(world.channel());
  EXPECT_TRUE(Drain(&pb, b).empty()) << "no crossing, nothing sent";
}

TEST_F(WorldGridTest, MovementCoordinatesAreSigned24BitFixedPoint) {
  TestChannel world;
  Peer pa, pb;
  mapChannelClient_t* a = world.Enter(&pa, MakeCharacter("Aria", "Vell", 0, 0, 0));
  mapChannelClient_t* b = world.Enter(&pb, MakeCharacter("Bram", "Holt", 0, 0, 0));
  Drain(&pa, a);
  Drain(&pb, b);
  ClientMovement move{};
  move.x = 0xFFFF00;  // bytes FF FF 00
  move.y = 0x7FFFFF;
  move.z = 0x010080;  // bytes 01 00 80
  Bytes sub = ClientMovementSub(move);
  HandleSubPacket(a, sub.data(), static_cast<std::uint32_t>(sub.size()));
  const actor_t* actor = a->player->actor.get();
  // The fields are 24-bit two's complement: 0xFFFF00 is -256, and -256/256 = -1.0; 0x7FFFFF is
  // 8388607, and 8388607/256 = 32767.99609375; 0x010080 is 65664, and 65664/256 = 256.5.
  EXPECT_FLOAT_EQ(-1.0f, actor->position[0]);
  EXPECT_FLOAT_EQ(32767.99609375f, actor->position[1]);
  EXPECT_FLOAT_EQ(256.5f, actor->position[2]);
  std::vector<Call> got = Drain(&pb, b);
  ASSERT_EQ(1u, got.size());
  // The relay sends x sign-extended as -256 and y and z as raw values.
  EXPECT_EQ(MakeMovement(4096, -256, 0x7FFFFF, 0x010080), got[0]);

  // Too short to hold the last field: ignored.
  sub.resize(65);
  HandleSubPacket(a, sub.data(), static_cast<std::uint32_t>(sub.size()));
  EXPECT_TRUE(Drain(&pb, b).empty());
}

TEST_F(WorldGridTest, LeavingTellsTheOthersAroundOnly) {
  TestChannel world;
  Peer pa, pb, pm;
  // a at 50 is in cell 32770, within two of m's 32768; b at 200 is in cell 32776, outside m's
  // view.
  mapChannelClient_t* a = world.Enter(&pa, MakeCharacter("Aria", "Vell", 50, 0, 0));
  mapChannelClient_t* b = world.Enter(&pb, MakeCharacter("Bram", "Holt", 200, 0, 0));
  mapChannelClient_t* m = world.Enter(&pm, MakeCharacter("Mira", "Stone", 0, 0, 0));
  Drain(&pa, a);
  Drain(&pb, b);
  std::int32_t idm = m->player->actor->id;
  std::uint64_t clientId = m->id;
  // Both flags are set before RemoveClient here, as in the cell-freeing test.
  m->leaving = m->connectionLost = 1;
  RemoveClient(world.channel(), m);
  EXPECT_EQ((std::vector<Call>{MakeCall(5, 56, Tuple({Int(idm)}))}), Drain(&pa, a));
  EXPECT_TRUE(Drain(&pb, b).empty());
  // The removed client is gone from both the entity table and the name index.
  EXPECT_EQ(nullptr, FindClient(world.entities(), clientId));
  EXPECT_EQ(nullptr, FindPlayerByName(&world.world()->indexes, "Mira"));
  ServerFrame frame;
  // Reads out any frames still pending until Next times out, then expects the socket to be closed
  // already, with no further wait.
  while (pm.Next(&frame, 3000)) {
  }
  EXPECT_TRUE(ms::test::WaitForClose(pm.socket(), 0)) << "the connection is closed";
}

// Global counters fed by the callbacks below; any test using them resets them at its start.
struct objectLog_t {
  int viewEnters = 0;
  int viewLeaves = 0;
};
objectLog_t objectLog;

// count is the number of clients in the array the call receives; the counters add them up across
// calls.
void CountEnter(mapChannel_t*, worldObject_t*, mapChannelClient_t* const*, std::int32_t count) {
  objectLog.viewEnters += count;
}
void CountLeave(mapChannel_t*, worldObject_t*, mapChannelClient_t* const*, std::int32_t count) {
  objectLog.viewLeaves += count;
}
// Only the second and third slots are set, with the counting callbacks; every other slot is null.
const worldObjectOps_t kCountingOps = {nullptr, &CountEnter, &CountLeave, nullptr, nullptr, nullptr};

TEST_F(WorldGridTest, ObjectsAreShownToObserversAndToLaterViewers) {
  // The log is global, so it is reset before this test's counts are taken.
  objectLog = {};
  TestChannel world;
  Peer pa, pb;
  mapChannelClient_t* a = world.Enter(&pa, MakeCharacter("Aria", "Vell", 0, 0, 0));
  Drain(&pa, a);

  auto owned = std::make_unique<worldObject_t>();
  worldObject_t* object = owned.get();
  object->id = NextEntityId(world.entities(), kEntityObject);
  object->ops = &kCountingOps;
  object->entityClass = 3814;
  object->x = 10;
  object->y = 2;
  object->z = -4;
  // object still points at the placed object after the move, and the test reads its id through
  // that pointer.
  PlaceObject(world.channel(), std::move(owned));
  const std::int32_t id = static_cast<std::int32_t>(object->id);
  // Creation sends two calls: the 49 call with the entityClass, then 243 with the position as
  // floats, not truncated Ints as for players, and the zero-rotation orientation.
  std::vector<Call> creation = {
      MakeCall(5, 49, Tuple({Int(id), Int(3814), None()})),
      MakeCall(static_cast<std::uint32_t>(id), 243,
               Tuple({Tuple({Float(10), Float(2), Float(-4)}), Tuple({Float(0), Float(0), Float(0), Float(1)})})),
  };
  EXPECT_EQ(creation, Drain(&pa, a));
  EXPECT_EQ(1, objectLog.viewEnters);

  // b at 60 is in cell 32770 and the object at 10 is in 32768, two cells apart and so in view.
  mapChannelClient_t* b = world.Enter(&pb, MakeCharacter("Bram", "Holt", 60, 0, 0));
  std::vector<Call> seenByB = Drain(&pb, b);
  ASSERT_GE(seenByB.size(), 4u);
  // The object calls sit at indexes 2 and 3, right after the welcome messages.
  EXPECT_EQ(creation, std::vector<Call>(seenByB.begin() + 2, seenByB.begin() + 4)) << "before the introductions";
  EXPECT_EQ(2, objectLog.viewEnters);

  // Walking away: the object's cell leaves the view.
  Bytes away = MovementTo(200, 0, 0);
  // 200 is in cell 32776, far beyond two cells from the object's 32768.
  HandleSubPacket(b, away.data(), static_cast<std::uint32_t>(away.size()));
  UpdateGrid(world.channel());
  std::vector<Call> gone = Drain(&pb, b);
  EXPECT_EQ(1, objectLog.viewLeaves);
  // The removal may appear anywhere among b's messages, so it is searched for rather than indexed.
  EXPECT_NE(std::find(gone.begin(), gone.end(), MakeCall(5, 56, Tuple({Int(id)}))), gone.end());
}

// A player who teleports far, again and again, holds only the 25 cells of its
// view; cells with an object or another player's view stay, and the others
// still see the teleporter go and come back.
TEST_F(WorldGridTest, CellsAreFreedWhenTheirLastMemberLeaves) {
  TestChannel world;
  Peer pa, pb;
  mapChannelClient_t* a = world.Enter(&pa, MakeCharacter("Aria", "Vell", 0, 0, 0));
  mapChannelClient_t* b = world.Enter(&pb, MakeCharacter("Bram", "Holt", 0, 0, 0));
  Drain(&pa, a);
  Drain(&pb, b);
  const grid_t* grid = &world.channel()->grid;
  // Two players at the origin share one 5-by-5 view, 25 cells.
  EXPECT_EQ(25, grid->cellCount);
  EXPECT_EQ(25u, grid->cellMap.size());

  auto owned = std::make_unique<worldObject_t>();
  owned->id = NextEntityId(world.entities(), kEntityObject);
  owned->x = 30000;
  // x = 30000 is cell 33968, far from both views, so the object adds a cell of its own.
  PlaceObject(world.channel(), std::move(owned));
  EXPECT_EQ(26, grid->cellCount) << "an unobserved object keeps its cell";

  const std::int32_t ida = a->player->actor->id;
  // Every jump lands far from b, from the object and from the previous jump, so the count stays 25
  // + 25 + 1 = 51 only if the cells a left behind are freed each time.
  for (int step = 1; step <= 300; ++step) {
    std::string command = ".teleport 1 " + std::to_string(step * 1000) + " 0 " + std::to_string(-step * 500);
    ASSERT_TRUE(RunCommand(a, command.c_str()));
    ASSERT_EQ(51, grid->cellCount) << "step " << step;
  }
  // x = 10 is in the same cell as b, so a's view coincides with b's again: 25 plus the object's
  // cell.
  ASSERT_TRUE(RunCommand(a, ".teleport 1 10 0 0"));
  EXPECT_EQ(26, grid->cellCount) << "back beside the other player";
  std::vector<Call> seenByB = Drain(&pb, b);
  // b saw a leave once on the first jump and nothing from the later far jumps, then the 15-step
  // introduction on the way back.
  ASSERT_EQ(1u + 15u, seenByB.size()) << "gone, then the introduction and the position";
  EXPECT_EQ(MakeCall(5, 56, Tuple({Int(ida)})), seenByB[0]) << "went out of view on the first jump";
  EXPECT_TRUE(Introduced(seenByB, ida)) << "introduced again on the way back";

  for (mapChannelClient_t* c : {a, b}) {
    c->leaving = c->connectionLost = 1;
    RemoveClient(world.channel(), c);
  }
  // Removing both players frees every view cell; the unobserved object still keeps its own.
  EXPECT_EQ(1, grid->cellCount) << "only the object's cell is left";
  EXPECT_NE(nullptr, FindCell(grid, CellCoordinate(30000), CellCoordinate(0)));
}

TEST_F(WorldGridTest, ObjectOrientation) {
  struct Case {
    float a, b, c;
    float q[4];
  };
  const float h = std::sqrt(0.5f);
  // a sets the second slot, b the third and c the first, and the last slot is 1 for no rotation.
  // With h = sqrt(0.5), an input of 1 gives the 90-degree form and 2 gives the 180-degree form.
  const Case kCases[] = {
      {0, 0, 0, {0, 0, 0, 1}},
      {2, 0, 0, {0, 1, 0, 0}},
      {0, 2, 0, {0, 0, 1, 0}},
      {0, 0, 2, {1, 0, 0, 0}},
      {1, 0, 0, {0, h, 0, h}},
  };
  for (const Case& c : kCases) {
    float q[4];
    ObjectQuaternion(c.a, c.b, c.c, q);
    // The 1e-4 tolerance absorbs float rounding in the sine and cosine values.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(c.q[i], q[i], 1e-4) << c.a << " " << c.b << " " << c.c << " [" << i << "]";
  }
}

}  // namespace
}  // namespace world_test
