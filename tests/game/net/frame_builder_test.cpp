/*
 * Checks the bytes that BuildMethodCallFrame and BuildMovementFrame write into a frameBuffer_t
 * against whole worked frames. It also covers the edge cases: an empty argument block, object
 * zero, a payload that needs no padding, the widest varints, and the largest argument block that
 * still fits. Frame copies out the written length of bytes for comparison.
 */
#include <gtest/gtest.h>

#include <vector>

#include "game/net/frame_builder.h"
#include "game/net/frame_receiver.h"
#include "game/net/frame_sender.h"
#include "game/net/frame_walk.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Frame(const frameBuffer_t& f) { return Bytes(f.bytes, f.bytes + f.length); }

TEST(FrameBuilder, WorkedMethodCall) {
  const std::uint8_t args[] = {0x28, 0x01, 0x00, 0x00, 0x00, 0x4E};
  frameBuffer_t f;
  ASSERT_TRUE(BuildMethodCallFrame(&f, 5, 77, args, sizeof(args)));
  const Bytes want = {0x20, 0x00, 0x00, 0x00, 0x01, 0x1F, 0x00, 0x00, 0x01, 0x00, 0x0E, 0x02, 0x00, 0x01,
                      0x05, 0x4D, 0x4C, 0x00, 0x4D, 0x06, 0x00, 0x00, 0x00, 0x28, 0x01, 0x00, 0x00, 0x00,
                      0x4E, 0x66, 0x12, 0x06, 0x06, 0x3F, 0x3F, 0x3F};
  EXPECT_EQ(want, Frame(f));
}

TEST(FrameBuilder, WorkedTestMovement) {
  frameBuffer_t f;
  ASSERT_TRUE(BuildMovementFrame(&f, movementUpdate_t{1000, 5, 65536, 5, 10, 0, 11, 12}));
  const Bytes want = {0x20, 0x00, 0x00, 0x00, 0x01, 0x1F, 0x00, 0x00, 0x01, 0x00, 0x08, 0x02, 0x00, 0x02,
                      0xE8, 0x07, 0x00, 0x00, 0x00, 0x05, 0x01, 0x00, 0x00, 0x00, 0x00, 0x05, 0x0A, 0x00,
                      0x0B, 0x0C, 0x12, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F};
  EXPECT_EQ(want, Frame(f));
}

TEST(FrameBuilder, EmptyBlockAndObjectZero) {
  frameBuffer_t f;
  ASSERT_TRUE(BuildMethodCallFrame(&f, 0, 1, nullptr, 0));
  // Object 00, method 01, length 46 00, 'M', n 0, 'f', check byte 24 - 12, 06 06, one '?'.
  const Bytes want = {0x18, 0x00, 0x00, 0x00, 0x01, 0x17, 0x00, 0x00, 0x01, 0x00, 0x0E, 0x02, 0x00, 0x01,
                      0x00, 0x01, 0x46, 0x00, 0x4D, 0x00, 0x00, 0x00, 0x00, 0x66, 0x0C, 0x06, 0x06, 0x3F};
  EXPECT_EQ(want, Frame(f));
}

TEST(FrameBuilder, NoPaddingWhenThePayloadIsWhole) {
  // With 9 arguments the block length is 9 + 6 = 15, and the frame is 36 bytes, the same as with
  // the 6 arguments of WorkedMethodCall, where three '?' bytes pad it.
  const std::uint8_t args[9] = {};
  frameBuffer_t f;
  ASSERT_TRUE(BuildMethodCallFrame(&f, 5, 77, args, sizeof(args)));
  ASSERT_EQ(36u, f.length);
  EXPECT_EQ(0x4F, f.bytes[16]);  // m = 15
  EXPECT_EQ(0x66, f.bytes[32]);
  EXPECT_EQ(0x06, f.bytes[35]) << "the frame ends with 06 06, no '?'";
  EXPECT_EQ(0x06, f.bytes[34]);
}

