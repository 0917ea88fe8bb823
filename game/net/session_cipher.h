// The session cipher of one game connection: 4-round Blowfish in CBC mode with
// big-endian halves; every call starts again from the initial vector, so frames
// are enciphered and deciphered independently of one another.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/blowfish.h"

struct sessionCipher_t {
  ms::BlowfishContext key;  // rounds = 4
  std::uint8_t digest[16];  // MD5 of the shared-secret field; bytes 0-7 are the IV
};

// Keyed with the 64-byte shared-secret field (only its first 8 bytes shape the
// 4-round key); the digest is MD5 over all 64 bytes.
sessionCipher_t DeriveSessionCipher(const std::uint8_t (&sharedSecret)[64]);
// length/8 whole blocks in place; a tail shorter than a block is left as is.
void EncipherPayload(const sessionCipher_t* cipher, std::uint8_t* bytes, std::size_t length);
void DecipherPayload(const sessionCipher_t* cipher, std::uint8_t* bytes, std::size_t length);
