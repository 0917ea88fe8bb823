/*
 * Tests for the packet reader. Each test attaches a reader to a byte vector, calls one read
 * function and checks the result along with the reader's position, error flag and container depth.
 * The scalar and string tables show one rule throughout. A value of another kind is left unread
 * and no error is set. A value cut short by the end of the data is also left unread, but the error
 * flag is set. The header tests follow tuples, lists and dicts as they open and close, and a
 * separate test shows that a seventeenth open container is refused.
 */
#include "game/net/packet_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the float with memcpy rather than a pointer cast, so the four bytes after the tag are the
// float's own in-memory representation.
Bytes FloatBytes(std::uint8_t tag, float f) {
  std::uint8_t b[4];
  std::memcpy(b, &f, 4);
  return {tag, b[0], b[1], b[2], b[3]};
}

// Chooses which read function a table row calls. Every result is then compared as a double.
enum class Op { kInt, kInt64, kFloat };

TEST(PacketReader, ScalarReads) {
  struct Case {
    const char* name;
    Bytes data;
    Op op;
    double want;
    std::uint32_t wantPosition;
    std::uint8_t wantError;
  };
  // The tag decides the width. 0x15 and 0x1C hold their value in the tag byte itself. 0x1D, 0x1E
  // and 0x1F are followed by one, two or four signed little-endian bytes, so 0x1E 0x00 0x80 reads
  // as 0x8000, which is -32768. The "i64" row is -2^63 + 2^32, which a double holds exactly, so
  // the comparison below stays exact.
  const Case kCases[] = {
      {"nibble value", {0x15}, Op::kInt, 5, 1, 0},
      {"nibble 12", {0x1C}, Op::kInt, 12, 1, 0},
      {"one signed byte", {0x1D, 0xFF}, Op::kInt, -1, 2, 0},
      {"two signed bytes", {0x1E, 0x00, 0x80}, Op::kInt, -32768, 3, 0},
      {"four bytes", {0x1F, 0x78, 0x56, 0x34, 0x12}, Op::kInt, 0x12345678, 5, 0},
      {"four bytes negative", {0x1F, 0xFE, 0xFF, 0xFF, 0xFF}, Op::kInt, -2, 5, 0},
      {"int of an i64 keeps the low half", {0x2F, 0x05, 0, 0, 0, 0x01, 0, 0, 0}, Op::kInt, 5, 9, 0},
      {"i64", {0x2F, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x80}, Op::kInt64, -9223372032559808512.0, 9, 0},
      {"i64 of a nibble value", {0x17}, Op::kInt64, 7, 1, 0},
      {"i64 of a signed byte", {0x1D, 0x80}, Op::kInt64, -128, 2, 0},
      {"float 0", {'0'}, Op::kFloat, 0.0, 1, 0},
      {"float 1", {'1'}, Op::kFloat, 1.0, 1, 0},
      {"float f32", FloatBytes('?', 2.5f), Op::kFloat, 2.5, 5, 0},
      // Tags without a value here: nothing consumed, no error.
      {"i64 of tag 0x25", {0x25, 0x00}, Op::kInt64, 0, 0, 0},
      {"int of tag 0x25", {0x25, 0x00}, Op::kInt, 0, 0, 0},
      {"float of tag 0x35", {0x35}, Op::kFloat, 0, 0, 0},
      {"int of a string", {0x51, 'a'}, Op::kInt, 0, 0, 0},
      {"float of an int", {0x15}, Op::kFloat, 0, 0, 0},
      {"i64 of a float", {'1'}, Op::kInt64, 0, 0, 0},
      // Reads past the end: nothing consumed, error set.
      {"int at the end", {}, Op::kInt, 0, 0, 1},
      {"int missing its byte", {0x1D}, Op::kInt, 0, 0, 1},
      {"int missing two of four bytes", {0x1F, 0x01, 0x02}, Op::kInt, 0, 0, 1},
      {"i64 missing a byte", {0x2F, 1, 2, 3, 4, 5, 6, 7}, Op::kInt64, 0, 0, 1},
      {"int of a cut i64", {0x2F, 1, 2}, Op::kInt, 0, 0, 1},
      {"f32 missing a byte", {'?', 1, 2, 3}, Op::kFloat, 0, 0, 1},
      {"float at the end", {}, Op::kFloat, 0, 0, 1},
  };
  // A fresh reader per row, so position, error and depth all start at zero.
  for (const Case& c : kCases) {
    packetReader_t r;
    Attach(&r, c.data.data(), static_cast<std::uint32_t>(c.data.size()));
    // ReadInt and ReadFloat convert to double implicitly. ReadInt64 needs an explicit cast, and
    // that cast is only exact because every expected value in the table fits a double.
    double got = c.op == Op::kInt     ? ReadInt(&r)
                 : c.op == Op::kInt64 ? static_cast<double>(ReadInt64(&r))
                                      : ReadFloat(&r);
    // The row name is streamed into each expectation, so a failure names its case.
    EXPECT_EQ(c.want, got) << c.name;
    EXPECT_EQ(c.wantPosition, r.position) << c.name;
    EXPECT_EQ(c.wantError, r.error) << c.name;
  }
}

