// Sub-messages as the world reads them from a received frame.
#include "data/static_tables.h"
#include "game/world/progression.h"
#include "tests/game/world/world_harness.h"

namespace world_test {
namespace {

// Loads the static tables once for the whole suite, before any test enters a character.
class WorldSubPacketTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { LoadStaticTables(); }
};

// A method call with a hand-made header: type, flag byte 9, and the argument
// length bytes as given, followed by `block`.
Bytes RawCall(std::uint8_t type, std::uint8_t flag, std::uint32_t method, const Bytes& lengthBytes,
              const Bytes& block) {
  // The header is 19 bytes: the total size goes in bytes 0 and 1, low byte first, byte 5 holds the
  // type, byte 9 the flag, and bytes 13 to 16 the method, low byte first.
  Bytes sub(19, 0);
  sub[5] = type;
  sub[9] = flag;
  for (int i = 0; i < 4; ++i) sub[13 + i] = static_cast<std::uint8_t>(method >> (8 * i));
  sub.insert(sub.end(), lengthBytes.begin(), lengthBytes.end());
  sub.insert(sub.end(), block.begin(), block.end());
  // The size is written last, so it counts the header, the length bytes and the block. With a
  // one-byte length and a 10-byte block it is 19 + 1 + 10 = 30.
  sub[0] = static_cast<std::uint8_t>(sub.size());
  sub[1] = static_cast<std::uint8_t>(sub.size() >> 8);
  return sub;
}

Bytes Encode(const Value& v) {
  Bytes out;
  EXPECT_TRUE(EncodeClientValue(v, &out));
  return out;
}

TEST_F(WorldSubPacketTest, HeaderRules) {
  Bytes echo = Encode(Tuple({Long(5)}));
  // The leading zero is the byte the handler skips before the arguments, so only the encoded tuple
  // reaches method 202.
  Bytes block = {0};
  block.insert(block.end(), echo.begin(), echo.end());
  const std::uint8_t n = static_cast<std::uint8_t>(block.size());
  struct Case {
    const char* name;
    Bytes sub;
    bool answered;
  };
  // Each case changes one thing from the accepted call. The two-byte form {0x40 | n, 0} gives n +
  // 0 * 64 = n, the same length, so it is answered too. n + 1 reaches one byte past the
  // sub-message and is not answered.
  const Case kCases[] = {
      {"method call", RawCall(12, 1, 202, {n}, block), true},
      {"type 2", RawCall(2, 1, 202, {n}, block), false},
      {"type 13", RawCall(13, 1, 202, {n}, block), false},
      {"byte 9 zero", RawCall(12, 0, 202, {n}, block), false},
      {"two-byte length", RawCall(12, 1, 202, {static_cast<std::uint8_t>(0x40 | n), 0}, block), true},
      {"length past the end", RawCall(12, 1, 202, {static_cast<std::uint8_t>(n + 1)}, block), false},
      {"shorter than 4", Bytes{3, 0, 0}, false},
      {"class 2", [&] { Bytes s = RawCall(12, 1, 202, {n}, block); s[2] = 2; return s; }(), false},
  };
  // Each case gets a fresh world and client, so a reply or a dropped connection from one case
  // cannot show up in the next. Answered means exactly one call came back.
  for (const Case& c : kCases) {
    TestChannel world;
    Peer peer;
    mapChannelClient_t* client = world.Enter(&peer, MakeCharacter("Aria", "Vell", 0, 0, 0));
    Drain(&peer, client);
    HandleSubPacket(client, c.sub.data(), static_cast<std::uint32_t>(c.sub.size()));
    std::vector<Call> got = Drain(&peer, client);
    EXPECT_EQ(c.answered ? 1u : 0u, got.size()) << c.name;
  }
}

TEST_F(WorldSubPacketTest, LengthByteOf0x80OrMoreGivesAnEmptyBlock) {
  TestChannel world;
  Peer peer;
  mapChannelClient_t* client = world.Enter(&peer, MakeCharacter("Aria", "Vell", 0, 0, 0));
  Drain(&peer, client);
  // 255 needs no arguments and answers; 202 finds no tuple and is ignored.
  Bytes zero = RawCall(12, 1, 255, {0x80}, {});
  Bytes echo = RawCall(12, 1, 202, {0x93}, {});
  HandleSubPacket(client, zero.data(), static_cast<std::uint32_t>(zero.size()));
  HandleSubPacket(client, echo.data(), static_cast<std::uint32_t>(echo.size()));
  // Only the 255 answer arrives, as a 202 call carrying 0.
  EXPECT_EQ((std::vector<Call>{MakeCall(4096, 202, Tuple({Long(0)}))}), Drain(&peer, client));
}

// Length bytes 0x45 0x02: 5 + 2 * 64 = 133 bytes, the handler sees the 132
// after the first. The block is a training request whose last pair ends on
// the 132nd byte: a handler given one byte less would not read its level.
TEST_F(WorldSubPacketTest, TwoByteArgumentLength) {
  Bytes values = {0x81, 0x7D, 43};  // one-element tuple, list of 43
  for (int i = 0; i < 42; ++i) values.insert(values.end(), {0x82, 0x18, 0x10});  // (8, 0)
  values.insert(values.end(), {0x82, 0x11, 0x11});                             // (1, 1)
  // The 132 values plus the skipped 0xAA byte make the 133 that the length bytes give, so the last
  // pair sits on the final byte.
  ASSERT_EQ(132u, values.size());
  Bytes block = {0xAA};
  block.insert(block.end(), values.begin(), values.end());

  TestChannel world;
  Peer peer;
  mapChannelClient_t* client = world.Enter(&peer, MakeCharacter("Aria", "Vell", 0, 0, 0));
  Drain(&peer, client);
  Bytes sub = RawCall(12, 1, 472, {0x45, 0x02}, block);
  HandleSubPacket(client, sub.data(), static_cast<std::uint32_t>(sub.size()));
  // Level 1 in skill 1 comes from the last pair (1, 1), which shows the handler got all 132 bytes.
  EXPECT_EQ(1, client->player->skills[SkillIndex(1)]);
  EXPECT_EQ((std::vector<std::uint32_t>{548, 10, 30}), Methods(Drain(&peer, client)));
}

TEST_F(WorldSubPacketTest, FramesWithSeveralSubMessagesAreServedInOrder) {
  TestChannel world;
  Peer peer;
  mapChannelClient_t* client = world.Enter(&peer, MakeCharacter("Aria", "Vell", 0, 0, 0));
  Drain(&peer, client);
  // All three go in one frame. The 255 in the middle answers with 0, so the order of the replies
  // shows the order of handling.
  ASSERT_TRUE(peer.SendSubs({ClientMethodCallSub(202, Encode(Tuple({Long(1)}))), ClientMethodCallSub(255, {}),
                             ClientMethodCallSub(202, Encode(Tuple({Long(2)})))}));
  ASSERT_TRUE(world.Serve(&peer));
  EXPECT_EQ(MakeCall(4096, 202, Tuple({Long(1)})), NextCall(&peer));
  EXPECT_EQ(MakeCall(4096, 202, Tuple({Long(0)})), NextCall(&peer));
  EXPECT_EQ(MakeCall(4096, 202, Tuple({Long(2)})), NextCall(&peer));
}

TEST_F(WorldSubPacketTest, NothingIsHandledOnceLeaving) {
  TestChannel world;
  Peer peer;
  mapChannelClient_t* client = world.Enter(&peer, MakeCharacter("Aria", "Vell", 0, 0, 0));
  Drain(&peer, client);
  ASSERT_TRUE(peer.SendSubs({ClientMethodCallSub(820, {}), ClientMethodCallSub(10000040, {}),
                             ClientMethodCallSub(255, {})}));
  client->connectionLost = 1;  // removal closes instead of handing back
  // 820 leads to the 819 reply below and to the client's removal. The 255 behind it in the same
  // frame is then dropped, not answered.
  ASSERT_TRUE(world.Serve(&peer));
  EXPECT_TRUE(world.channel()->clients.empty());
  EXPECT_EQ(MakeCall(5, 819, Tuple({Int(0)})), NextCall(&peer));
  EXPECT_TRUE(ms::test::WaitForClose(peer.socket(), 3000)) << "the 255 after leaving is not answered";
}

}  // namespace
}  // namespace world_test
