#include "game/net/bignum.h"

#include <cstring>

#include "common/secure_random.h"

namespace {

constexpr int kLimbs = 32;  // 64-bit limbs of a bigNum2048_t

// ---- Limb helpers ---------------------------------------------------------

void ToLimbs(const bigNum2048_t& n, std::uint64_t* limbs) {
  for (int i = 0; i < kLimbs; ++i) {
    std::uint64_t v = 0;
    for (int b = 7; b >= 0; --b) v = v << 8 | n.bytes[8 * i + b];
    limbs[i] = v;
  }
}

bigNum2048_t FromLimbs(const std::uint64_t* limbs, int count) {
  bigNum2048_t n{};
  for (int i = 0; i < count && i < kLimbs; ++i) {
    for (int b = 0; b < 8; ++b) n.bytes[8 * i + b] = static_cast<std::uint8_t>(limbs[i] >> (8 * b));
  }
  return n;
}

int SignificantLimbs(const std::uint64_t* limbs, int count) {
  while (count > 0 && limbs[count - 1] == 0) --count;
  return count;
}

int SignificantBytes(const bigNum2048_t& n) {
  int count = 256;
  while (count > 0 && n.bytes[count - 1] == 0) --count;
  return count;
}

// lo:hi = a * b + c + d; cannot overflow 128 bits.
inline std::uint64_t MulAdd(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d,
                            std::uint64_t* hi) {
#if defined(__SIZEOF_INT128__)
  const unsigned __int128 t = static_cast<unsigned __int128>(a) * b + c + d;
  *hi = static_cast<std::uint64_t>(t >> 64);
  return static_cast<std::uint64_t>(t);
#else
  // Targets without a 128-bit type (32-bit builds): four 32 x 32 products.
  const std::uint64_t a0 = a & 0xFFFFFFFF, a1 = a >> 32, b0 = b & 0xFFFFFFFF, b1 = b >> 32;
  const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  const std::uint64_t middle = (p00 >> 32) + (p01 & 0xFFFFFFFF) + (p10 & 0xFFFFFFFF);
  std::uint64_t lo = (middle << 32) | (p00 & 0xFFFFFFFF);
  std::uint64_t h = p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32);
  lo += c;
  h += lo < c;
  lo += d;
  h += lo < d;
  *hi = h;
  return lo;
#endif
}

// ---- Long division over 32-bit digits (Knuth, algorithm D) -----------------
// Used to reduce the base, to find R^2 mod m, and for even moduli. `u` has
// `un` digits, `v` has `vn` significant digits (vn >= 1, top digit non-zero);
// the remainder's vn digits go to `r`.

constexpr int kMaxDigits = 2 * (2 * kLimbs + 1);  // R^2 for 32 limbs has 65 limbs

