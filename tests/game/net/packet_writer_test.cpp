/*
 * Tests for the packet writer. Each case starts a block, writes through the writer's functions and
 * compares the bytes from the buffer's start up to its position against a laid-out byte sequence.
 * Tuples and lists are written as a tag followed by a four-byte little-endian count of the
 * elements written before their End call. Dicts are written as 0x7B, their pairs, then 0x30. The
 * second test checks the failed flag when the 2048-byte buffer or the container depth runs out.
 * The third checks that BlockReady needs every container closed and that StartBlock clears an
 * earlier failure.
 */
#include "game/net/packet_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Only the bytes written so far, from the start of the buffer up to position.
Bytes Written(const packetWriter_t& w) { return Bytes(w.buffer, w.buffer + w.position); }

// Joins byte vectors in order, so a case can put tag and length bytes before literal text.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The string's characters without a terminating NUL, which matches the written lengths: "Tobiah"
// is preceded by a length of 6.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A dict inside a tuple counts as one element, so its tuple reads 2. Longs are written as a count
// of 5 and then five 16-bit digits of 15 bits each, lowest first: 0x8005 = 1·32768 + 5 gives the
// digits 5 and 1. Floats are written as text with six decimals after the tag and a one-byte
// length.
TEST(PacketWriter, WritesEveryTypeAsLaidOut) {
  struct Case {
    const char* name;
    std::function<void(packetWriter_t*)> write;
    Bytes want;
  };
  const Case kCases[] = {
      {"tuple of a six-letter unicode name",
       [](packetWriter_t* w) {
         BeginTuple(w);
         WriteUnicode(w, "Tobiah");
         EndTuple(w);
       },
       Concat({{0x28, 0x01, 0x00, 0x00, 0x00, 0x75, 0x06, 0x00, 0x00, 0x00}, Text("Tobiah")})},
      {"empty dict",
       [](packetWriter_t* w) {
         BeginDict(w);
         EndDict(w);
       },
       {0x7B, 0x30}},
      {"dict in a tuple counts as one element",
       [](packetWriter_t* w) {
         BeginTuple(w);
         BeginDict(w);
         WriteInternedString(w, "a");
         WriteInt(w, 1);
         WriteInternedString(w, "b");
         WriteNone(w);
         EndDict(w);
         WriteTrue(w);
         EndTuple(w);
       },
       {0x28, 0x02, 0x00, 0x00, 0x00, 0x7B, 0x74, 0x01, 0x00, 0x00, 0x00, 'a', 0x69, 0x01, 0x00, 0x00, 0x00,
        0x74, 0x01, 0x00, 0x00, 0x00, 'b', 0x4E, 0x30, 0x54}},
      {"list in a tuple, counts of both",
       [](packetWriter_t* w) {
         BeginTuple(w);
         BeginList(w);
         WriteInt(w, 1);
         WriteInt(w, 2);
         WriteInt(w, 3);
         // The list is closed with EndTuple, and its count of 3 is still written at the list's
         // tag.
         EndTuple(w);
         WriteFalse(w);
         EndTuple(w);
       },
       {0x28, 0x02, 0x00, 0x00, 0x00, 0x5B, 0x03, 0x00, 0x00, 0x00, 0x69, 0x01, 0x00, 0x00, 0x00, 0x69, 0x02, 0x00,
        0x00, 0x00, 0x69, 0x03, 0x00, 0x00, 0x00, 0x46}},
      {"long 1", [](packetWriter_t* w) { WriteLong(w, 1); },
       {0x6C, 0x05, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"long -1", [](packetWriter_t* w) { WriteLong(w, -1); },
       {0x6C, 0x05, 0x00, 0x00, 0x00, 0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x7F}},
      {"long minimum", [](packetWriter_t* w) { WriteLong(w, INT64_MIN); },
       {0x6C, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x7F}},
      {"long 2^15 + 5", [](packetWriter_t* w) { WriteLong(w, 0x8005); },
       {0x6C, 0x05, 0x00, 0x00, 0x00, 0x05, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"float 1.5", [](packetWriter_t* w) { WriteFloat(w, 1.5f); }, Concat({{0x66, 0x08}, Text("1.500000")})},
      {"float -0.25", [](packetWriter_t* w) { WriteFloat(w, -0.25f); }, Concat({{0x66, 0x09}, Text("-0.250000")})},
      {"int -2", [](packetWriter_t* w) { WriteInt(w, -2); }, {0x69, 0xFE, 0xFF, 0xFF, 0xFF}},
      {"string and interned string",
       [](packetWriter_t* w) {
         WriteString(w, "ab");
         WriteInternedString(w, "");
       },
       {0x73, 0x02, 0x00, 0x00, 0x00, 'a', 'b', 0x74, 0x00, 0x00, 0x00, 0x00}},
      {"hospital name", [](packetWriter_t* w) { WriteHospitalName(w); },
       Concat({{0x73, 0x10, 0x00, 0x00, 0x00}, Text("Outpost Hospital")})},
  };
  // A fresh writer per case. BlockReady must hold because every case closes all the containers it
  // opens.
  for (const Case& c : kCases) {
    packetWriter_t w;
    StartBlock(&w);
    c.write(&w);
    EXPECT_EQ(c.want, Written(w)) << c.name;
    EXPECT_TRUE(BlockReady(&w)) << c.name;
  }
}

TEST(PacketWriter, NeverWritesPastItsBufferOrStack) {
  // 2043 characters plus the tag and the four-byte length make exactly 2048 bytes.
  const std::string fits(2048 - 5, 'x');  // tag and length take 5 bytes
  struct Case {
    const char* name;
    std::function<void(packetWriter_t*)> write;
    bool wantFailed;
  };
  // The extra None in "one byte more" does not fit. An over-long string fails rather than being
  // cut. Fifteen nested tuples fit but sixteen do not. Ending a container that is not open, or
  // ending one of another kind, also fails.
  const Case kCases[] = {
      {"a string that fills the buffer exactly", [&](packetWriter_t* w) { WriteString(w, fits.c_str()); }, false},
      {"one byte more",
       [&](packetWriter_t* w) {
         WriteString(w, fits.c_str());
         WriteNone(w);
       },
       true},
      {"a string longer than the buffer", [&](packetWriter_t* w) { WriteString(w, (fits + "yyyyyy").c_str()); }, true},
      {"fifteen open tuples",
       [](packetWriter_t* w) {
         for (int i = 0; i < 15; ++i) BeginTuple(w);
         for (int i = 0; i < 15; ++i) EndTuple(w);
       },
       false},
      {"sixteen open tuples",
       [](packetWriter_t* w) {
         for (int i = 0; i < 16; ++i) BeginTuple(w);
         for (int i = 0; i < 16; ++i) EndTuple(w);
       },
       true},
      {"sixteen open dicts",
       [](packetWriter_t* w) {
         for (int i = 0; i < 16; ++i) BeginDict(w);
       },
       true},
      {"end without a container", [](packetWriter_t* w) { EndTuple(w); }, true},
      {"end a dict as a tuple",
       [](packetWriter_t* w) {
         BeginDict(w);
         EndTuple(w);
       },
       true},
      {"end a tuple as a dict",
       [](packetWriter_t* w) {
         BeginTuple(w);
         EndDict(w);
       },
       true},
  };
  for (const Case& c : kCases) {
    packetWriter_t w;
    StartBlock(&w);
    c.write(&w);
    // Any failure must also clear BlockReady. Even after a failure, position and depth must never
    // pass the buffer size or 15.
    EXPECT_EQ(c.wantFailed, w.failed) << c.name;
    EXPECT_EQ(!c.wantFailed, BlockReady(&w)) << c.name;
    EXPECT_LE(w.position, sizeof(w.buffer)) << c.name;
    EXPECT_LE(w.depth, 15u) << c.name;
  }
}

TEST(PacketWriter, OpenContainerIsNotReadyAndStartBlockClearsFailure) {
  packetWriter_t w;
  StartBlock(&w);
  BeginTuple(&w);
  WriteInt(&w, 1);
  EXPECT_FALSE(BlockReady(&w));
  EndTuple(&w);
  // The second EndTuple has no open container, so the block fails and stays not ready.
  EndTuple(&w);
  EXPECT_FALSE(BlockReady(&w));

  // StartBlock resets both the position and the failure, so the new block holds only the 0x54 of
  // True.
  StartBlock(&w);
  WriteTrue(&w);
  EXPECT_TRUE(BlockReady(&w));
  EXPECT_EQ(Bytes({0x54}), Written(w));
}

}  // namespace