TEST(FrameBuilder, MovementOfEntityZeroAndWideValues) {
  frameBuffer_t f;
  // x -1.0, y 256.5, z 0; m1 and m3 take two and three varint bytes.
  ASSERT_TRUE(BuildMovementFrame(&f, movementUpdate_t{0, -256, 65664, 0, 300, 7, 0xFFFF, 0}));
  const Bytes want = {0x20, 0x00, 0x00, 0x00, 0x01, 0x1F, 0x00, 0x00, 0x01, 0x00, 0x08, 0x02, 0x00, 0x02,
                      0x00,                                                  // no id bytes, then 00
                      0xFF, 0xFF, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00,  // x, y, z
                      0xAC, 0x02, 0x07, 0xFF, 0xFF, 0x03, 0x00,              // m1, m2, m3, m4
                      0x13, 0x3F, 0x3F, 0x3F, 0x3F};
  EXPECT_EQ(want, Frame(f));
}

TEST(FrameBuilder, VarintWidthsAndTheMethodLimit) {
  frameBuffer_t f;
  // The widest object id and method: 0xFFFFFFFF takes five varint bytes and (1 << 28) - 1 takes
  // four, each byte holding 7 bits, followed by the block length 46 00.
  ASSERT_TRUE(BuildMethodCallFrame(&f, 0xFFFFFFFFu, (1u << 28) - 1, nullptr, 0));
  EXPECT_EQ(Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x7F, 0x46, 0x00}),
            Bytes(f.bytes + 14, f.bytes + 25));
  // A method of 28 bits or more is refused, so the method's varint never exceeds four bytes.
  EXPECT_FALSE(BuildMethodCallFrame(&f, 5, 1u << 28, nullptr, 0));
  EXPECT_FALSE(BuildMethodCallFrame(&f, 5, 0xFFFFFFFFu, nullptr, 0));

  // A 64-bit movement id takes ten varint bytes, and the last one carries only the top bit.
  ASSERT_TRUE(BuildMovementFrame(&f, movementUpdate_t{~std::uint64_t{0}, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00}),
            Bytes(f.bytes + 14, f.bytes + 25));
}

TEST(FrameBuilder, CheckByteAndLengthBeyondOneByte) {
  // n = 246 puts the check byte at 270: 270 - 12 = 0x0102, so 01 ^ 02.
  std::vector<std::uint8_t> args(246, 0xAA);
  frameBuffer_t f;
  ASSERT_TRUE(BuildMethodCallFrame(&f, 5, 77, args.data(), 246));
  // The block length is n + 6 = 252. It is written as 0x40 plus its low 6 bits (252 = 3 * 64 + 60,
  // so 0x7C), then 252 >> 6 = 3.
  EXPECT_EQ(0x40 + (252 & 0x3F), f.bytes[16]);
  EXPECT_EQ(252 >> 6, f.bytes[17]);
  EXPECT_EQ(0x66, f.bytes[269]);
  EXPECT_EQ(0x03, f.bytes[270]);
  ASSERT_EQ(276u, f.length);  // 273 rounded up so that L is a multiple of 8
  // The little-endian prefix counts the frame after its own 4 bytes (276 - 4 = 272), and bytes 5
  // and 6 hold one less, 271.
  EXPECT_EQ(272u, static_cast<std::uint32_t>(f.bytes[0] | f.bytes[1] << 8));
  EXPECT_EQ(271u, static_cast<std::uint32_t>(f.bytes[5] | f.bytes[6] << 8));
}

TEST(FrameBuilder, ArgumentsMustFitTheFrame) {
  std::vector<std::uint8_t> args(8192, 0);
  frameBuffer_t f;
  // With the widest object id and method, 8151 argument bytes are the most that fit; one more byte
  // is refused.
  EXPECT_FALSE(BuildMethodCallFrame(&f, 0xFFFFFFFFu, (1u << 28) - 1, args.data(), 8152));
  ASSERT_TRUE(BuildMethodCallFrame(&f, 0xFFFFFFFFu, (1u << 28) - 1, args.data(), 8151));
  EXPECT_LE(f.length, sizeof(f.bytes));
  // The part after the 4-byte prefix is whole 8-byte blocks.
  EXPECT_EQ(0u, (f.length - 4) % 8);
}

}  // namespace