void RemainderDigits(const std::uint32_t* u, int un, const std::uint32_t* v, int vn, std::uint32_t* r) {
  if (un < vn) {
    for (int i = 0; i < vn; ++i) r[i] = i < un ? u[i] : 0;
    return;
  }
  if (vn == 1) {
    std::uint64_t rem = 0;
    for (int i = un - 1; i >= 0; --i) rem = ((rem << 32) | u[i]) % v[0];
    r[0] = static_cast<std::uint32_t>(rem);
    return;
  }
  // Normalise so the divisor's top digit has its top bit set.
  int s = 0;
  while ((v[vn - 1] << s & 0x80000000u) == 0) ++s;
  std::uint32_t vv[kMaxDigits];
  std::uint32_t uu[kMaxDigits + 1];
  for (int i = vn - 1; i > 0; --i) {
    vv[i] = s ? (v[i] << s | v[i - 1] >> (32 - s)) : v[i];
  }
  vv[0] = v[0] << s;
  uu[un] = s ? u[un - 1] >> (32 - s) : 0;
  for (int i = un - 1; i > 0; --i) {
    uu[i] = s ? (u[i] << s | u[i - 1] >> (32 - s)) : u[i];
  }
  uu[0] = u[0] << s;

  constexpr std::uint64_t kBase = 1ull << 32;
  for (int j = un - vn; j >= 0; --j) {
    const std::uint64_t top = (std::uint64_t{uu[j + vn]} << 32) | uu[j + vn - 1];
    std::uint64_t qhat = top / vv[vn - 1];
    std::uint64_t rhat = top % vv[vn - 1];
    while (qhat >= kBase || qhat * vv[vn - 2] > ((rhat << 32) | uu[j + vn - 2])) {
      --qhat;
      rhat += vv[vn - 1];
      if (rhat >= kBase) break;
    }
    // Multiply and subtract.
    std::int64_t borrow = 0;
    std::uint64_t carry = 0;
    for (int i = 0; i < vn; ++i) {
      const std::uint64_t p = qhat * vv[i] + carry;
      carry = p >> 32;
      const std::int64_t t = static_cast<std::int64_t>(uu[i + j]) - borrow - static_cast<std::int64_t>(p & 0xFFFFFFFF);
      uu[i + j] = static_cast<std::uint32_t>(t);
      borrow = t < 0 ? 1 : 0;
    }
    const std::int64_t t = static_cast<std::int64_t>(uu[j + vn]) - borrow - static_cast<std::int64_t>(carry);
    uu[j + vn] = static_cast<std::uint32_t>(t);
    if (t < 0) {
      // qhat was one too large: add the divisor back.
      std::uint64_t c = 0;
      for (int i = 0; i < vn; ++i) {
        const std::uint64_t sum = std::uint64_t{uu[i + j]} + vv[i] + c;
        uu[i + j] = static_cast<std::uint32_t>(sum);
        c = sum >> 32;
      }
      uu[j + vn] += static_cast<std::uint32_t>(c);
    }
  }
  for (int i = 0; i < vn; ++i) {
    r[i] = s ? (uu[i] >> s | uu[i + 1] << (32 - s)) : uu[i];
  }
}

void LimbsToDigits(const std::uint64_t* limbs, int count, std::uint32_t* digits) {
  for (int i = 0; i < count; ++i) {
    digits[2 * i] = static_cast<std::uint32_t>(limbs[i]);
    digits[2 * i + 1] = static_cast<std::uint32_t>(limbs[i] >> 32);
  }
}

int SignificantDigits(const std::uint32_t* digits, int count) {
  while (count > 0 && digits[count - 1] == 0) --count;
  return count;
}

// out (mLimbs limbs) = a (aLimbs limbs) mod m (mLimbs significant limbs).
void Reduce(const std::uint64_t* a, int aLimbs, const std::uint64_t* m, int mLimbs, std::uint64_t* out) {
  std::uint32_t u[kMaxDigits] = {}, v[kMaxDigits] = {}, r[kMaxDigits] = {};
  LimbsToDigits(a, aLimbs, u);
  LimbsToDigits(m, mLimbs, v);
  const int un = SignificantDigits(u, 2 * aLimbs);
  const int vn = SignificantDigits(v, 2 * mLimbs);
  RemainderDigits(u, un, v, vn, r);
  for (int i = 0; i < mLimbs; ++i) {
    const std::uint64_t lo = 2 * i < vn ? r[2 * i] : 0;
    const std::uint64_t hi = 2 * i + 1 < vn ? r[2 * i + 1] : 0;
    out[i] = hi << 32 | lo;
  }
}

// ---- Montgomery arithmetic with N 64-bit limbs -----------------------------

template <int N>
struct montgomery_t {
  std::uint64_t m[N];
  std::uint64_t mInv;  // -m^-1 mod 2^64
  std::uint64_t rr[N]; // R^2 mod m, R = 2^(64N)
  std::uint64_t one[N]; // R mod m: 1 in Montgomery form
};

