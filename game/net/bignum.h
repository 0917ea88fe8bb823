// Unsigned integers of the key exchange: 2048 bits held as 256 bytes, least
// significant first, and the modular exponentiation that derives the public
// values and the shared secret. Plain values; nothing allocates.
#pragma once

#include <cstddef>
#include <cstdint>

struct bigNum2048_t {
  std::uint8_t bytes[256];  // least significant byte first
};

// Zeroes *out, then takes min(length, 256) bytes, the first as the most
// significant. False when length was above 256 (the first 256 bytes are kept).
bool LoadBigEndian(const std::uint8_t* bytes, std::size_t length, bigNum2048_t* out);

// Zeroes the field, then writes the number's significant bytes from the most
// significant non-zero one down, starting at field[0]: a number with fewer
// significant bytes than the field stands left-aligned with zeros behind it
// (zero writes nothing). At most fieldLength bytes are written; false when the
// number did not fit.
bool StoreBigEndian(const bigNum2048_t& number, std::uint8_t* field, std::size_t fieldLength);

// A fresh private exponent x for the group of `prime`, 1 < x < prime - 1, of at
// most 256 bits, from the cryptographic random source. False when the random
// device fails or the prime is too small to hold such an x.
bool DrawPrivateExponent(const bigNum2048_t& prime, bigNum2048_t* x);

namespace mz::cipher {

// base^exponent mod modulus. A zero exponent gives 1 mod modulus; a zero
// modulus gives 0. Odd moduli (every group prime) take the fast path; even
// ones are served by plain long division, far slower. Safe on any thread.
bigNum2048_t DH_DeriveKey(const bigNum2048_t& base, const bigNum2048_t& exponent,
                          const bigNum2048_t& modulus);

}  // namespace mz::cipher
