/*
 * Checks the DES routines in common/des.h against published reference vectors in both directions,
 * plus an in-place round trip. Decryption uses the schedule from DES_SetKey and encryption the one
 * from DES_SetEncryptKey. Each test pairs a schedule with its matching block function.
 */
#include "common/des.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace ms {
namespace {

// Reads exactly 16 hex digits into 8 bytes, so the text must hold at least that many characters.
void Hex8(const char* text, std::uint8_t (&out)[8]) {
  for (int i = 0; i < 8; ++i) {
    out[i] = static_cast<std::uint8_t>(std::stoul(std::string(text + 2 * i, 2), nullptr, 16));
  }
}

struct Vector {
  const char* key;
  const char* plain;
  const char* cipher;
};

// Published DES reference vectors: the textbook example, the FIPS 81 sample,
// the NBS variable-plaintext, variable-key and permutation tests, and entries
// of the widely used 34-vector set.
const Vector kVectors[] = {
    {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
    {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
    {"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
    {"0101010101010101", "4000000000000000", "DD7F121CA5015619"},
    {"0101010101010101", "0000000000000001", "166B40B44ABA4BD6"},
    {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
    {"10316E028C8F3B4A", "0000000000000000", "82DCBAFBDEAB6602"},
    {"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "690F5B0D9A26939B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "7A389D10354BD271"},
};

TEST(Des, DecryptsPublishedVectors) {
  for (const Vector& v : kVectors) {
    std::uint8_t key[8], plain[8], cipher[8], out[8];
    Hex8(v.key, key);
    Hex8(v.plain, plain);
    Hex8(v.cipher, cipher);
    const DesKeySchedule schedule = DES_SetKey(key);
    // Each vector runs backwards here: its cipher text must decrypt to its plain text.
    DES_DecryptBlock(&schedule, cipher, out);
    EXPECT_EQ(0, std::memcmp(plain, out, 8)) << v.key << " " << v.cipher;
  }
}

TEST(Des, EncryptsPublishedVectors) {
  for (const Vector& v : kVectors) {
    std::uint8_t key[8], plain[8], cipher[8], out[8];
    Hex8(v.key, key);
    Hex8(v.plain, plain);
    Hex8(v.cipher, cipher);
    const DesKeySchedule schedule = DES_SetEncryptKey(key);
    DES_EncryptBlock(&schedule, plain, out);
    EXPECT_EQ(0, std::memcmp(cipher, out, 8)) << v.key << " " << v.plain;
  }
}

TEST(Des, DecryptionInvertsEncryptionInPlace) {
  const std::uint8_t key[8] = {0x4D, 0x61, 0x72, 0x72, 0x53, 0x6E, 0x64, 0x6C};
  const DesKeySchedule forward = DES_SetEncryptKey(key);
  const DesKeySchedule backward = DES_SetKey(key);
  for (int i = 0; i < 32; ++i) {
    std::uint8_t block[8], original[8];
    for (int b = 0; b < 8; ++b) original[b] = static_cast<std::uint8_t>(i * 31 + b * 17);
    std::memcpy(block, original, 8);
    // Input and output are the same buffer, so the block functions must work when they alias.
    DES_EncryptBlock(&forward, block, block);
    // Each of the 32 blocks must change, so a cipher that did nothing fails here before the round
    // trip could hide it.
    EXPECT_NE(0, std::memcmp(block, original, 8));
    DES_DecryptBlock(&backward, block, block);
    EXPECT_EQ(0, std::memcmp(block, original, 8)) << i;
  }
}

}  // namespace
}  // namespace ms
