/*
 * Hashes passwords with Argon2id, one lane and a fresh random salt per hash, into the library's
 * encoded text, and checks a password against such text only after bounding the cost the text
 * claims. SecretsEqual compares two secrets without stopping at the first difference.
 */
#include "common/password_hash.h"

#include <argon2.h>

#include <vector>

#include "common/secure_random.h"

namespace ms {

bool HashPassword(const std::string& password, std::string* encoded) {
  std::uint8_t salt[kPasswordSaltBytes];
  if (!SecureRandomBytes(salt, sizeof(salt))) return false;
  // The encoded length depends on the cost, salt and hash sizes, so the buffer is sized from the
  // same arguments the hash then gets.
  const std::size_t length = argon2_encodedlen(kPasswordHashPasses, kPasswordHashMemoryKiB, 1, sizeof(salt),
                                               kPasswordHashBytes, Argon2_id);
  // Zero-filled with a spare byte, so the assign below reads it as a terminated string.
  std::vector<char> text(length + 1, '\0');
  const int rc = argon2id_hash_encoded(kPasswordHashPasses, kPasswordHashMemoryKiB, 1, password.data(),
                                       password.size(), salt, sizeof(salt), kPasswordHashBytes, text.data(),
                                       text.size());
  if (rc != ARGON2_OK) return false;
  encoded->assign(text.data());
  return true;
}

namespace {

// The number after `field` ("m=", "t=") in an encoded hash, when it is there
// and at most `limit`.
bool CostWithin(const std::string& encoded, const char* field, std::uint64_t limit) {
  const std::size_t at = encoded.find(field);
  if (at == std::string::npos) return false;
  std::uint64_t value = 0;
  // Starts two characters on, past the field name, and stops at the first non-digit; a value is
  // refused as soon as it passes the limit, before it can grow further.
  for (std::size_t i = at + 2; i < encoded.size() && encoded[i] >= '0' && encoded[i] <= '9'; ++i) {
    value = value * 10 + static_cast<std::uint64_t>(encoded[i] - '0');
    if (value > limit) return false;
  }
  return true;
}

}  // namespace

// Four times the current cost passes: m up to 77824 KiB, t up to 8.
bool VerifyPassword(const std::string& encoded, const std::string& password) {
  // The library reads the cost from the text: a forged cost must not make it
  // take gigabytes or minutes.
  if (encoded.empty() || encoded.size() > kMaxEncodedPasswordHash || encoded.rfind("$argon2id$", 0) != 0 ||
      !CostWithin(encoded, "m=", 4 * kPasswordHashMemoryKiB) || !CostWithin(encoded, "t=", 4 * kPasswordHashPasses)) {
    return false;
  }
  return argon2id_verify(encoded.c_str(), password.data(), password.size()) == ARGON2_OK;
}

bool SecretsEqual(const std::string& a, const std::string& b) {
  const std::size_t n = a.size() > b.size() ? a.size() : b.size();
  // A length difference counts by itself: "ab" against "ab" plus a zero byte pads to equal bytes,
  // but difference starts at 1, so the result is false.
  unsigned difference = a.size() == b.size() ? 0u : 1u;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    difference |= static_cast<unsigned>(x ^ y);
  }
  return difference == 0;
}

}  // namespace ms
