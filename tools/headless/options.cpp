/*
 * Turns the client's command-line words into an Options record, one word at a time. Only fields
 * whose switch is matched are written, so whatever the caller's Options already held stands for
 * the rest, and unmatched words are passed over. Slash switches carry their value after '=' and
 * are split off by a prefix test. Double-dash options take the following word as a number checked
 * against a range. A malformed value stops parsing at once with a reason, and the login switches
 * are checked only after every word has been read.
 */
#include "tools/headless/options.h"

#include <cstdlib>

#include "platform/socket.h"

namespace ms::headless {
namespace {

// Writes rest only on a match. A string shorter than the prefix compares unequal, so "/user"
// without '=' matches no switch, while "/user=" matches with an empty rest.
bool StartsWith(const std::string& s, const char* prefix, std::string* rest) {
  std::string p(prefix);
  if (s.compare(0, p.size(), p) != 0) return false;
  *rest = s.substr(p.size());
  return true;
}

// Accepts only a whole decimal number within lo..hi inclusive. strtol stops at the first
// non-digit, and a non-NUL end rejects trailing text such as "80x". A value beyond long's range
// comes back clamped and then fails every range used here.
bool ParseNumber(const std::string& text, long lo, long hi, long* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool ParseHost(const std::string& host, std::uint32_t* hostOrder) {
  if (host == "localhost") {
    *hostOrder = 0x7F000001;
    return true;
  }
  std::uint32_t network = 0;
  if (!platform::ParseIPv4(host.c_str(), &network)) return false;
  // The bytes are read in memory order, the first taken as most significant, so an address held as
  // {10,0,0,2} becomes 0x0A000002 whatever the machine's own byte order.
  const auto* b = reinterpret_cast<const std::uint8_t*>(&network);
  *hostOrder = static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
               static_cast<std::uint32_t>(b[2]) << 8 | b[3];
  return true;
}

}  // namespace

bool ParseOptions(const std::vector<std::string>& args, Options* out, std::string* reason) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string v;
    long n = 0;
    // Parses the word after the option and, on success, advances i past it so the loop does not
    // read the value as an option. A missing last word and a bad value give the same reason.
    auto next = [&](const char* name, long lo, long hi) {
      if (i + 1 >= args.size() || !ParseNumber(args[i + 1], lo, hi, &n)) {
        *reason = std::string("bad value for ") + name;
        return false;
      }
      ++i;
      return true;
    };
    if (StartsWith(a, "/AuthServer=", &v)) {
      std::size_t colon = v.rfind(':');
      if (colon == std::string::npos || !ParseHost(v.substr(0, colon), &out->authHost) ||
          !ParseNumber(v.substr(colon + 1), 1, 65535, &n)) {
        *reason = "bad /AuthServer= value";
        return false;
      }
      out->authPort = static_cast<std::uint16_t>(n);
      // Set only once host and port have both parsed.
      out->haveAuthServer = true;
    } else if (StartsWith(a, "/user=", &v)) {
      out->user = v;
    } else if (StartsWith(a, "/password=", &v)) {
      out->password = v;
    } else if (StartsWith(a, "/server=", &v)) {
      if (!ParseNumber(v, 1, 255, &n)) {
        *reason = "bad /server= value";
        return false;
      }
      out->serverId = static_cast<std::uint8_t>(n);
    } else if (a == "--clients") {
      if (!next("--clients", 1, 2000)) return false;
      out->clients = static_cast<int>(n);
      // Any load option turns on load mode, which spares the login switches from the final check.
      out->load = true;
    } else if (a == "--seconds") {
      if (!next("--seconds", 1, 600)) return false;
      out->seconds = static_cast<int>(n);
      out->load = true;
    } else if (a == "--maps") {
      if (!next("--maps", 1, 16)) return false;
      out->maps = static_cast<int>(n);
      out->load = true;
    } else if (a == "--paced") {
      out->paced = true;
      out->load = true;
    } else if (a == "--floor") {
      // --floor implies --paced and load mode, so it needs no --paced of its own.
      out->floor = true;
      out->paced = true;
      out->load = true;
    } else if (a == "--plain") {
      out->plain = true;
    } else if (a == "--threads") {
      if (!next("--threads", 1, 16)) return false;
      out->threads = static_cast<int>(n);
    } else if (a == "--spar") {
      out->spar = true;
    } else if (a == "--arms") {
      out->arms = true;
    } else if (a == "--stay") {
      out->stay = true;
    } else if (a == "--soak") {
      if (!next("--soak", 1, 3600)) return false;
      out->soakSeconds = static_cast<int>(n);
    } else if (a == "--game-port") {
      if (!next("--game-port", 1, 65535)) return false;
      out->gamePort = static_cast<std::uint16_t>(n);
    }
  }
  // Unless load or arms mode was asked for, a session needs the login server, a non-empty user and
  // a server id. A serverId of 0 means /server= was not given, since ParseNumber rejects 0 there.
  // The password is not required.
  if (!out->load && !out->arms && (!out->haveAuthServer || out->user.empty() || out->serverId == 0)) {
    *reason = "missing /AuthServer=, /user= or /server=";
    return false;
  }
  return true;
}

}  // namespace ms::headless