// out = a * b / R mod m; a, b < m. out may alias a or b.
template <int N>
void MontMul(const montgomery_t<N>& ctx, const std::uint64_t* a, const std::uint64_t* b, std::uint64_t* out) {
  std::uint64_t t[N + 2] = {};
#pragma GCC unroll 8
  for (int i = 0; i < N; ++i) {
    std::uint64_t carry = 0;
    const std::uint64_t bi = b[i];
#pragma GCC unroll 32
    for (int j = 0; j < N; ++j) t[j] = MulAdd(a[j], bi, t[j], carry, &carry);
    std::uint64_t sum = t[N] + carry;
    t[N + 1] = sum < carry;
    t[N] = sum;

    const std::uint64_t q = t[0] * ctx.mInv;
    MulAdd(q, ctx.m[0], t[0], 0, &carry);
#pragma GCC unroll 32
    for (int j = 1; j < N; ++j) t[j - 1] = MulAdd(q, ctx.m[j], t[j], carry, &carry);
    sum = t[N] + carry;
    t[N - 1] = sum;
    t[N] = t[N + 1] + (sum < carry);
  }
  // t < 2m: subtract m once when t >= m.
  std::uint64_t diff[N];
  std::uint64_t borrow = 0;
  for (int j = 0; j < N; ++j) {
    const std::uint64_t x = t[j] - ctx.m[j];
    const std::uint64_t b1 = t[j] < ctx.m[j];
    diff[j] = x - borrow;
    borrow = b1 | (x < borrow);
  }
  const bool keepT = t[N] == 0 && borrow;
  for (int j = 0; j < N; ++j) out[j] = keepT ? t[j] : diff[j];
}

// out = a * a / R mod m; a < m. Squares with the cross products computed once
// (about half the multiplications of MontMul), then reduces. out may alias a.
template <int N>
void MontSqr(const montgomery_t<N>& ctx, const std::uint64_t* a, std::uint64_t* out) {
  std::uint64_t t[2 * N] = {};
#pragma GCC unroll 8
  for (int i = 0; i < N - 1; ++i) {
    std::uint64_t carry = 0;
#pragma GCC unroll 32
    for (int j = i + 1; j < N; ++j) t[i + j] = MulAdd(a[i], a[j], t[i + j], carry, &carry);
    t[i + N] = carry;
  }
  // Double the cross products, then add the squares on the diagonal.
  std::uint64_t shifted = 0;
#pragma GCC unroll 16
  for (int i = 0; i < 2 * N; ++i) {
    const std::uint64_t next = t[i] >> 63;
    t[i] = t[i] << 1 | shifted;
    shifted = next;
  }
  std::uint64_t carry = 0;
#pragma GCC unroll 8
  for (int i = 0; i < N; ++i) {
    std::uint64_t hi;
    const std::uint64_t lo = MulAdd(a[i], a[i], t[2 * i], carry, &hi);
    t[2 * i] = lo;
    const std::uint64_t sum = t[2 * i + 1] + hi;
    carry = sum < hi;
    t[2 * i + 1] = sum;
  }

  // Montgomery reduction of the 2N-limb square.
  std::uint64_t top = 0;
#pragma GCC unroll 8
  for (int i = 0; i < N; ++i) {
    const std::uint64_t q = t[i] * ctx.mInv;
    std::uint64_t c = 0;
#pragma GCC unroll 32
    for (int j = 0; j < N; ++j) t[i + j] = MulAdd(q, ctx.m[j], t[i + j], c, &c);
    std::uint64_t sum = t[i + N] + c;
    std::uint64_t overflow = sum < c;
    sum += top;
    overflow += sum < top;
    t[i + N] = sum;
    top = overflow;
  }
  std::uint64_t diff[N];
  std::uint64_t borrow = 0;
  for (int j = 0; j < N; ++j) {
    const std::uint64_t x = t[N + j] - ctx.m[j];
    const std::uint64_t b1 = t[N + j] < ctx.m[j];
    diff[j] = x - borrow;
    borrow = b1 | (x < borrow);
  }
  const bool keepT = top == 0 && borrow;
  for (int j = 0; j < N; ++j) out[j] = keepT ? t[N + j] : diff[j];
}

bool Bit(const std::uint64_t* e, int i) { return (e[i >> 6] >> (i & 63)) & 1; }

int WindowBits(int exponentBits) {
  if (exponentBits > 671) return 6;
  if (exponentBits > 239) return 5;
  if (exponentBits > 79) return 4;
  if (exponentBits > 23) return 3;
  return 1;
}

