/*
 * Computes the MD5 digest of a byte buffer in a single call. Md5 feeds each full 64-byte block of
 * the input to Transform, then builds one or two padded tail blocks in a local buffer and feeds
 * those too. Finally it writes the four state words out as the digest. Transform mixes one block
 * into the four-word state in 64 steps, four rounds of 16, each round with its own bit function,
 * word order and row of shifts.
 */
#include "common/md5.h"

#include "common/byte_order.h"

#include <cstring>

namespace ms {
namespace {

// T[i] = floor(2^32 * |sin(i + 1)|).
constexpr std::uint32_t kT[64] = {
    0xD76AA478, 0xE8C7B756, 0x242070DB, 0xC1BDCEEE, 0xF57C0FAF, 0x4787C62A, 0xA8304613, 0xFD469501,
    0x698098D8, 0x8B44F7AF, 0xFFFF5BB1, 0x895CD7BE, 0x6B901122, 0xFD987193, 0xA679438E, 0x49B40821,
    0xF61E2562, 0xC040B340, 0x265E5A51, 0xE9B6C7AA, 0xD62F105D, 0x02441453, 0xD8A1E681, 0xE7D3FBC8,
    0x21E1CDE6, 0xC33707D6, 0xF4D50D87, 0x455A14ED, 0xA9E3E905, 0xFCEFA3F8, 0x676F02D9, 0x8D2A4C8A,
    0xFFFA3942, 0x8771F681, 0x6D9D6122, 0xFDE5380C, 0xA4BEEA44, 0x4BDECFA9, 0xF6BB4B60, 0xBEBFBC70,
    0x289B7EC6, 0xEAA127FA, 0xD4EF3085, 0x04881D05, 0xD9D4D039, 0xE6DB99E5, 0x1FA27CF8, 0xC4AC5665,
    0xF4292244, 0x432AFF97, 0xAB9423A7, 0xFC93A039, 0x655B59C3, 0x8F0CCC92, 0xFFEFF47D, 0x85845DD1,
    0x6FA87E4F, 0xFE2CE6E0, 0xA3014314, 0x4E0811A1, 0xF7537E82, 0xBD3AF235, 0x2AD7D2BB, 0xEB86D391};

constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// Here s is always from 4 to 23, so neither shift reaches 32.
inline std::uint32_t Rotl(std::uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

void Transform(std::uint32_t state[4], const std::uint8_t* block) {
  std::uint32_t x[16];
  for (int i = 0; i < 16; ++i) {
    x[i] = ms::LoadLE32(block + 4 * i);
  }
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
#pragma GCC unroll 64
  // Each step computes a new b from a, f, the step's constant and one message word, then rotates
  // the registers: a takes d, d takes c and c takes b.
  for (int i = 0; i < 64; ++i) {
    std::uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (b & d) | (c & ~d);
      // The word index walks the block in a new order each round: i = 16 gives (81 & 15) = 1, and
      // i = 17 gives (86 & 15) = 6.
      g = (5 * i + 1) & 15;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) & 15;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) & 15;
    }
    const std::uint32_t next = b + Rotl(a + f + kT[i] + x[g], kShift[i / 16][i & 3]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  // Adding to the incoming state, rather than replacing it, chains each block onto the ones
  // before.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void Md5(const std::uint8_t* data, std::size_t length, std::uint8_t (&digest)[16]) {
  std::uint32_t state[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
  std::size_t done = 0;
  // done never exceeds length, so length - done cannot wrap.
  for (; length - done >= 64; done += 64) Transform(state, data + done);

  // The tail, the 0x80 marker, zeros, and the bit length as a little-endian u64
  // fill one block, or two when fewer than 9 bytes are left in the first.
  std::uint8_t tail[128] = {};
  const std::size_t rest = length - done;
  if (rest > 0) std::memcpy(tail, data + done, rest);
  tail[rest] = 0x80;
  // With rest 55 the marker sits at 55 and the length at 56..63, which is one block. With rest 56
  // only 7 bytes follow the marker, so the length goes to 120..127, which is two blocks.
  const std::size_t blocks = rest < 56 ? 1 : 2;
  const std::uint64_t bits = static_cast<std::uint64_t>(length) * 8;
  for (int i = 0; i < 8; ++i) tail[64 * blocks - 8 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
  for (std::size_t b = 0; b < blocks; ++b) Transform(state, tail + 64 * b);

  // Each state word is written low byte first, state[0] leading.
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<std::uint8_t>(state[i] >> (8 * j));
  }
}

}  // namespace ms
