// Password hashes for the accounts of friends: Argon2id in its encoded text
// form ($argon2id$v=19$m=...,t=...,p=1$salt$hash), salted per hash from the
// system's random device. The same text is written and read on every system.
// Safe to call from any thread; a hash takes tens of milliseconds by design.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ms {

// The cost of a new hash: passes over the memory and the memory in KiB.
// A stored hash carries its own cost, so raising these leaves old hashes
// readable.
inline constexpr std::uint32_t kPasswordHashPasses = 2;
inline constexpr std::uint32_t kPasswordHashMemoryKiB = 19456;
inline constexpr std::size_t kPasswordSaltBytes = 16;
inline constexpr std::size_t kPasswordHashBytes = 32;
// A stored hash longer than this is no hash of ours.
inline constexpr std::size_t kMaxEncodedPasswordHash = 256;

// False when the random device or the hash fails.
bool HashPassword(const std::string& password, std::string* encoded);
// True when `password` hashes to `encoded` (compared in constant time);
// false for a wrong password and for text that is no Argon2id hash.
bool VerifyPassword(const std::string& encoded, const std::string& password);
// Equal contents, in a time that depends on the lengths only.
bool SecretsEqual(const std::string& a, const std::string& b);

}  // namespace ms