// Kept out of the double-based table because a value with every byte distinct would lose bits as a
// double. The little-endian bytes EF CD AB 89 67 45 23 01 must give 0x0123456789ABCDEF.
TEST(PacketReader, FullRangeInt64) {
  const Bytes data = {0x2F, 0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01};
  packetReader_t r;
  Attach(&r, data.data(), static_cast<std::uint32_t>(data.size()));
  EXPECT_EQ(0x0123456789ABCDEFll, ReadInt64(&r));
}

// Tag 0x5D takes a one-byte length, here 0x50 = 80. The string is followed by 0x19, an int 9,
// which can only be read if the whole string was skipped.
TEST(PacketReader, StringsAreCutToCapacityAndSkippedWhole) {
  Bytes data = {0x5D, 0x50};
  for (int i = 0; i < 80; ++i) data.push_back(static_cast<std::uint8_t>('A' + i % 26));
  data.push_back(0x19);
  packetReader_t r;
  Attach(&r, data.data(), static_cast<std::uint32_t>(data.size()));
  char text[64];
  // A 64-byte buffer receives 63 characters plus the NUL, and the return value counts only what
  // was copied.
  EXPECT_EQ(63, ReadString(&r, text, sizeof(text)));
  EXPECT_EQ(std::string(data.begin() + 2, data.begin() + 65), std::string(text));
  // Reading 9 here proves the 17 characters beyond capacity were consumed rather than left in
  // place.
  EXPECT_EQ(9, ReadInt(&r));
  EXPECT_EQ(0, r.error);

  struct Case {
    const char* name;
    Bytes data;
    std::uint32_t capacity;
    std::int32_t want;
    std::string wantText;
    std::uint32_t wantPosition;
    std::uint8_t wantError;
  };
  // Tags 0x50 to 0x5C carry the length in the tag, 0x5E a two-byte length and 0x5F a four-byte
  // length. A failed read returns -1, does not move, and leaves the output untouched. Capacity 1
  // still consumes the whole string but copies only the NUL.
  const Case kCases[] = {
      {"short string", {0x53, 'a', 'b', 'c'}, 16, 3, "abc", 4, 0},
      {"empty string", {0x50}, 16, 0, "", 1, 0},
      {"two-byte length", {0x5E, 0x02, 0x00, 'h', 'i'}, 16, 2, "hi", 5, 0},
      {"capacity 1 keeps only the NUL", {0x52, 'h', 'i'}, 1, 0, "", 3, 0},
      {"not a string", {0x15}, 16, -1, "unchanged", 0, 0},
      {"bytes run past the end", {0x55, 'a', 'b'}, 16, -1, "unchanged", 0, 1},
      {"length runs past the end", {0x5F, 0x01, 0x00}, 16, -1, "unchanged", 0, 1},
      {"four-byte length beyond the data", {0x5F, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}, 16, -1, "unchanged", 0, 1},
  };
  for (const Case& c : kCases) {
    Attach(&r, c.data.data(), static_cast<std::uint32_t>(c.data.size()));
    // The output is pre-filled so that a failed read can be seen to leave it unchanged. Sixteen
    // bytes covers the largest capacity in the table.
    char out[16] = "unchanged";
    EXPECT_EQ(c.want, ReadString(&r, out, c.capacity)) << c.name;
    EXPECT_EQ(c.wantText, std::string(out)) << c.name;
    EXPECT_EQ(c.wantPosition, r.position) << c.name;
    EXPECT_EQ(c.wantError, r.error) << c.name;
  }
}

