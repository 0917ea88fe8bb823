// Who may use the host page: the page's own files are open to anyone who
// reaches the port; everything else needs the run's key in the X-Page-Key
// header (set by the page's script, which reads it from the link's
// fragment, so it never travels in a URL a server logs). Five wrong keys
// from one address within a minute refuse that address for a minute, as
// the login server does with passwords. A request that changes something
// must also come from the page's own origin. Safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/mutex.h"
#include "login/login_throttle.h"

namespace ms::page {

inline constexpr std::size_t kKeyBytes = 32;
inline constexpr const char* kKeyHeader = "X-Page-Key";

enum class gateVerdict_t { kPass, kNoKey, kRefused, kWrongOrigin };

struct pageGate_t {
  std::string key;  // 64 lowercase hexadecimal digits
  // The origins a changing request may come from ("http://127.0.0.1:8080").
  std::vector<std::string> origins;
  ms::Mutex mutex;
  mz::auth::LoginThrottle throttle MS_GUARDED_BY(mutex);
};

// A new key from the operating system's random device; false when it fails.
bool MakePageKey(pageGate_t* gate);
// The verdict on one request from `address` (IPv4, host order): `key` and
// `origin` are the headers' values (null when absent), `changes` whether
// the request changes something. A wrong or missing key counts towards the
// address's refusal.
gateVerdict_t CheckRequest(pageGate_t* gate, std::uint32_t address, const char* key, const char* origin,
                           bool changes, std::uint32_t nowMs);

}  // namespace ms::page
