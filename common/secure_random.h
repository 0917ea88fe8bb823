// Random bytes for secrets (the private exponents of the key exchange), drawn
// from the operating system's cryptographic random device. Never a seeded
// pseudo-random generator. Safe to call from any thread.
#pragma once

#include <cstddef>

namespace ms {

// Fills `length` bytes. False when the device fails; the bytes are then not
// to be used.
bool SecureRandomBytes(void* out, std::size_t length);

}  // namespace ms
