/*
 * Forwards to the platform's random source; an empty request succeeds without it.
 */
#include "common/secure_random.h"

#include "platform/system.h"

namespace ms {

bool SecureRandomBytes(void* out, std::size_t length) {
  if (length == 0) return true;
  return platform::RandomBytes(out, length);
}

}  // namespace ms
