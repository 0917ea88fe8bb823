// DES (FIPS 46-3), ECB, standard big-endian block bytes. The login server only
// deciphers; enciphering exists for the client side of tests and tools.
#pragma once

#include <cstdint>

namespace ms {

// The 16 round subkeys, two words per round, in the order the direction uses.
struct DesKeySchedule {
  std::uint32_t k[32];
};

// Schedule for decryption (the encryption order reversed).
DesKeySchedule DES_SetKey(const std::uint8_t (&key)[8]);
// Schedule for encryption.
DesKeySchedule DES_SetEncryptKey(const std::uint8_t (&key)[8]);
// in and out may be the same bytes.
void DES_DecryptBlock(const DesKeySchedule* schedule, const std::uint8_t* in, std::uint8_t* out);
void DES_EncryptBlock(const DesKeySchedule* schedule, const std::uint8_t* in, std::uint8_t* out);

}  // namespace ms