// base^e mod m for odd m of at most N limbs; `topBit` is e's highest set bit.
template <int N>
bigNum2048_t PowOdd(const std::uint64_t* base, int baseLimbs, const std::uint64_t* e, int topBit,
                    const std::uint64_t* mod, int modLimbs) {
  montgomery_t<N> ctx{};
  for (int i = 0; i < modLimbs; ++i) ctx.m[i] = mod[i];

  // Newton's iteration for m^-1 mod 2^64; each step doubles the good bits.
  std::uint64_t inv = ctx.m[0];
  for (int i = 0; i < 6; ++i) inv *= 2 - ctx.m[0] * inv;
  ctx.mInv = 0 - inv;

  std::uint64_t wide[2 * N + 1] = {};
  wide[2 * N] = 1;  // R^2
  std::uint64_t reduced[kLimbs] = {};
  Reduce(wide, 2 * N + 1, mod, modLimbs, reduced);
  for (int i = 0; i < N; ++i) ctx.rr[i] = reduced[i];
  std::uint64_t unit[N] = {1};
  MontMul(ctx, unit, ctx.rr, ctx.one);

  std::uint64_t b[N] = {};
  Reduce(base, baseLimbs, mod, modLimbs, reduced);
  for (int i = 0; i < N; ++i) b[i] = reduced[i];
  MontMul(ctx, b, ctx.rr, b);

  // Odd powers b^1, b^3, ..., b^(2^w - 1) for a sliding window of w bits.
  const int w = WindowBits(topBit + 1);
  std::uint64_t table[32][N];
  std::memcpy(table[0], b, sizeof b);
  if (w > 1) {
    std::uint64_t square[N];
    MontSqr(ctx, b, square);
    for (int i = 1; i < (1 << (w - 1)); ++i) MontMul(ctx, table[i - 1], square, table[i]);
  }

  std::uint64_t acc[N];
  std::memcpy(acc, ctx.one, sizeof acc);
  bool started = false;
  int i = topBit;
  while (i >= 0) {
    if (!Bit(e, i)) {
      if (started) MontSqr(ctx, acc, acc);
      --i;
      continue;
    }
    // The longest window of at most w bits from i down that ends in a set bit.
    int low = i - w + 1 < 0 ? 0 : i - w + 1;
    while (!Bit(e, low)) ++low;
    int value = 0;
    for (int k = i; k >= low; --k) {
      value = value << 1 | static_cast<int>(Bit(e, k));
      if (started) MontSqr(ctx, acc, acc);
    }
    if (started) {
      MontMul(ctx, acc, table[value >> 1], acc);
    } else {
      std::memcpy(acc, table[value >> 1], sizeof acc);
      started = true;
    }
    i = low - 1;
  }

  std::uint64_t plain[kLimbs] = {};
  MontMul(ctx, acc, unit, plain);
  return FromLimbs(plain, N);
}

// Even moduli: square-and-multiply with full products and long division.
bigNum2048_t PowPlain(const std::uint64_t* base, int baseLimbs, const std::uint64_t* e, int topBit,
                      const std::uint64_t* mod, int modLimbs) {
  std::uint64_t b[kLimbs] = {}, acc[kLimbs] = {}, product[2 * kLimbs];
  Reduce(base, baseLimbs, mod, modLimbs, b);
  const std::uint64_t unit[1] = {1};
  Reduce(unit, 1, mod, modLimbs, acc);

  auto mulMod = [&](const std::uint64_t* x, const std::uint64_t* y, std::uint64_t* out) {
    std::memset(product, 0, sizeof product);
    for (int i = 0; i < modLimbs; ++i) {
      std::uint64_t carry = 0;
      for (int j = 0; j < modLimbs; ++j) {
        product[i + j] = MulAdd(x[i], y[j], product[i + j], carry, &carry);
      }
      product[i + modLimbs] = carry;
    }
    Reduce(product, 2 * modLimbs, mod, modLimbs, out);
  };
  for (int i = topBit; i >= 0; --i) {
    mulMod(acc, acc, acc);
    if (Bit(e, i)) mulMod(acc, b, acc);
  }
  return FromLimbs(acc, modLimbs);
}

}  // namespace

bool LoadBigEndian(const std::uint8_t* bytes, std::size_t length, bigNum2048_t* out) {
  std::memset(out->bytes, 0, sizeof out->bytes);
  const std::size_t take = length < 256 ? length : 256;
  for (std::size_t i = 0; i < take; ++i) out->bytes[take - 1 - i] = bytes[i];
  return length <= 256;
}

