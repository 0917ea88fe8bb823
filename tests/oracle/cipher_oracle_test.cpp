// Our ciphers and modular exponentiation against OpenSSL and GMP on random
// inputs. A fixed seed keeps every run the same.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gmp.h>
#include <openssl/blowfish.h>
#include <openssl/des.h>
#include <openssl/md5.h>

#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "common/blowfish.h"
#include "common/des.h"
#include "common/md5.h"
#include "game/net/bignum.h"

namespace {

// Draws n bytes from the seeded generator, keeping the low 8 bits of each draw, so the sequence is
// the same on every run.
std::vector<std::uint8_t> RandomBytes(std::mt19937* rng, std::size_t n) {
  std::vector<std::uint8_t> out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>((*rng)());
  return out;
}

TEST(Oracle, BlowfishAgreesWithOpenSsl) {
  std::mt19937 rng(1);
  for (int k = 0; k < 200; ++k) {
    // Lengths past the 72-byte cap included: both sides cap the same way.
    const std::size_t length = 1 + rng() % 90;
    const std::vector<std::uint8_t> key = RandomBytes(&rng, length);
    ms::BlowfishContext ours;
    // Sets 16 rounds explicitly, the standard round count used by OpenSSL's BF_KEY.
    ours.rounds = 16;
    ms::BF_SetKey(&ours, key.data(), key.size());
    BF_KEY theirs;
    BF_set_key(&theirs, static_cast<int>(key.size()), key.data());
    // Each key is checked on 16 random blocks, both ways. Decryption is applied to the encrypted
    // halves, so a round trip must also give back the original values.
    for (int b = 0; b < 16; ++b) {
      std::uint32_t l = rng(), r = rng();
      BF_LONG data[2] = {l, r};
      ms::BF_EncryptBlock(&ours, &l, &r);
      BF_encrypt(data, &theirs);
      ASSERT_EQ(data[0], l) << "key length " << length;
      ASSERT_EQ(data[1], r) << "key length " << length;
      ms::BF_DecryptBlock(&ours, &l, &r);
      BF_decrypt(data, &theirs);
      ASSERT_EQ(data[0], l);
      ASSERT_EQ(data[1], r);
    }
  }
}

TEST(Oracle, DesAgreesWithOpenSsl) {
  std::mt19937 rng(2);
  for (int k = 0; k < 200; ++k) {
    std::uint8_t key[8], plain[8], ours[8];
    DES_cblock theirs;
    for (auto& b : key) b = static_cast<std::uint8_t>(rng());
    for (auto& b : plain) b = static_cast<std::uint8_t>(rng());
    DES_key_schedule schedule;
    DES_cblock keyBlock;
    std::memcpy(keyBlock, key, 8);
    // The unchecked setter accepts random bytes whose parity bits are not set.
    DES_set_key_unchecked(&keyBlock, &schedule);
    DES_cblock in;
    std::memcpy(in, plain, 8);
    DES_ecb_encrypt(&in, &theirs, &schedule, DES_ENCRYPT);
    // Encryption and decryption each get their own schedule built from the same key, and the block
    // decrypted in place must give plain back.
    const ms::DesKeySchedule forward = ms::DES_SetEncryptKey(key);
    ms::DES_EncryptBlock(&forward, plain, ours);
    ASSERT_EQ(0, std::memcmp(theirs, ours, 8));
    const ms::DesKeySchedule backward = ms::DES_SetKey(key);
    ms::DES_DecryptBlock(&backward, ours, ours);
    ASSERT_EQ(0, std::memcmp(plain, ours, 8));
  }
}

TEST(Oracle, Md5AgreesWithOpenSsl) {
  std::mt19937 rng(3);
  // Lengths 0 to 299 include the empty input and cross several 64-byte block and padding
  // boundaries.
  for (std::size_t length = 0; length < 300; ++length) {
    const std::vector<std::uint8_t> data = RandomBytes(&rng, length);
    std::uint8_t ours[16], theirs[16];
    ms::Md5(data.data(), data.size(), ours);
    MD5(data.data(), data.size(), theirs);
    ASSERT_EQ(0, std::memcmp(ours, theirs, 16)) << length;
  }
}

// Imports 256 one-byte words, least significant first, so bytes[0] is the lowest byte of the
// number.
void ToMpz(const bigNum2048_t& n, mpz_t out) { mpz_import(out, 256, -1, 1, 0, 0, n.bytes); }

bigNum2048_t FromMpz(const mpz_t z) {
  bigNum2048_t n{};
  std::size_t count = 0;
  // Writes only as many bytes as the value needs, and the rest stay zero from n{}. Results are
  // below a modulus of at most 2048 bits, so they fit in 256 bytes.
  mpz_export(n.bytes, &count, -1, 1, 0, 0, z);
  return n;
}

bigNum2048_t RandomNumber(std::mt19937* rng, int bits) {
  bigNum2048_t n{};
  // With bits = 70 this fills 9 bytes, and the mask (1 << 6) - 1 = 0x3F keeps 6 bits of byte 8, so
  // the value is below 2 to the 70th.
  const int bytes = (bits + 7) / 8;
  for (int i = 0; i < bytes; ++i) n.bytes[i] = static_cast<std::uint8_t>((*rng)());
  if (bits % 8) n.bytes[bytes - 1] &= static_cast<std::uint8_t>((1u << (bits % 8)) - 1);
  return n;
}

TEST(Oracle, ModularExponentiationAgreesWithGmp) {
  struct Shape {
    int modulusBits, baseBits, exponentBits;
    bool odd;
    int count;
  };
  // Covers bases longer than the modulus (2048 against 512), exponents longer than the modulus
  // (2048 against 100), and even moduli, besides the usual same-size shapes.
  const Shape kShapes[] = {
      {512, 512, 512, true, 300}, {512, 512, 256, true, 300}, {512, 2048, 64, true, 50},
      {1024, 1024, 300, true, 30}, {2048, 2048, 200, true, 20}, {100, 100, 2048, true, 20},
      {512, 512, 128, false, 20},  {70, 70, 70, false, 50},
  };
  std::mt19937 rng(4);
  mpz_t b, e, m, r;
  mpz_inits(b, e, m, r, nullptr);
  for (const Shape& s : kShapes) {
    for (int k = 0; k < s.count; ++k) {
      const bigNum2048_t base = RandomNumber(&rng, s.baseBits);
      const bigNum2048_t exponent = RandomNumber(&rng, s.exponentBits);
      bigNum2048_t modulus = RandomNumber(&rng, s.modulusBits);
      // Sets the top bit so the modulus has exactly modulusBits bits. With 70 bits that is byte 8,
      // bit 5.
      modulus.bytes[(s.modulusBits - 1) / 8] |= static_cast<std::uint8_t>(1u << ((s.modulusBits - 1) % 8));
      if (s.odd) {
        modulus.bytes[0] |= 1;
      } else {
        modulus.bytes[0] &= 0xFE;
      }
      ToMpz(base, b);
      ToMpz(exponent, e);
      ToMpz(modulus, m);
      mpz_powm(r, b, e, m);
      const bigNum2048_t want = FromMpz(r);
      // DH_DeriveKey is checked as base to the power exponent, mod modulus, which is what mpz_powm
      // computes.
      const bigNum2048_t got = mz::cipher::DH_DeriveKey(base, exponent, modulus);
      ASSERT_EQ(0, std::memcmp(want.bytes, got.bytes, 256))
          << s.modulusBits << "-bit modulus, case " << k << (s.odd ? " odd" : " even");
    }
  }
  mpz_clears(b, e, m, r, nullptr);
}

}  // namespace
