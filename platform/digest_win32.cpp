/*
 * Opens a SHA-256 provider for each call, feeds the data in pieces, and finishes into `out`. Once
 * the provider is open, the hash and the provider are freed on every path.
 */
#include "platform/digest.h"

#include <windows.h>
#include <bcrypt.h>

namespace platform {

bool Sha256(const void* data, std::size_t length, std::uint8_t (&out)[kSha256Size]) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return false;
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // BCryptHashData takes at most a ULONG at a time.
  while (ok && length > 0) {
    // Pieces of at most 0x40000000 bytes, so a 3 GiB input is hashed in three calls.
    const ULONG piece = length > 0x40000000u ? 0x40000000u : static_cast<ULONG>(length);
    ok = BCRYPT_SUCCESS(BCryptHashData(hash, const_cast<PUCHAR>(bytes), piece, 0));
    bytes += piece;
    length -= piece;
  }
  // A failure while creating or feeding the hash skips the finish, and the function returns false.
  ok = ok && BCRYPT_SUCCESS(BCryptFinishHash(hash, out, static_cast<ULONG>(kSha256Size), 0));
  if (hash != nullptr) BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  return ok;
}

}  // namespace platform