bool StoreBigEndian(const bigNum2048_t& number, std::uint8_t* field, std::size_t fieldLength) {
  if (fieldLength > 0) std::memset(field, 0, fieldLength);
  const std::size_t significant = static_cast<std::size_t>(SignificantBytes(number));
  for (std::size_t i = 0; i < significant && i < fieldLength; ++i) {
    field[i] = number.bytes[significant - 1 - i];
  }
  return significant <= fieldLength;
}

bool DrawPrivateExponent(const bigNum2048_t& prime, bigNum2048_t* x) {
  constexpr int kMaxBytes = 32;
  const int primeBytes = SignificantBytes(prime);
  const int width = primeBytes < kMaxBytes ? primeBytes : kMaxBytes;
  if (width == 0) return false;
  std::uint64_t p[kLimbs];
  ToLimbs(prime, p);
  // 1 < x < p - 1, that is 2 <= x and x + 2 <= p.
  std::uint64_t limit[kLimbs];
  std::uint64_t borrow = 2;
  for (int i = 0; i < kLimbs; ++i) {
    limit[i] = p[i] - borrow;
    borrow = p[i] < borrow ? 1 : 0;
  }
  if (borrow) return false;
  // A draw no wider than the prime's top byte keeps rejections rare.
  std::uint8_t topMask = 0xFF;
  if (width == primeBytes) {
    topMask = 0;
    for (std::uint8_t top = prime.bytes[primeBytes - 1]; top; top >>= 1) topMask = static_cast<std::uint8_t>(topMask << 1 | 1);
  }
  for (int attempt = 0; attempt < 128; ++attempt) {
    bigNum2048_t candidate{};
    if (!ms::SecureRandomBytes(candidate.bytes, static_cast<std::size_t>(width))) return false;
    candidate.bytes[width - 1] &= topMask;
    std::uint64_t c[kLimbs];
    ToLimbs(candidate, c);
    bool atLeastTwo = false;
    for (int i = kLimbs - 1; i >= 0; --i) {
      if (c[i] != 0) {
        atLeastTwo = i > 0 || c[0] >= 2;
        break;
      }
    }
    // candidate <= limit
    bool withinLimit = true;
    for (int i = kLimbs - 1; i >= 0; --i) {
      if (c[i] != limit[i]) {
        withinLimit = c[i] < limit[i];
        break;
      }
    }
    if (atLeastTwo && withinLimit) {
      *x = candidate;
      return true;
    }
  }
  return false;
}

namespace mz::cipher {

bigNum2048_t DH_DeriveKey(const bigNum2048_t& base, const bigNum2048_t& exponent,
                          const bigNum2048_t& modulus) {
  std::uint64_t b[kLimbs], e[kLimbs], m[kLimbs];
  ToLimbs(base, b);
  ToLimbs(exponent, e);
  ToLimbs(modulus, m);
  const int modLimbs = SignificantLimbs(m, kLimbs);
  if (modLimbs == 0) return bigNum2048_t{};
  const int baseLimbs = SignificantLimbs(b, kLimbs);

  const int eLimbs = SignificantLimbs(e, kLimbs);
  if (eLimbs == 0) {
    // x^0 = 1, reduced so that a modulus of 1 gives 0.
    const std::uint64_t unit[1] = {1};
    std::uint64_t r[kLimbs] = {};
    Reduce(unit, 1, m, modLimbs, r);
    return FromLimbs(r, modLimbs);
  }
  int topBit = 64 * eLimbs - 1;
  while (!Bit(e, topBit)) --topBit;

  const int usedBase = baseLimbs == 0 ? 1 : baseLimbs;
  if ((m[0] & 1) == 0) return PowPlain(b, usedBase, e, topBit, m, modLimbs);
  if (modLimbs <= 8) return PowOdd<8>(b, usedBase, e, topBit, m, modLimbs);
  if (modLimbs <= 16) return PowOdd<16>(b, usedBase, e, topBit, m, modLimbs);
  return PowOdd<32>(b, usedBase, e, topBit, m, modLimbs);
}

}  // namespace mz::cipher
