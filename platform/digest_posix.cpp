/*
 * Computes a one-shot EVP digest; success needs a return of 1 and exactly 32 bytes written.
 */
#include "platform/digest.h"

#include <openssl/evp.h>

namespace platform {

bool Sha256(const void* data, std::size_t length, std::uint8_t (&out)[kSha256Size]) {
  unsigned int size = 0;
  return EVP_Digest(data, length, out, &size, EVP_sha256(), nullptr) == 1 && size == kSha256Size;
}

}  // namespace platform
