/*
 * Holds the run's key and decides on each request: a throttle refusal first, then the key, then,
 * for changing requests only, the Origin header against the allowed list.
 */
#include "page/page_gate.h"

#include <cstring>

#include "common/secure_random.h"

namespace ms::page {
namespace {

// Compares in time that does not depend on where the texts differ.
bool SameKey(const std::string& want, const char* got) {
  // Only the length check returns early, so the time taken can show the length but not where a
  // character differs.
  const std::size_t length = std::strlen(got);
  if (length != want.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < length; ++i) diff |= static_cast<unsigned char>(want[i] ^ got[i]);
  return diff == 0;
}

}  // namespace

bool MakePageKey(pageGate_t* gate) {
  unsigned char bytes[kKeyBytes];
  if (!SecureRandomBytes(bytes, sizeof(bytes))) return false;
  static const char kDigits[] = "0123456789abcdef";
  // The key is replaced only after the random bytes arrived; each byte becomes two digits, high
  // nibble first, so 32 bytes make 64.
  gate->key.clear();
  for (unsigned char b : bytes) {
    gate->key.push_back(kDigits[b >> 4]);
    gate->key.push_back(kDigits[b & 15]);
  }
  return true;
}

gateVerdict_t CheckRequest(pageGate_t* gate, std::uint32_t address, const char* key, const char* origin,
                           bool changes, std::uint32_t nowMs) {
  {
    ms::MutexLock guard(&gate->mutex);
    if (gate->throttle.Refused(address, nowMs)) return gateVerdict_t::kRefused;
    if (key == nullptr || gate->key.empty() || !SameKey(gate->key, key)) {
      gate->throttle.Failed(address, nowMs);
      return gateVerdict_t::kNoKey;
    }
  }
  if (!changes) return gateVerdict_t::kPass;
  if (origin == nullptr) return gateVerdict_t::kWrongOrigin;
  for (const std::string& allowed : gate->origins) {
    if (allowed == origin) return gateVerdict_t::kPass;
  }
  return gateVerdict_t::kWrongOrigin;
}

}  // namespace ms::page