// A one-element container closes as soon as its value is read. A two-element one stays open after
// both values and still reports its count of 2.
TEST(PacketReader, HeadersAndTheClosePass) {
  packetReader_t r;
  const Bytes one = {0x81, 0x15, 0x16};
  Attach(&r, one.data(), static_cast<std::uint32_t>(one.size()));
  ASSERT_TRUE(ReadTupleHeader(&r));
  EXPECT_EQ(1u, InnermostCount(&r));
  EXPECT_EQ(5, ReadInt(&r));
  EXPECT_EQ(0u, r.depth) << "a one-element tuple closes after its value";
  EXPECT_EQ(0u, InnermostCount(&r));

  const Bytes two = {0x82, 0x15, 0x16};
  Attach(&r, two.data(), static_cast<std::uint32_t>(two.size()));
  ASSERT_TRUE(ReadTupleHeader(&r));
  EXPECT_EQ(5, ReadInt(&r));
  EXPECT_EQ(6, ReadInt(&r));
  EXPECT_EQ(1u, r.depth) << "a two-element tuple stays open";
  EXPECT_EQ(2u, InnermostCount(&r));

  // A one-element list inside a one-element tuple: both close on the value.
  const Bytes nested = {0x81, 0x71, '1'};
  Attach(&r, nested.data(), static_cast<std::uint32_t>(nested.size()));
  ASSERT_TRUE(ReadTupleHeader(&r));
  ASSERT_TRUE(ReadListHeader(&r));
  EXPECT_EQ(2u, r.depth);
  EXPECT_EQ(1.0f, ReadFloat(&r));
  EXPECT_EQ(0u, r.depth);

  // A dict's count is in pairs. Reading the header consumes only the tag byte, which leaves
  // position at 1.
  const Bytes dict = {0x62, 0x11, 0x12, 0x13, 0x14};
  Attach(&r, dict.data(), static_cast<std::uint32_t>(dict.size()));
  ASSERT_TRUE(ReadDictHeader(&r));
  EXPECT_EQ(2u, InnermostCount(&r)) << "pairs, not values";
  EXPECT_EQ(1u, r.position);
}

// Reading a tuple header on an int sets the error, but list and dict headers on an int do not. A
// count larger than the bytes left also fails: 32 values cannot fit in 4 bytes, and 2 pairs need
// at least 4. Every failure leaves position and depth at 0.
TEST(PacketReader, HeaderFailures) {
  struct Case {
    const char* name;
    Bytes data;
    // All three header readers share this signature, so one table drives them.
    bool (*read)(packetReader_t*);
    std::uint8_t wantError;
  };
  const Case kCases[] = {
      {"tuple header on an int", {0x15}, ReadTupleHeader, 1},
      {"list header on an int", {0x15}, ReadListHeader, 0},
      {"dict header on an int", {0x15}, ReadDictHeader, 0},
      {"tuple header at the end", {}, ReadTupleHeader, 1},
      {"list header at the end", {}, ReadListHeader, 1},
      {"tuple count byte missing", {0x8D}, ReadTupleHeader, 1},
      {"tuple of 32 with 4 bytes left", {0x8D, 0x20, 0x11, 0x11, 0x11, 0x11}, ReadTupleHeader, 1},
      {"list of 2^32 - 1", {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0x11}, ReadListHeader, 1},
      {"dict of 2 pairs with 3 bytes left", {0x62, 0x11, 0x12, 0x13}, ReadDictHeader, 1},
  };
  for (const Case& c : kCases) {
    packetReader_t r;
    Attach(&r, c.data.data(), static_cast<std::uint32_t>(c.data.size()));
    EXPECT_FALSE(c.read(&r)) << c.name;
    EXPECT_EQ(c.wantError, r.error) << c.name;
    EXPECT_EQ(0u, r.position) << c.name;
    EXPECT_EQ(0u, r.depth) << c.name;
  }
}

TEST(PacketReader, SeventeenthContainerFails) {
  // Seventeen one-element tuple headers and one int. No value is read between the headers, so none
  // of the tuples closes and the depth keeps rising.
  Bytes data(17, 0x81);
  data.push_back(0x15);
  packetReader_t r;
  Attach(&r, data.data(), static_cast<std::uint32_t>(data.size()));
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(ReadTupleHeader(&r)) << i;
  EXPECT_EQ(0, r.error);
  // The seventeenth header fails with the error set. Depth stays at the limit of 16, and position
  // stops just past the sixteenth header.
  EXPECT_FALSE(ReadTupleHeader(&r));
  EXPECT_EQ(1, r.error);
  EXPECT_EQ(16u, r.depth);
  EXPECT_EQ(16u, r.position);
}

// At the end, PeekByte returns -1 without setting the error. SkipByte does not move, but it does
// set the error flag.
TEST(PacketReader, PeekAndSkipStopAtTheEnd) {
  const Bytes data = {0x42};
  packetReader_t r;
  Attach(&r, data.data(), 1);
  EXPECT_EQ(0x42, PeekByte(&r));
  SkipByte(&r);
  EXPECT_EQ(0, r.error);
  EXPECT_EQ(-1, PeekByte(&r));
  SkipByte(&r);
  EXPECT_EQ(1u, r.position);
  EXPECT_EQ(1, r.error);
}

}  // namespace
