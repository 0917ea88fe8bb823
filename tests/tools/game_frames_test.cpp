/*
 * Tests the tool-side frame helpers against the game's own frame code. Frames built by the server
 * builders must parse back through ParseServerFrame as method calls or movement updates. Frames
 * with a single damaged byte or a wrong length must be refused. Client sub-messages are checked
 * byte by byte at fixed offsets, and ClientFrame is checked for how it pads and enciphers its
 * payload.
 */
#include "tools/game_frames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "game/net/frame_builder.h"
#include "game/net/frame_receiver.h"
#include "game/net/frame_sender.h"
#include "game/net/frame_walk.h"
#include "tools/value_tree.h"

namespace {

using namespace ms::tools;

// Wraps the server's method-call builder so each case gets a plain byte vector; the builder's
// success is checked here.
Bytes Built(std::uint32_t objectId, std::uint32_t method, const Bytes& args) {
  frameBuffer_t f;
  EXPECT_TRUE(BuildMethodCallFrame(&f, objectId, method, args.data(), static_cast<std::uint32_t>(args.size())));
  return Bytes(f.bytes, f.bytes + f.length);
}

Bytes Built(const movementUpdate_t& u) {
  frameBuffer_t f;
  EXPECT_TRUE(BuildMovementFrame(&f, u));
  return Bytes(f.bytes, f.bytes + f.length);
}

TEST(GameFrames, ParsesWhatTheServerBuilds) {
  packetWriter_t w;
  StartBlock(&w);
  BeginTuple(&w);
  WriteInt(&w, 1220);
  WriteUnicode(&w, "Mirela");
  EndTuple(&w);
  const Bytes block(w.buffer, w.buffer + w.position);
  struct Case {
    std::uint32_t objectId, method;
    Bytes args;
  };
  // The cases cover small ids, all zeros with no arguments, the largest object id with the largest
  // method number below 2^28 and 3000 argument bytes, and the same tuple block on another call.
  const Case kCases[] = {{5, 77, block}, {0, 0, {}}, {0xFFFFFFFFu, (1u << 28) - 1, Bytes(3000, 0x7A)}, {106, 242, block}};
  for (const Case& c : kCases) {
    Bytes frame = Built(c.objectId, c.method, c.args);
    ServerFrame parsed;
    ASSERT_TRUE(ParseServerFrame(frame.data(), frame.size(), &parsed)) << c.method;
    EXPECT_EQ(ServerFrameKind::kMethodCall, parsed.kind);
    EXPECT_EQ(c.objectId, parsed.objectId);
    EXPECT_EQ(c.method, parsed.method);
    EXPECT_EQ(c.args, parsed.args);
  }
  Value args;
  // The argument block must also decode to the tuple that was written into it.
  ASSERT_TRUE(DecodeServerValue(block.data(), block.size(), &args));
  EXPECT_EQ(Tuple({Int(1220), Unicode("Mirela")}), args);

  // Movement values reach the ends of their ranges, including negative coordinates and an all-ones
  // entity id.
  const movementUpdate_t moves[] = {{1000, 5, 65536, 5, 10, 0, 11, 12},
                                    {0, -256, -8388608, 8388607, 0xFFFF, 255, 128, 127},
                                    {~std::uint64_t{0}, 0, 0, 0, 0, 0, 0, 0}};
  for (const movementUpdate_t& m : moves) {
    Bytes frame = Built(m);
    ServerFrame parsed;
    ASSERT_TRUE(ParseServerFrame(frame.data(), frame.size(), &parsed)) << m.entityId;
    EXPECT_EQ(ServerFrameKind::kMovement, parsed.kind);
    EXPECT_EQ(0, std::memcmp(&m.entityId, &parsed.movement.entityId, sizeof(m.entityId)));
    EXPECT_EQ(m.x, parsed.movement.x);
    EXPECT_EQ(m.y, parsed.movement.y);
    EXPECT_EQ(m.z, parsed.movement.z);
    EXPECT_EQ(m.m1, parsed.movement.m1);
    EXPECT_EQ(m.m2, parsed.movement.m2);
    EXPECT_EQ(m.m3, parsed.movement.m3);
    EXPECT_EQ(m.m4, parsed.movement.m4);
  }
}

TEST(GameFrames, RefusesDamagedServerFrames) {
  // The good frame is parsed first, so each failure below can only come from the one changed byte.
  const Bytes good = Built(5, 77, {0x28, 0x01, 0x00, 0x00, 0x00, 0x4E});  // check byte at 30
  ServerFrame parsed;
  ASSERT_TRUE(ParseServerFrame(good.data(), good.size(), &parsed));
  struct Case {
    const char* name;
    std::size_t at;
    std::uint8_t value;
  };
  // Each case overwrites one byte at the given offset with a different value; the name labels the
  // part of the frame it hits.
  const Case kCases[] = {
      {"prefix", 0, 0x28},         {"payload byte 0", 4, 0x02},    {"sub-message length", 5, 0x20},
      {"fixed header", 10, 0x08},  {"argument length", 16, 0x4D}, {"'M'", 18, 0x4E},
      {"n", 19, 0x07},             {"'f'", 29, 0x67},             {"check byte", 30, 0x13},
      {"06 06", 32, 0x07},         {"padding", 35, 0x00},
  };
  for (const Case& c : kCases) {
    Bytes bad = good;
    bad[c.at] = c.value;
    EXPECT_FALSE(ParseServerFrame(bad.data(), bad.size(), &parsed)) << c.name;
  }
  // Appending eight bytes and raising both length bytes by eight keeps the lengths consistent with
  // each other, so only the extra padding block is wrong.
  Bytes longer = good;
  longer.insert(longer.end(), 8, '?');
  longer[0] += 8;
  longer[5] += 8;
  EXPECT_FALSE(ParseServerFrame(longer.data(), longer.size(), &parsed)) << "a whole block of padding";
  // Dropping the last eight bytes leaves the frame shorter than its length says.
  EXPECT_FALSE(ParseServerFrame(good.data(), good.size() - 8, &parsed)) << "cut short";
}

TEST(GameFrames, ClientSubMessagesStandAtTheirOffsets) {
  Bytes hello = ClientHelloSub(0x11223344, 0x55667788);
  // The hello is 34 bytes and its first byte holds that length. The two ids are stored low byte
  // first at offsets 13 and 18, as 0x11223344 appearing as 44 33 22 11 shows.
  ASSERT_EQ(34u, hello.size());
  EXPECT_EQ(Bytes({34, 0, 0, 0, 0, 2}), Bytes(hello.begin(), hello.begin() + 6));
  EXPECT_EQ(Bytes({0x44, 0x33, 0x22, 0x11}), Bytes(hello.begin() + 13, hello.begin() + 17));
  EXPECT_EQ(Bytes({0x88, 0x77, 0x66, 0x55}), Bytes(hello.begin() + 18, hello.begin() + 22));
  EXPECT_EQ(8, hello[24]);
  EXPECT_EQ("1.16.5.0", std::string(hello.begin() + 25, hello.begin() + 33));
  EXPECT_EQ(42, hello[33]);

  // Only selected offsets are checked, where the signed, wide and narrow fields land.
  Bytes move = ClientMovementSub({-256, 65664, 0x123456, 0xABCD, 0x42, 0x1234, 0xFEDC});
  ASSERT_EQ(66u, move.size());
  EXPECT_EQ(Bytes({66, 0, 1, 0}), Bytes(move.begin(), move.begin() + 4));
  const struct {
    std::size_t at;
    std::uint8_t want;
  } kBytes[] = {{30, 0xFF}, {32, 0xFF}, {34, 0x00}, {38, 0x01}, {40, 0x00}, {42, 0x80}, {46, 0x12}, {48, 0x34},
                {50, 0x56}, {54, 0xCD}, {55, 0xAB}, {58, 0x42}, {61, 0x34}, {62, 0x12}, {64, 0xDC}, {65, 0xFE}};
  for (const auto& b : kBytes) EXPECT_EQ(b.want, move[b.at]) << "offset " << b.at;

  // Switching from kShortest to kTwoBytes changes only the bytes from offset 19 on; the tail is
  // compared from there.
  Bytes call = ClientMethodCallSub(0x01020304, {0x15}, LengthForm::kShortest, 0x99);
  EXPECT_EQ(Bytes({22, 0, 0, 0, 0, 12, 0, 0, 0, 1, 0, 0, 0, 4, 3, 2, 1, 0, 0, 2, 0x99, 0x15}), call);
  call = ClientMethodCallSub(0x01020304, {0x15}, LengthForm::kTwoBytes, 0x99);
  EXPECT_EQ(Bytes({0x42, 0x00, 0x99, 0x15}), Bytes(call.begin() + 19, call.end()));
}

TEST(GameFrames, ClientFramePadsWithinItsLastSubMessage) {
  // The cipher comes from a fixed 64-byte secret so that every run enciphers alike.
  const sessionCipher_t cipher = [] {
    std::uint8_t secret[64] = {1, 2, 3};
    return DeriveSessionCipher(secret);
  }();
  Bytes hello = ClientHelloSub(1, 2);
  // The 10 becomes the first payload byte. With the 34-byte hello the payload is 35 bytes, rounded
  // up to 40.
  Bytes frame = ClientFrame({hello}, &cipher, 10);
  ASSERT_EQ(4u + 40u, frame.size());  // 1 + 34 rounded up
  EXPECT_EQ(Bytes({40, 0, 0, 0}), Bytes(frame.begin(), frame.begin() + 4));
  DecipherPayload(&cipher, frame.data() + 4, 40);
  EXPECT_EQ(10, frame[4]);
  // The padding goes inside the hello, whose length byte rises from 34 to 39 instead of a separate
  // sub-message being added. The hello's bytes from its third onward then follow unchanged from
  // frame offset 7.
  EXPECT_EQ(39, frame[5]) << "the hello's length covers the padding";
  EXPECT_EQ(Bytes(hello.begin() + 2, hello.end()), Bytes(frame.begin() + 7, frame.begin() + 39));
  // Passing 9 instead of 10 makes ClientFrame refuse the frame and return an empty vector.
  EXPECT_TRUE(ClientFrame({hello}, &cipher, 9).empty());
}

}  // namespace
