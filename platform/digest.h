// Message digests from the system's cryptography: OpenSSL's libcrypto on
// POSIX, the CNG primitives (bcrypt) on Windows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

inline constexpr std::size_t kSha256Size = 32;

// SHA-256 of `length` bytes. False when the system could not compute it.
bool Sha256(const void* data, std::size_t length, std::uint8_t (&out)[kSha256Size]);

}  // namespace platform
