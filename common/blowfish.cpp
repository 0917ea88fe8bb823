/*
 * Blowfish with the round count read from the context. The block calls go to unrolled templates
 * for 16 and 4 rounds and to bounded loops for any other count. The CBC and login modes run those
 * block calls over a buffer in place. Keying first XORs the cycled key into the first rounds+2
 * entries of P. It then replaces those entries and all of S with encryptions of a zero block that
 * chain one into the next, so rounds must already be set before BF_SetKey runs. Bytes after the
 * last whole block are never touched.
 */
#include "common/blowfish.h"

#include <cstring>

#include "common/blowfish_tables.h"
#include "common/byte_order.h"

namespace ms {
namespace {

// The four bytes of x, high byte first, index S[0] to S[3], and the results are combined by add,
// xor and add.
inline std::uint32_t F(const BlowfishContext* c, std::uint32_t x) {
  return ((c->S[0][x >> 24] + c->S[1][(x >> 16) & 255]) ^ c->S[2][(x >> 8) & 255]) +
         c->S[3][x & 255];
}

// The two round counts in use are unrolled; any other count runs the loop.
template <int kRounds>
inline void Encrypt(const BlowfishContext* c, std::uint32_t* left, std::uint32_t* right) {
  // Each loop step runs two Feistel rounds by alternating which half is updated, so no swap is
  // needed. Writing r to left at the end undoes the last swap, and P[kRounds+1] whitens; with 4
  // rounds this uses P[0..5].
  std::uint32_t l = *left ^ c->P[0];
  std::uint32_t r = *right;
#pragma GCC unroll 16
  for (int i = 1; i < kRounds; i += 2) {
    r ^= F(c, l) ^ c->P[i];
    l ^= F(c, r) ^ c->P[i + 1];
  }
  *left = r ^ c->P[kRounds + 1];
  *right = l;
}

template <int kRounds>
inline void Decrypt(const BlowfishContext* c, std::uint32_t* left, std::uint32_t* right) {
  // The same network with P taken in reverse order: it starts with P[kRounds+1] and ends with
  // P[0].
  std::uint32_t l = *left ^ c->P[kRounds + 1];
  std::uint32_t r = *right;
#pragma GCC unroll 16
  for (int i = kRounds; i >= 2; i -= 2) {
    r ^= F(c, l) ^ c->P[i];
    l ^= F(c, r) ^ c->P[i - 1];
  }
  *left = r ^ c->P[0];
  *right = l;
}

// Round counts other than 16 and 4 are not used by the protocols; they run the
// same network with a bound on P so a bad count cannot read past the array.
void EncryptAny(const BlowfishContext* c, std::uint32_t* left, std::uint32_t* right) {
  const std::uint32_t n = c->rounds > 16 ? 16 : c->rounds;
  std::uint32_t l = *left ^ c->P[0];
  std::uint32_t r = *right;
  // An odd count runs one round fewer than given. For example, n = 5 runs rounds with P[1..4] and
  // whitens with P[6]. DecryptAny starts at n & ~1, so it undoes exactly those steps.
  for (std::uint32_t i = 1; i + 1 <= n; i += 2) {
    r ^= F(c, l) ^ c->P[i];
    l ^= F(c, r) ^ c->P[i + 1];
  }
  *left = r ^ c->P[n + 1];
  *right = l;
}

void DecryptAny(const BlowfishContext* c, std::uint32_t* left, std::uint32_t* right) {
  const std::uint32_t n = c->rounds > 16 ? 16 : c->rounds;
  std::uint32_t l = *left ^ c->P[n + 1];
  std::uint32_t r = *right;
  for (std::uint32_t i = n & ~1u; i >= 2; i -= 2) {
    r ^= F(c, l) ^ c->P[i];
    l ^= F(c, r) ^ c->P[i - 1];
  }
  *left = r ^ c->P[0];
  *right = l;
}

template <void (*kBlock)(const BlowfishContext*, std::uint32_t*, std::uint32_t*)>
void EncryptChained(const BlowfishContext* c, std::uint32_t vl, std::uint32_t vr, std::uint8_t* data,
                    std::size_t length) {
  // CBC: each plaintext block is XORed with the previous ciphertext block before encryption,
  // starting with (vl, vr), and its ciphertext becomes the next vector.
  for (std::size_t i = 0; i + 8 <= length; i += 8) {
    std::uint32_t l = LoadBE32(data + i) ^ vl;
    std::uint32_t r = LoadBE32(data + i + 4) ^ vr;
    kBlock(c, &l, &r);
    StoreBE32(data + i, l);
    StoreBE32(data + i + 4, r);
    vl = l;
    vr = r;
  }
}

template <void (*kBlock)(const BlowfishContext*, std::uint32_t*, std::uint32_t*)>
void DecryptChained(const BlowfishContext* c, std::uint32_t vl, std::uint32_t vr, std::uint8_t* data,
                    std::size_t length) {
  for (std::size_t i = 0; i + 8 <= length; i += 8) {
    // The ciphertext is saved before decrypting because the output overwrites it in place, and the
    // next block needs it as its vector.
    const std::uint32_t cl = LoadBE32(data + i);
    const std::uint32_t cr = LoadBE32(data + i + 4);
    std::uint32_t l = cl;
    std::uint32_t r = cr;
    kBlock(c, &l, &r);
    StoreBE32(data + i, l ^ vl);
    StoreBE32(data + i + 4, r ^ vr);
    vl = cl;
    vr = cr;
  }
}

}  // namespace

void BF_SetKey(BlowfishContext* context, const std::uint8_t* key, std::size_t length) {
  const std::uint32_t n = context->rounds;
  if (n == 16) {
    std::memcpy(context->P, kBlowfishInitialP, sizeof context->P);
    if (length > 72) length = 72;
  } else if (n == 4) {
    std::memcpy(context->P, kBlowfishInitialP, 4 * sizeof(std::uint32_t));
    context->P[4] = kBlowfishInitialP[16];
    context->P[5] = kBlowfishInitialP[17];
    // Unused with 4 rounds; zeroed so that equal keys give equal contexts.
    std::memset(context->P + 6, 0, 12 * sizeof(std::uint32_t));
    if (length > 8) length = 8;
  }
  std::memcpy(context->S, kBlowfishInitialS, sizeof context->S);

  // A count above 16 would index past P; such a context is keyed as if it had 16.
  const std::uint32_t used = (n > 16 ? 16 : n) + 2;
  // Key bytes repeat in a cycle, so an 8-byte key fills the 24 bytes of a 4-round context's six P
  // words, with each byte used three times. An empty key skips the mixing.
  if (length > 0) {
    std::size_t k = 0;
    for (std::uint32_t i = 0; i < used; ++i) {
      std::uint32_t word = 0;
      for (int b = 0; b < 4; ++b) {
        word = word << 8 | key[k];
        if (++k == length) k = 0;
      }
      context->P[i] ^= word;
    }
  }

  // l and r carry over from one call to the next across both loops. Each encryption starts from
  // the previous output and already uses the P entries replaced before it.
  std::uint32_t l = 0, r = 0;
  for (std::uint32_t i = 0; i < used; i += 2) {
    BF_EncryptBlock(context, &l, &r);
    context->P[i] = l;
    context->P[i + 1] = r;
  }
  std::uint32_t* s = &context->S[0][0];
  // The 1024 words of S are filled through a flat pointer, two per encryption, 512 encryptions in
  // all.
  for (int j = 0; j < 1024; j += 2) {
    BF_EncryptBlock(context, &l, &r);
    s[j] = l;
    s[j + 1] = r;
  }
}

void BF_EncryptBlock(const BlowfishContext* context, std::uint32_t* left, std::uint32_t* right) {
  if (context->rounds == 16) {
    Encrypt<16>(context, left, right);
  } else if (context->rounds == 4) {
    Encrypt<4>(context, left, right);
  } else {
    EncryptAny(context, left, right);
  }
}

void BF_DecryptBlock(const BlowfishContext* context, std::uint32_t* left, std::uint32_t* right) {
  if (context->rounds == 16) {
    Decrypt<16>(context, left, right);
  } else if (context->rounds == 4) {
    Decrypt<4>(context, left, right);
  } else {
    DecryptAny(context, left, right);
  }
}

void BF_EncryptChainedBE(const BlowfishContext* context, std::uint32_t vl, std::uint32_t vr, std::uint8_t* data,
                         std::size_t length) {
  if (context->rounds == 4) {
    EncryptChained<Encrypt<4>>(context, vl, vr, data, length);
  } else if (context->rounds == 16) {
    EncryptChained<Encrypt<16>>(context, vl, vr, data, length);
  } else {
    EncryptChained<EncryptAny>(context, vl, vr, data, length);
  }
}

void BF_DecryptChainedBE(const BlowfishContext* context, std::uint32_t vl, std::uint32_t vr, std::uint8_t* data,
                         std::size_t length) {
  if (context->rounds == 4) {
    DecryptChained<Decrypt<4>>(context, vl, vr, data, length);
  } else if (context->rounds == 16) {
    DecryptChained<Decrypt<16>>(context, vl, vr, data, length);
  } else {
    DecryptChained<DecryptAny>(context, vl, vr, data, length);
  }
}

void BF_EncryptLogin(const BlowfishContext* context, std::uint8_t* data, std::size_t length) {
  // ECB: each 8-byte block is enciphered on its own, with no vector; its halves are read as
  // little-endian words.
  for (std::size_t i = 0; i + 8 <= length; i += 8) {
    std::uint32_t l = ms::LoadLE32(data + i);
    std::uint32_t r = ms::LoadLE32(data + i + 4);
    BF_EncryptBlock(context, &l, &r);
    ms::StoreLE32(data + i, l);
    ms::StoreLE32(data + i + 4, r);
  }
}

void BF_DecryptLogin(const BlowfishContext* context, std::uint8_t* data, std::size_t length) {
  for (std::size_t i = 0; i + 8 <= length; i += 8) {
    std::uint32_t l = ms::LoadLE32(data + i);
    std::uint32_t r = ms::LoadLE32(data + i + 4);
    BF_DecryptBlock(context, &l, &r);
    ms::StoreLE32(data + i, l);
    ms::StoreLE32(data + i + 4, r);
  }
}

}  // namespace ms
