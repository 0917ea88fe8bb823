#include "game/net/session_cipher.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::vector<std::uint8_t> Hex(const std::string& text) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// A 63-byte shared secret, left-aligned in its 64-byte field: S[i] = 37 i + 11
// (mod 256) for i < 63, then 0x00.
void TestSecret(std::uint8_t (&secret)[64]) {
  for (int i = 0; i < 63; ++i) secret[i] = static_cast<std::uint8_t>(37 * i + 11);
  secret[63] = 0;
}

// The expected bytes were computed once by a separate route: a plain Python
// Blowfish (4 rounds, P from the standard P[0..3], P[16], P[17]) with tables
// from pi by Machin's formula, hashlib.md5 for the digest, and CBC written out
// by hand. The plaintexts are the key-exchange confirmation block and a 32-byte
// method-call payload.
TEST(SessionCipher, KnownVector) {
  std::uint8_t secret[64];
  TestSecret(secret);
  const sessionCipher_t cipher = DeriveSessionCipher(secret);
  EXPECT_EQ(4u, cipher.key.rounds);
  EXPECT_EQ(Hex("9c7cb45f62b79faa98ac27893dc6023f"), std::vector<std::uint8_t>(cipher.digest, cipher.digest + 16));

  struct Case {
    const char* plain;
    const char* cipher;
  };
  const Case kCases[] = {
      {"0200454E43204F4B", "2b8a50d8dad6af06"},
      {"011F000001000E020001054D4C004D0600000028010000004E661206063F3F3F",
       "0b54a6a7f6ee2e91088846ae3cc17e5a09bb0750f85b5cc39d6ef6911f9ee397"},
  };
  for (const Case& c : kCases) {
    std::vector<std::uint8_t> bytes = Hex(c.plain);
    EncipherPayload(&cipher, bytes.data(), bytes.size());
    EXPECT_EQ(Hex(c.cipher), bytes) << c.plain;
    DecipherPayload(&cipher, bytes.data(), bytes.size());
    EXPECT_EQ(Hex(c.plain), bytes) << c.plain;
  }
}

TEST(SessionCipher, EveryCallRestartsAtTheInitialVector) {
  std::uint8_t secret[64];
  TestSecret(secret);
  const sessionCipher_t cipher = DeriveSessionCipher(secret);
  std::vector<std::uint8_t> first(40), second(40);
  for (std::size_t i = 0; i < first.size(); ++i) first[i] = second[i] = static_cast<std::uint8_t>(i);
  EncipherPayload(&cipher, first.data(), first.size());
  EncipherPayload(&cipher, second.data(), second.size());
  EXPECT_EQ(first, second);
  // Chained: equal plaintext blocks give different ciphertext within one call.
  std::vector<std::uint8_t> repeated(16, 0x5A);
  EncipherPayload(&cipher, repeated.data(), repeated.size());
  EXPECT_NE(0, std::memcmp(repeated.data(), repeated.data() + 8, 8));
}

TEST(SessionCipher, OnlyTheFirstEightSecretBytesShapeTheKey) {
  std::uint8_t a[64], b[64];
  TestSecret(a);
  TestSecret(b);
  b[40] ^= 0x01;
  const sessionCipher_t ca = DeriveSessionCipher(a);
  const sessionCipher_t cb = DeriveSessionCipher(b);
  EXPECT_EQ(0, std::memcmp(&ca.key, &cb.key, sizeof ca.key));
  EXPECT_NE(0, std::memcmp(ca.digest, cb.digest, 16)) << "the digest covers all 64 bytes";
}

TEST(SessionCipher, DecipherUndoesEncipherLeavingATail) {
  std::uint8_t secret[64];
  for (int i = 0; i < 64; ++i) secret[i] = static_cast<std::uint8_t>(255 - 3 * i);
  const sessionCipher_t cipher = DeriveSessionCipher(secret);
  for (std::size_t length : {0u, 7u, 8u, 13u, 64u, 8184u}) {
    std::vector<std::uint8_t> plain(length);
    for (std::size_t i = 0; i < length; ++i) plain[i] = static_cast<std::uint8_t>(i * 7 + length);
    std::vector<std::uint8_t> bytes = plain;
    EncipherPayload(&cipher, bytes.data(), bytes.size());
    const std::size_t whole = length / 8 * 8;
    if (whole > 0) {
      EXPECT_NE(0, std::memcmp(bytes.data(), plain.data(), whole)) << length;
    }
    EXPECT_TRUE(std::equal(plain.begin() + whole, plain.end(), bytes.begin() + whole)) << "tail untouched, " << length;
    DecipherPayload(&cipher, bytes.data(), bytes.size());
    EXPECT_EQ(plain, bytes) << length;
  }
}

}  // namespace
