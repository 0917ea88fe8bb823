// Our ciphers and modular exponentiation side by side with OpenSSL and GMP.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <benchmark/benchmark.h>
#include <gmp.h>
#include <openssl/blowfish.h>
#include <openssl/md5.h>

#include <cstring>
#include <random>

#include "common/blowfish.h"
#include "common/md5.h"
#include "common/settings.h"
#include "game/net/bignum.h"
#include "game/net/session_cipher.h"

namespace {

// sizeof kKey is 21, so the terminating zero byte is part of the key; both Blowfish benchmarks
// pass the same 21 bytes.
const std::uint8_t kKey[21] = "0123456789abcdefghij";

void BM_Blowfish16Block_Ours(benchmark::State& state) {
  ms::BlowfishContext context;
  // OpenSSL's Blowfish always runs 16 rounds, so ours is set to 16 to compare like with like.
  context.rounds = 16;
  ms::BF_SetKey(&context, kKey, sizeof kKey);
  std::uint32_t l = 1, r = 2;
  for (auto _ : state) {
    // l and r are enciphered in place, so each iteration works on the previous iteration's output.
    ms::BF_EncryptBlock(&context, &l, &r);
    benchmark::DoNotOptimize(l);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Blowfish16Block_Ours);

void BM_Blowfish16Block_OpenSsl(benchmark::State& state) {
  BF_KEY key;
  BF_set_key(&key, sizeof kKey, kKey);
  BF_LONG data[2] = {1, 2};
  for (auto _ : state) {
    // BF_encrypt also works in place on the two-word block, chaining iterations in the same way.
    BF_encrypt(data, &key);
    benchmark::DoNotOptimize(data);
  }
}
BENCHMARK(BM_Blowfish16Block_OpenSsl);

// The per-connection cipher work: 4-round key set-up, MD5 of the secret, and
// one 64-byte payload enciphered.
void BM_SessionKeySetupAndEncipher64_Ours(benchmark::State& state) {
  std::uint8_t secret[64];
  for (int i = 0; i < 64; ++i) secret[i] = static_cast<std::uint8_t>(i * 37 + 11);
  std::uint8_t payload[64] = {};
  for (auto _ : state) {
    const sessionCipher_t cipher = DeriveSessionCipher(secret);
    EncipherPayload(&cipher, payload, sizeof payload);
    benchmark::DoNotOptimize(payload);
    // Feeding the ciphertext back into the secret gives every iteration a new key, so the set-up
    // cannot be hoisted out of the loop.
    secret[0] = payload[0];
  }
}
BENCHMARK(BM_SessionKeySetupAndEncipher64_Ours);

void BM_Md5Of64_Ours(benchmark::State& state) {
  std::uint8_t data[64] = {1, 2, 3};
  std::uint8_t digest[16];
  for (auto _ : state) {
    ms::Md5(data, sizeof data, digest);
    benchmark::DoNotOptimize(digest);
    // The digest is fed back into the input so each hash depends on the last.
    data[0] = digest[0];
  }
}
BENCHMARK(BM_Md5Of64_Ours);

void BM_Md5Of64_OpenSsl(benchmark::State& state) {
  std::uint8_t data[64] = {1, 2, 3};
  std::uint8_t digest[16];
  for (auto _ : state) {
    MD5(data, sizeof data, digest);
    benchmark::DoNotOptimize(digest);
    data[0] = digest[0];
  }
}
BENCHMARK(BM_Md5Of64_OpenSsl);

// mpz_import reads these bytes with bytes[0] as the least significant byte.
struct ModExpInputs {
  bigNum2048_t base{}, exponent{}, modulus{};
};

// The default group prime, a base below it and an exponent of `bits` bits
// with its top bit set.
ModExpInputs Inputs(int bits) {
  ModExpInputs in;
  std::uint8_t prime[64];
  // The hex prime is parsed into 64 big-endian bytes, then converted into the modulus's byte
  // order.
  ms::ParseHex(ms::kDefaultDhPrime, prime, 64);
  LoadBigEndian(prime, 64, &in.modulus);
  // A fixed seed makes the inputs identical from run to run and between ours and GMP.
  std::mt19937 rng(7);
  // Only the low 63 bytes are filled and byte 63 stays zero, so the base is below 2^504.
  for (int i = 0; i < 63; ++i) in.base.bytes[i] = static_cast<std::uint8_t>(rng());
  for (int i = 0; i < bits / 8; ++i) in.exponent.bytes[i] = static_cast<std::uint8_t>(rng());
  // With bits = 256 this sets the top bit of bytes[31], so the exponent is exactly 256 bits long.
  in.exponent.bytes[bits / 8 - 1] |= 0x80;
  return in;
}

void BM_ModExp512_Ours(benchmark::State& state) {
  // state.range(0) is the exponent length in bits, 256 or 512, taken from the Arg calls.
  const ModExpInputs in = Inputs(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(mz::cipher::DH_DeriveKey(in.base, in.exponent, in.modulus));
  }
}
BENCHMARK(BM_ModExp512_Ours)->Arg(256)->Arg(512)->Unit(benchmark::kMicrosecond);

void BM_ModExp512_Gmp(benchmark::State& state) {
  const ModExpInputs in = Inputs(static_cast<int>(state.range(0)));
  mpz_t b, e, m, r;
  mpz_inits(b, e, m, r, nullptr);
  // Each call reads 256 one-byte words, least significant first, matching the layout that ours
  // uses.
  mpz_import(b, 256, -1, 1, 0, 0, in.base.bytes);
  mpz_import(e, 256, -1, 1, 0, 0, in.exponent.bytes);
  mpz_import(m, 256, -1, 1, 0, 0, in.modulus.bytes);
  for (auto _ : state) {
    mpz_powm(r, b, e, m);
    benchmark::DoNotOptimize(r);
  }
  mpz_clears(b, e, m, r, nullptr);
}
BENCHMARK(BM_ModExp512_Gmp)->Arg(256)->Arg(512)->Unit(benchmark::kMicrosecond);

// The server's whole share of one key exchange: draw x, Ys = g^x, Z = Yc^x,
// the 64-byte field, the session cipher and the enciphered confirmation.
void BM_KeyExchangePerConnection_Ours(benchmark::State& state) {
  const ModExpInputs in = Inputs(256);
  bigNum2048_t g{};
  g.bytes[0] = 5;
  for (auto _ : state) {
    bigNum2048_t x;
    // A fresh private exponent is drawn each iteration, so its cost is counted.
    DrawPrivateExponent(in.modulus, &x);
    const bigNum2048_t ys = mz::cipher::DH_DeriveKey(g, x, in.modulus);
    const bigNum2048_t z = mz::cipher::DH_DeriveKey(in.base, x, in.modulus);
    std::uint8_t field[64];
    // Z is written as the 64-byte big-endian field that the session cipher is derived from.
    StoreBigEndian(z, field, sizeof field);
    const sessionCipher_t cipher = DeriveSessionCipher(field);
    // The confirmation is declared inside the loop, so each iteration enciphers the same
    // plaintext.
    std::uint8_t confirmation[8] = {0x02, 0x00, 'E', 'N', 'C', ' ', 'O', 'K'};
    EncipherPayload(&cipher, confirmation, sizeof confirmation);
    benchmark::DoNotOptimize(ys);
    benchmark::DoNotOptimize(confirmation);
  }
}
BENCHMARK(BM_KeyExchangePerConnection_Ours)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
