// Blowfish with a round count in its key state: 16 rounds (the published
// cipher) for the login protocol, 4 rounds for the game session cipher.
// Blocks are two u32 halves; how bytes map to halves is the protocol's choice.
// No allocation, no state between calls.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ms {

struct BlowfishContext {
  std::uint32_t P[18];
  std::uint32_t S[4][256];
  std::uint32_t rounds;  // 16 or 4; set before BF_SetKey
};

// Prepares P and S for context->rounds (16: key capped at 72 bytes; 4: at 8
// bytes, P starts as the standard P[0..3], P[16], P[17]).
void BF_SetKey(BlowfishContext* context, const std::uint8_t* key, std::size_t length);
void BF_EncryptBlock(const BlowfishContext* context, std::uint32_t* left, std::uint32_t* right);
void BF_DecryptBlock(const BlowfishContext* context, std::uint32_t* left, std::uint32_t* right);

// Chained (CBC) over the whole blocks of `data` in place, halves read and
// written as big-endian u32, starting from the vector (vl, vr); a tail shorter
// than a block is left. One call for a whole message keeps the rounds inline.
void BF_EncryptChainedBE(const BlowfishContext* context, std::uint32_t vl, std::uint32_t vr, std::uint8_t* data,
                         std::size_t length);
void BF_DecryptChainedBE(const BlowfishContext* context, std::uint32_t vl, std::uint32_t vr, std::uint8_t* data,
                         std::size_t length);

// The login protocol's mapping: each 8-byte block in place, ECB, halves read
// and written as little-endian u32. `length` is a multiple of 8 (a tail is left).
void BF_EncryptLogin(const BlowfishContext* context, std::uint8_t* data, std::size_t length);
void BF_DecryptLogin(const BlowfishContext* context, std::uint8_t* data, std::size_t length);

}  // namespace ms
