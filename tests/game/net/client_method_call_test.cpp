/*
 * Checks ReadClientMethodCall on sub-messages built by ClientMethodCallSub. Both length forms must
 * reach the same arguments, and single bytes changed in a built sub-message decide whether the
 * selection rules and the world rules accept it. An accepted call gives the method, an argument
 * count n, and args pointing into the sub-message itself.
 */
#include <gtest/gtest.h>

#include <vector>

#include "game/net/frame_builder.h"
#include "game/net/frame_receiver.h"
#include "game/net/frame_sender.h"
#include "game/net/frame_walk.h"
#include "tools/game_frames.h"

namespace {

using ms::tools::Bytes;

TEST(ClientMethodCall, BothLengthFormsReachTheValues) {
  const Bytes values = {0x81, 0x15};
  for (auto form : {ms::tools::LengthForm::kShortest, ms::tools::LengthForm::kTwoBytes}) {
    Bytes sub = ms::tools::ClientMethodCallSub(523, values, form, 0xEE);
    clientMethodCall_t call{};
    ASSERT_TRUE(ReadClientMethodCall(sub.data(), static_cast<std::uint32_t>(sub.size()), receiveRules_t::kSelection, &call));
    EXPECT_EQ(523u, call.method);
    EXPECT_EQ(values, Bytes(call.args, call.args + call.n)) << "the lead byte is skipped";
  }
  // 0x45 0x02: (5) + 2 * 64 = 133 bytes of block, 132 of them arguments.
  Bytes sub = ms::tools::ClientMethodCallSub(7, Bytes(132, 0x11));
  // Bytes 19 and 20 hold the two-byte length, the lead byte is at 21, and the arguments start at
  // 22.
  EXPECT_EQ(0x45, sub[19]);
  EXPECT_EQ(0x02, sub[20]);
  clientMethodCall_t call{};
  ASSERT_TRUE(ReadClientMethodCall(sub.data(), static_cast<std::uint32_t>(sub.size()), receiveRules_t::kWorld, &call));
  EXPECT_EQ(132u, call.n);
  // args points into the caller's buffer rather than into a copy, so it is only valid while sub
  // lives.
  EXPECT_EQ(sub.data() + 22, call.args);
}

TEST(ClientMethodCall, WhatIsSkipped) {
  const Bytes base = ms::tools::ClientMethodCallSub(99, {0x15, 0x16});  // 23 bytes, n = 3
  struct Case {
    const char* name;
    Bytes sub;
    bool selection;
    bool world;
    std::uint32_t worldN;
  };
  // with returns a copy of base with one byte replaced, so base stays as built for the other
  // cases.
  auto with = [&](std::size_t at, std::uint8_t value) {
    Bytes b = base;
    b[at] = value;
    return b;
  };
  // The world rules accept a zero length, or a length led by 0x80, with n 0, where the selection
  // rules refuse them. Every other change or cut is refused by both rule sets.
  const Case kCases[] = {
      {"as built", base, true, true, 2},
      {"flag byte 0", with(9, 0), false, false, 0},
      {"type 2", with(5, 2), false, false, 0},
      {"class 1", with(2, 1), false, false, 0},
      {"class 256", with(3, 1), false, false, 0},
      {"argument length 0", with(19, 0), false, true, 0},
      {"first length byte 0x80", with(19, 0x80), false, true, 0},
      {"block past the sub-message", with(19, 4), false, false, 0},
      {"cut before the length byte", Bytes(base.begin(), base.begin() + 19), false, false, 0},
      {"two-byte length cut", Bytes(base.begin(), base.begin() + 20), false, false, 0},
  };
  for (const Case& c : kCases) {
    Bytes sub = c.sub;
    // Setting byte 19 to 0x40 turns the 20-byte cut into a two-byte length that is missing its
    // second byte.
    if (c.name == std::string("two-byte length cut")) sub[19] = 0x40;
    clientMethodCall_t call{};
    EXPECT_EQ(c.selection, ReadClientMethodCall(sub.data(), static_cast<std::uint32_t>(sub.size()),
                                                receiveRules_t::kSelection, &call))
        << c.name;
    bool world = ReadClientMethodCall(sub.data(), static_cast<std::uint32_t>(sub.size()), receiveRules_t::kWorld, &call);
    EXPECT_EQ(c.world, world) << c.name;
    if (world) {
      EXPECT_EQ(c.worldN, call.n) << c.name;
    }
  }
}

}  // namespace
