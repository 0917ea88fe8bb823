/*
 * Tests the Blowfish code in common/blowfish.h against published 16-round vectors and fixed
 * four-round vectors. It also checks how BF_SetKey treats key length, round count, a trailing NUL
 * and an empty key. Every context comes from Keyed, which sets the round count before keying, and
 * SameContext compares whole key schedules. The last two tests pin the byte layouts:
 * BF_EncryptLogin as little-endian words with each 8-byte block on its own, and
 * BF_EncryptChainedBE as big-endian words chained on the previous cipher block.
 */
#include "common/blowfish.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ms {
namespace {

// Reads two hex digits per byte, and a trailing odd digit is dropped, so "F0E" gives the single
// byte 0xF0.
std::vector<std::uint8_t> Hex(const std::string& text) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// rounds is set before BF_SetKey because, as KeyCaps shows, the schedule it builds depends on the
// round count.
BlowfishContext Keyed(std::uint32_t rounds, const std::vector<std::uint8_t>& key) {
  BlowfishContext c{};
  c.rounds = rounds;
  BF_SetKey(&c, key.data(), key.size());
  return c;
}

// Two contexts match only if rounds and every P and S entry are equal byte for byte.
bool SameContext(const BlowfishContext& a, const BlowfishContext& b) {
  return a.rounds == b.rounds && std::memcmp(a.P, b.P, sizeof a.P) == 0 &&
         std::memcmp(a.S, b.S, sizeof a.S) == 0;
}

// The published Blowfish reference vectors (16 rounds, blocks big-endian).
TEST(Blowfish, PublishedVectors) {
  struct Case {
    const char* key;
    std::uint64_t plain;
    std::uint64_t cipher;
  };
  const Case kCases[] = {
      {"0000000000000000", 0x0000000000000000, 0x4EF997456198DD78},
      {"FFFFFFFFFFFFFFFF", 0xFFFFFFFFFFFFFFFF, 0x51866FD5B85ECB8A},
      {"3000000000000000", 0x1000000000000001, 0x7D856F9A613063F2},
      {"1111111111111111", 0x1111111111111111, 0x2466DD878B963C9D},
      {"0123456789ABCDEF", 0x1111111111111111, 0x61F9C3802281B096},
      {"1111111111111111", 0x0123456789ABCDEF, 0x7D0CC630AFDA1EC7},
      {"FEDCBA9876543210", 0x0123456789ABCDEF, 0x0ACEAB0FC6A0A28D},
      {"7CA110454A1A6E57", 0x01A1D6D039776742, 0x59C68245EB05282B},
      {"0131D9619DC1376E", 0x5CD54CA83DEF57DA, 0xB1B8CC0B250F09A0},
      {"FEDCBA9876543210", 0xFFFFFFFFFFFFFFFF, 0x6B5C5A9C5D9E0A5A},
      // Variable key lengths: prefixes of one 24-byte key, the cyclic reading
      // and the whole key.
      {"F0", 0xFEDCBA9876543210, 0xF9AD597C49DB005E},
      {"F0E1", 0xFEDCBA9876543210, 0xE91D21C1D961A6D6},
      {"F0E1D2", 0xFEDCBA9876543210, 0xE9C2B70A1BC65CF3},
      {"F0E1D2C3B4A59687", 0xFEDCBA9876543210, 0xE87A244E2CC85E82},
      {"F0E1D2C3B4A5968778", 0xFEDCBA9876543210, 0x15750E7A4F4EC577},
      {"F0E1D2C3B4A5968778695A4B3C2D1E0F", 0xFEDCBA9876543210, 0x93142887EE3BE15C},
      {"F0E1D2C3B4A5968778695A4B3C2D1E0F00", 0xFEDCBA9876543210, 0x03429E838CE2D14B},
      {"F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677", 0xFEDCBA9876543210, 0x05044B62FA52D080},
  };
  for (const Case& c : kCases) {
    const BlowfishContext context = Keyed(16, Hex(c.key));
    // The 64-bit block splits into its high half as l and its low half as r, the big-endian order
    // the vectors use.
    std::uint32_t l = static_cast<std::uint32_t>(c.plain >> 32);
    std::uint32_t r = static_cast<std::uint32_t>(c.plain);
    BF_EncryptBlock(&context, &l, &r);
    EXPECT_EQ(c.cipher, std::uint64_t{l} << 32 | r) << c.key;
    // Decrypting the result in place must give back the plaintext, so each vector checks both
    // directions.
    BF_DecryptBlock(&context, &l, &r);
    EXPECT_EQ(c.plain, std::uint64_t{l} << 32 | r) << c.key;
  }
}

TEST(Blowfish, TextKeyIncludesItsNul) {
  const std::string text = "0123456789abcdefghij";
  // 21 bytes: the 20 characters plus the terminating NUL that c_str supplies.
  const std::vector<std::uint8_t> withNul(text.c_str(), text.c_str() + 21);
  const std::vector<std::uint8_t> withoutNul(text.begin(), text.end());
  EXPECT_FALSE(SameContext(Keyed(16, withNul), Keyed(16, withoutNul)));
}

TEST(Blowfish, KeyCaps) {
  std::vector<std::uint8_t> key(100);
  // The bytes are all distinct, since 29 is odd and i*29 therefore never repeats mod 256 within
  // 100 steps.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 29 + 7);
  const std::vector<std::uint8_t> first8(key.begin(), key.begin() + 8);
  const std::vector<std::uint8_t> first9(key.begin(), key.begin() + 9);
  const std::vector<std::uint8_t> first72(key.begin(), key.begin() + 72);
  const std::vector<std::uint8_t> first71(key.begin(), key.begin() + 71);
  const std::vector<std::uint8_t> key64(key.begin(), key.begin() + 64);

  // With four rounds only the first 8 bytes count: 64 bytes and 9 bytes give the same schedule as
  // 8.
  EXPECT_TRUE(SameContext(Keyed(4, key64), Keyed(4, first8)));
  EXPECT_TRUE(SameContext(Keyed(4, first9), Keyed(4, first8)));
  // With sixteen rounds the cap is 72 bytes: 100 bytes equal 72, while 71 differs from 72 and 64
  // still differs from 8.
  EXPECT_TRUE(SameContext(Keyed(16, key), Keyed(16, first72)));
  EXPECT_FALSE(SameContext(Keyed(16, first72), Keyed(16, first71)));
  EXPECT_FALSE(SameContext(Keyed(16, key64), Keyed(16, first8)));
}

// Four rounds start from the standard P[0..3], P[16], P[17]. The vectors were
// computed once with a separate plain Python Blowfish whose tables came from pi
// by Machin's formula (that script reproduces the 16-round vector above).
TEST(Blowfish, FourRoundVectors) {
  struct Case {
    const char* key;
    std::uint64_t plain;
    std::uint64_t cipher;
  };
  const Case kCases[] = {
      {"0000000000000000", 0x0000000000000000, 0xC33866ED881FB5EC},
      {"0123456789ABCDEF", 0x0123456789ABCDEF, 0xBDDEB71A2E1EECE9},
      {"F0E1D2C3B4A59687", 0xFEDCBA9876543210, 0x6DF7D7826ECFF810},
  };
  for (const Case& c : kCases) {
    // Same split as the published test; only encryption is checked against these vectors.
    const BlowfishContext context = Keyed(4, Hex(c.key));
    std::uint32_t l = static_cast<std::uint32_t>(c.plain >> 32);
    std::uint32_t r = static_cast<std::uint32_t>(c.plain);
    BF_EncryptBlock(&context, &l, &r);
    EXPECT_EQ(c.cipher, std::uint64_t{l} << 32 | r) << c.key;
  }
}

// An empty key has no bytes to read cyclically; it is keyed as XOR with nothing,
// the same as a key of zero bytes.
TEST(Blowfish, EmptyKeyActsAsZeroKey) {
  for (std::uint32_t rounds : {16u, 4u}) {
    // Keyed is bypassed so that BF_SetKey receives a null pointer with length zero.
    BlowfishContext empty;
    empty.rounds = rounds;
    BF_SetKey(&empty, nullptr, 0);
    EXPECT_TRUE(SameContext(empty, Keyed(rounds, {0})));
  }
}

// 40 is no count the protocols use; it must still stay inside P.
TEST(Blowfish, DecryptUndoesEncrypt) {
  for (std::uint32_t rounds : {16u, 4u, 40u}) {
    const BlowfishContext context = Keyed(rounds, Hex("0F1E2D3C4B5A6978"));
    for (std::uint32_t i = 0; i < 64; ++i) {
      // Both multipliers are odd, so multiplying i and ~i by them is one-to-one mod 2^32 and each
      // of the 64 blocks differs in both halves.
      const std::uint32_t l0 = i * 0x9E3779B9u, r0 = ~i * 0x85EBCA6Bu;
      std::uint32_t l = l0, r = r0;
      BF_EncryptBlock(&context, &l, &r);
      // An unchanged block would mean encryption did nothing to it; the check is made for each
      // block.
      EXPECT_FALSE(l == l0 && r == r0);
      BF_DecryptBlock(&context, &l, &r);
      EXPECT_EQ(l0, l) << rounds;
      EXPECT_EQ(r0, r) << rounds;
    }
  }
}

TEST(Blowfish, LoginMappingIsLittleEndianEcb) {
  const BlowfishContext context = Keyed(16, Hex("00112233445566778899AABBCCDDEEFF"));
  // Two identical blocks, each the little-endian words 1 and 2, followed by a 3-byte tail.
  std::uint8_t data[19] = {1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0xAA, 0xBB, 0xCC};
  BF_EncryptLogin(&context, data, sizeof data);

  // The expected bytes are the block cipher of l=1, r=2, written back least significant byte
  // first.
  std::uint32_t l = 1, r = 2;
  BF_EncryptBlock(&context, &l, &r);
  const std::uint8_t want[8] = {
      static_cast<std::uint8_t>(l),       static_cast<std::uint8_t>(l >> 8),
      static_cast<std::uint8_t>(l >> 16), static_cast<std::uint8_t>(l >> 24),
      static_cast<std::uint8_t>(r),       static_cast<std::uint8_t>(r >> 8),
      static_cast<std::uint8_t>(r >> 16), static_cast<std::uint8_t>(r >> 24)};
  EXPECT_EQ(0, std::memcmp(data, want, 8));
  // The second block can equal the first only when blocks are enciphered independently of each
  // other.
  EXPECT_EQ(0, std::memcmp(data + 8, want, 8)) << "each block on its own (no chaining)";
  EXPECT_EQ(0xAA, data[16]) << "a partial tail block is left as it is";
  EXPECT_EQ(0xCC, data[18]);

  BF_DecryptLogin(&context, data, sizeof data);
  const std::uint8_t plain[8] = {1, 0, 0, 0, 2, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(data, plain, 8));
  EXPECT_EQ(0, std::memcmp(data + 8, plain, 8));
}

// The chained form is the block cipher chained by hand, for each round count,
// and it leaves a tail alone; deciphering gives the plaintext back.
TEST(Blowfish, ChainedBigEndianIsBlockByBlockChaining) {
  for (std::uint32_t rounds : {4u, 16u, 6u}) {
    const BlowfishContext context = Keyed(rounds, Hex("0F1E2D3C4B5A6978"));
    // 43 bytes: five whole blocks (40 bytes) and a 3-byte tail.
    std::vector<std::uint8_t> plain(43);
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 37 + 5);
    std::vector<std::uint8_t> data = plain;
    const std::uint32_t ivl = 0x01234567u, ivr = 0x89ABCDEFu;
    BF_EncryptChainedBE(&context, ivl, ivr, data.data(), data.size());

    std::uint32_t vl = ivl, vr = ivr;
    for (std::size_t i = 0; i + 8 <= plain.size(); i += 8) {
      // Each block is read as two big-endian words and XORed with the previous cipher block, or
      // with the IV for the first block.
      std::uint32_t l = ((std::uint32_t{plain[i]} << 24) | (std::uint32_t{plain[i + 1]} << 16) |
                         (std::uint32_t{plain[i + 2]} << 8) | plain[i + 3]) ^ vl;
      std::uint32_t r = ((std::uint32_t{plain[i + 4]} << 24) | (std::uint32_t{plain[i + 5]} << 16) |
                         (std::uint32_t{plain[i + 6]} << 8) | plain[i + 7]) ^ vr;
      BF_EncryptBlock(&context, &l, &r);
      const std::uint8_t want[8] = {static_cast<std::uint8_t>(l >> 24), static_cast<std::uint8_t>(l >> 16),
                                    static_cast<std::uint8_t>(l >> 8),  static_cast<std::uint8_t>(l),
                                    static_cast<std::uint8_t>(r >> 24), static_cast<std::uint8_t>(r >> 16),
                                    static_cast<std::uint8_t>(r >> 8),  static_cast<std::uint8_t>(r)};
      EXPECT_EQ(0, std::memcmp(data.data() + i, want, 8)) << rounds << " block " << i / 8;
      // This block's cipher becomes the chaining value for the next block.
      vl = l;
      vr = r;
    }
    // Bytes 40 to 42 are the tail and must come through untouched.
    EXPECT_EQ(0, std::memcmp(data.data() + 40, plain.data() + 40, 3)) << "the tail is left";
    BF_DecryptChainedBE(&context, ivl, ivr, data.data(), data.size());
    EXPECT_EQ(plain, data) << rounds;
  }
}

}  // namespace
}  // namespace ms
