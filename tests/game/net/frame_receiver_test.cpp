/*
 * Drives ReceiveStep over a socket: the test writes enciphered frames to c.peer and runs receive
 * passes on c.client, collecting each sub-message that the walk hands to the callback. Cases cover
 * how the walk finds sub-messages under the selection and world rules, frames arriving in pieces
 * or several to a read, the size limits, and the ways a connection ends. A false return from a
 * pass means the connection is to end, and client->received and receiveBuffer show a frame that is
 * partly received.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "game/net/frame_builder.h"
#include "game/net/frame_receiver.h"
#include "game/net/frame_sender.h"
#include "game/net/frame_walk.h"
#include "tests/game/net/game_connection.h"
#include "tools/game_frames.h"

namespace {

using ms::test::GameConnection;
using ms::tools::Bytes;

// Each pass waits up to 5 s for the socket to become readable; a time-out fails the test.
constexpr int kWaitMs = 5000;

// subs holds the sub-messages in delivery order. answer is what Collect returns for every
// sub-message, true to go on.
struct Collected {
  std::vector<Bytes> subs;
  bool answer = true;
};

// Copies each sub-message so it can be compared after the pass. Returning false tells ReceiveStep
// to stop, which the last test relies on.
bool Collect(void* context, const std::uint8_t* sub, std::uint32_t size) {
  auto* c = static_cast<Collected*>(context);
  c->subs.emplace_back(sub, sub + size);
  return c->answer;
}

// One receive pass once the socket is readable, as the owners run it.
bool Pass(GameConnection& c, receiveRules_t rules, Collected* out) {
  std::uint8_t ready = 0;
  if (platform::WaitReadable(&c.client->socket, 1, &ready, kWaitMs) <= 0) {
    ADD_FAILURE() << "nothing to read";
    return false;
  }
  return ReceiveStep(c.client.get(), rules, Collect, out);
}

// Sends `wire` and runs passes until its frame is complete or the
// connection ended.
bool Deliver(GameConnection& c, const Bytes& wire, receiveRules_t rules, Collected* out) {
  EXPECT_TRUE(ms::test::SendAll(c.peer, wire.data(), wire.size()));
  // A frame may need several passes when the socket hands it over in parts, up to 16 here.
  // received back at 0 means no frame is partly held, so the frame is done.
  for (int pass = 0; pass < 16; ++pass) {
    if (!Pass(c, rules, out)) return false;
    if (c.client->received == 0) return true;
  }
  ADD_FAILURE() << "the frame did not complete";
  return false;
}

// A sub-message of `size` bytes: its length, then 0x11 filler.
Bytes Sub(std::uint32_t size, std::uint8_t fill = 0x11) {
  // The size goes into the first two bytes, low byte first, so Sub(7) is 07 00 followed by five
  // 0x11 bytes. A size of 1 leaves room only for the low byte.
  Bytes b(size, fill);
  b[0] = static_cast<std::uint8_t>(size);
  if (size > 1) b[1] = static_cast<std::uint8_t>(size >> 8);
  return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<std::size_t> Sizes(const Collected& c) {
  std::vector<std::size_t> out;
  for (const Bytes& s : c.subs) out.push_back(s.size());
  return out;
}

TEST(ReceiveStep, SubMessageWalk) {
  struct Case {
    const char* name;
    Bytes payload;  // plaintext, whole blocks
    bool selectionUsable;
    std::vector<std::size_t> selectionSizes;
    bool worldUsable;
    std::vector<std::size_t> worldSizes;
  };
  const Case kCases[] = {
      {"first byte 10 starts at 1; several in order", Cat({{10}, Sub(7), Sub(8), Sub(8)}), true, {7, 8, 8}, true,
       {7, 8, 8}},
      {"first byte 4 leaves three filler bytes", Cat({{4, 0xEE, 0xEE, 0xEE}, Sub(12)}), true, {12}, true, {12}},
      {"a length past the payload ends the walk", Cat({{1}, Sub(7), {100, 0, 1, 1, 1, 1, 1, 1}}), true, {7}, true,
       {7}},
      {"a length cut by the payload's end", Cat({{3, 0xEE, 0xEE}, Sub(4), {1}}), true, {4}, true, {4}},
      {"43 with 12 left is passed over", Cat({{1}, Sub(11), {43, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}}), true, {11},
       true, {11}},
      {"length 3", Cat({{1}, Sub(3), Sub(4)}), false, {}, true, {3, 4}},
      {"length 0", Cat({{1}, {0, 0, 1, 1, 1, 1, 1}}), false, {}, false, {}},
      {"above 4000: second zero word at 26 gives 24",
       Cat({{1}, {0x00, 0x10, 0x00, 0x00}, Bytes(22, 0x11), {0x00, 0x00}, {0x11, 0x11, 0x11}}), true, {24}, true,
       {}},
      {"above 4000 without two zero words runs past", Cat({{1}, {0x00, 0x10}, Bytes(29, 0x11)}), true, {}, true,
       {}},
      {"above 4000: second zero word at 3 gives 1", Cat({{1}, {0x00, 0x10, 0x00, 0x00, 0x00}, Bytes(26, 0x11)}),
       false, {}, true, {}},
  };
  for (const Case& c : kCases) {
    // Payloads are written as whole 8-byte blocks, because bytes past the last whole block are
    // ignored, as PayloadTailOutsideWholeBlocksIsIgnored shows.
    ASSERT_EQ(0u, c.payload.size() % 8) << c.name;
    for (receiveRules_t rules : {receiveRules_t::kSelection, receiveRules_t::kWorld}) {
      bool selection = rules == receiveRules_t::kSelection;
      // Each rule set gets a fresh connection, so neither run depends on the other.
      GameConnection connection;
      Collected got;
      bool usable = Deliver(connection, ms::tools::FrameOfPayload(c.payload, &connection.cipher), rules, &got);
      // Deliver returns false when a pass ends the connection, which is what makes a case not
      // usable. A case can still be usable with no sub-messages delivered.
      EXPECT_EQ(selection ? c.selectionUsable : c.worldUsable, usable) << c.name << (selection ? " (selection)" : " (world)");
      EXPECT_EQ(selection ? c.selectionSizes : c.worldSizes, Sizes(got)) << c.name << (selection ? " (selection)" : " (world)");
    }
  }
}

TEST(ReceiveStep, DeliversTheClientsSubMessagesWhole) {
  GameConnection c;
  const Bytes hello = ms::tools::ClientHelloSub(7, 9);
  const Bytes call = ms::tools::ClientMethodCallSub(523, {0x81, 0x13});
  const Bytes move = ms::tools::ClientMovementSub({256, -256, 5, 1, 2, 3, 4});
  Collected got;
  ASSERT_TRUE(Deliver(c, ms::tools::ClientFrame({hello, call, move}, &c.cipher, 10), receiveRules_t::kWorld, &got));
  ASSERT_EQ(3u, got.subs.size());
  EXPECT_EQ(hello, got.subs[0]);
  EXPECT_EQ(call, got.subs[1]);
  // The last sub-message's length grew to cover the padding.
  ASSERT_GE(got.subs[2].size(), move.size());
  // Bytes after the two length bytes are compared only for the length that was sent; the received
  // sub-message may run longer, into the padding.
  EXPECT_EQ(Bytes(move.begin() + 2, move.end()), Bytes(got.subs[2].begin() + 2, got.subs[2].begin() + 66));
}

// A frame in pieces completes on both paths, and the connection holds a
// receive buffer only while a frame is partly received.
TEST(ReceiveStep, PrefixInPiecesAndBodyOverSeveralReads) {
  for (receiveRules_t rules : {receiveRules_t::kSelection, receiveRules_t::kWorld}) {
    GameConnection c;
    const Bytes wire = ms::tools::FrameOfPayload(Cat({{1}, Sub(23)}), &c.cipher);
    // 1 + 23 = 24 payload bytes, or three blocks, plus the 4-byte prefix gives 28.
    ASSERT_EQ(28u, wire.size());
    // The cuts split the prefix at 1 and finish it at 4, then spread the body over reads ending at
    // 9, 20 and 28.
    const std::size_t cuts[] = {0, 1, 4, 9, 20, 28};
    Collected got;
    for (std::size_t i = 0; i + 1 < std::size(cuts); ++i) {
      ASSERT_TRUE(ms::test::SendAll(c.peer, wire.data() + cuts[i], cuts[i + 1] - cuts[i]));
      ASSERT_TRUE(Pass(c, rules, &got)) << "piece " << i;
      const bool last = i + 2 == std::size(cuts);
      EXPECT_EQ(last ? 1u : 0u, got.subs.size()) << "piece " << i;
      // received counts the frame's bytes held so far and returns to 0 (28 % 28 = 0) once the
      // frame is walked; the buffer exists only in between.
      EXPECT_EQ(cuts[i + 1] % 28, c.client->received) << "piece " << i;
      EXPECT_EQ(!last, c.client->receiveBuffer != nullptr) << "piece " << i;
    }
    ASSERT_EQ(1u, got.subs.size());
    EXPECT_EQ(Sub(23), got.subs[0]);
  }
}

// Two frames and the start of a third in one read: both are walked, the
// start is kept and the third completes with the next read.
TEST(ReceiveStep, WorldKeepsTheStartOfTheNextFrame) {
  GameConnection c;
  const Bytes a = ms::tools::FrameOfPayload(Cat({{1}, Sub(15)}), &c.cipher);
  const Bytes b = ms::tools::FrameOfPayload(Cat({{1}, Sub(31)}), &c.cipher);
  const Bytes third = ms::tools::FrameOfPayload(Cat({{1}, Sub(7)}), &c.cipher);
  // 6 bytes of the third frame: its whole prefix and 2 bytes of its payload.
  Bytes first = Cat({a, b, Bytes(third.begin(), third.begin() + 6)});
  Collected got;
  ASSERT_TRUE(ms::test::SendAll(c.peer, first.data(), first.size()));
  // Passes run until both whole frames are walked, since the socket may hand the bytes over in
  // more than one read.
  for (int pass = 0; pass < 16 && got.subs.size() < 2; ++pass) ASSERT_TRUE(Pass(c, receiveRules_t::kWorld, &got));
  while (c.client->received < 6) ASSERT_TRUE(Pass(c, receiveRules_t::kWorld, &got));
  EXPECT_EQ((std::vector<std::size_t>{15, 31}), Sizes(got));
  ASSERT_NE(nullptr, c.client->receiveBuffer);
  ASSERT_TRUE(Deliver(c, Bytes(third.begin() + 6, third.end()), receiveRules_t::kWorld, &got));
  EXPECT_EQ((std::vector<std::size_t>{15, 31, 7}), Sizes(got));
  EXPECT_EQ(nullptr, c.client->receiveBuffer);
}

TEST(ReceiveStep, Frame848IsDroppedOnlyDuringSelection) {
  // 1 + 847 = 848 payload bytes.
  const Bytes payload = Cat({{1}, Sub(847)});
  for (receiveRules_t rules : {receiveRules_t::kSelection, receiveRules_t::kWorld}) {
    GameConnection c;
    Collected got;
    ASSERT_TRUE(Deliver(c, ms::tools::FrameOfPayload(payload, &c.cipher), rules, &got));
    // Under selection this frame gives no sub-message, yet Deliver succeeds; under world its one
    // sub-message is delivered.
    EXPECT_EQ(rules == receiveRules_t::kSelection ? 0u : 1u, got.subs.size());
    // The connection goes on with the next frame.
    ASSERT_TRUE(Deliver(c, ms::tools::FrameOfPayload(Cat({{1}, Sub(7)}), &c.cipher), rules, &got));
    EXPECT_EQ(Sizes(got).back(), 7u);
  }
}

TEST(ReceiveStep, PrefixBeyondTheReceiveBufferEndsTheConnection) {
  GameConnection big;
  Collected got;
  // 1 + 8183 = 8184 payload bytes, an 8188-byte frame, which is still accepted.
  ASSERT_TRUE(Deliver(big, ms::tools::FrameOfPayload(Cat({{1}, Sub(8183)}), &big.cipher), receiveRules_t::kWorld, &got));
  EXPECT_EQ(std::vector<std::size_t>{8183}, Sizes(got)) << "the largest frame that fits";

  GameConnection c;
  const Bytes prefix = {0xFD, 0x1F, 0x00, 0x00};  // 8189
  ASSERT_TRUE(ms::test::SendAll(c.peer, prefix.data(), prefix.size()));
  // With only the prefix sent, the pass refuses a length of 8189 without waiting for the body.
  EXPECT_FALSE(Pass(c, receiveRules_t::kWorld, &got));

  GameConnection huge;
  const Bytes hugePrefix = {0xFC, 0xFF, 0xFF, 0xFF};
  ASSERT_TRUE(ms::test::SendAll(huge.peer, hugePrefix.data(), hugePrefix.size()));
  // A prefix of 0xFFFFFFFC is refused under the selection rules as well.
  EXPECT_FALSE(Pass(huge, receiveRules_t::kSelection, &got));
}

TEST(ReceiveStep, PayloadTailOutsideWholeBlocksIsIgnored) {
  struct Case {
    const char* name;
    Bytes block;  // the one whole block
    std::vector<std::size_t> want;
  };
  const Case kCases[] = {
      {"sub-message within the block", Cat({{1}, Sub(7)}), {7}},
      {"sub-message reaching into the tail", Cat({{1}, {11, 0, 1, 1, 1, 1, 1}}), {}},
  };
  for (const Case& k : kCases) {
    GameConnection c;
    // The prefix says 12 bytes: one 8-byte block, enciphered on its own, followed by 4 plain
    // bytes.
    Bytes wire = {12, 0, 0, 0};
    Bytes block = k.block;
    EncipherPayload(&c.cipher, block.data(), 8);
    wire.insert(wire.end(), block.begin(), block.end());
    wire.insert(wire.end(), {0x11, 0x11, 0x11, 0x11});
    Collected got;
    // The connection goes on in both cases; a sub-message whose length reaches into the 4 tail
    // bytes is simply not delivered.
    EXPECT_TRUE(Deliver(c, wire, receiveRules_t::kWorld, &got)) << k.name;
    EXPECT_EQ(k.want, Sizes(got)) << k.name;
  }
}

TEST(ReceiveStep, EmptyFrameThenAFrame) {
  GameConnection c;
  Collected got;
  // A prefix of 0 is a frame with no payload: the pass completes it, delivers nothing and keeps
  // the connection.
  ASSERT_TRUE(Deliver(c, Bytes{0, 0, 0, 0}, receiveRules_t::kSelection, &got));
  EXPECT_TRUE(got.subs.empty());
  ASSERT_TRUE(Deliver(c, ms::tools::FrameOfPayload(Cat({{1}, Sub(7)}), &c.cipher), receiveRules_t::kSelection, &got));
  EXPECT_EQ(std::vector<std::size_t>{7}, Sizes(got));
}

TEST(ReceiveStep, EndsOnPeerCloseAndOnTheHandlersWord) {
  {
    GameConnection c;
    Collected got;
    // Half a prefix: the pass reads it and keeps waiting for the rest, so it returns true.
    ASSERT_TRUE(ms::test::SendAll(c.peer, "\x10\x00", 2));
    ASSERT_TRUE(Pass(c, receiveRules_t::kWorld, &got));
    platform::CloseSocket(c.peer);
    c.peer = platform::kInvalidSocket;
    // Once the peer has closed, the next pass reads the end of the stream and returns false.
    EXPECT_FALSE(Pass(c, receiveRules_t::kWorld, &got));
  }
  {
    GameConnection c;
    Collected got;
    // The handler refuses the first sub-message, so ReceiveStep returns false and Deliver reports
    // that the connection ended.
    got.answer = false;
    EXPECT_FALSE(Deliver(c, ms::tools::FrameOfPayload(Cat({{1}, Sub(7), Sub(8)}), &c.cipher),
                         receiveRules_t::kWorld, &got));
    EXPECT_EQ(std::vector<std::size_t>{7}, Sizes(got)) << "nothing after a refused sub-message";
  }
}

}  // namespace
