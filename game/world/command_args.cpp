/*
 * Reads numbers and words from the text after a command word, and gathers the world's players for
 * the command handlers. ScanInt and ScanAnyBase share one helper: strtoll parses, then the result
 * is clamped to the caller's bounds. ScanUnsigned clamps the same way at UINT32_MAX. Each reader
 * moves the caller's pointer only when it read something. WholeNumberIn is the strict form: the
 * whole word must be a decimal number inside the range.
 */
#include "game/world/command_args.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "common/log.h"
#include "game/world/map_channel.h"
#include "game/world/player.h"

namespace commands {
namespace {

bool ScanInteger(const char** p, int base, std::int64_t low, std::int64_t high, std::int64_t* out) {
  char* end = nullptr;
  // strtoll already stops at the long long bounds on overflow, and the clamp then brings the value
  // into [low, high]: "99999999999" read by ScanInt gives 2147483647.
  const long long value = std::strtoll(*p, &end, base);
  // No digits at all: *p stays where it was, so the caller can try another reading.
  if (end == *p) return false;
  *p = end;
  *out = std::clamp<std::int64_t>(value, low, high);
  return true;
}

}  // namespace

bool ScanInt(const char** p, std::int32_t* out) {
  std::int64_t v = 0;
  if (!ScanInteger(p, 10, INT32_MIN, INT32_MAX, &v)) return false;
  *out = static_cast<std::int32_t>(v);
  return true;
}

bool ScanAnyBase(const char** p, std::int32_t* out) {
  std::int64_t v = 0;
  if (!ScanInteger(p, 0, INT32_MIN, INT32_MAX, &v)) return false;
  *out = static_cast<std::int32_t>(v);
  return true;
}

bool ScanUnsigned(const char** p, std::uint32_t* out) {
  char* end = nullptr;
  // strtoull accepts a leading minus and negates: "-1" reads as the largest unsigned long long and
  // so ends as UINT32_MAX.
  const unsigned long long value = std::strtoull(*p, &end, 10);
  if (end == *p) return false;
  *p = end;
  *out = static_cast<std::uint32_t>(std::min<unsigned long long>(value, UINT32_MAX));
  return true;
}

std::int32_t WholeNumber(const char* text) {
  std::int32_t value = 0;
  // Text without a number gives 0, the same as "0".
  return ScanInt(&text, &value) ? value : 0;
}

std::vector<std::string> Words(const char* text) {
  std::vector<std::string> words;
  std::string word;
  for (const char* s = text;; ++s) {
    // Only spaces split; a tab stays inside its word, unlike ScanWordOf.
    if (*s == ' ' || *s == '\0') {
      if (!word.empty()) words.push_back(word);
      word.clear();
      if (*s == '\0') break;
    } else {
      word.push_back(*s);
    }
  }
  return words;
}

bool ScanWordOf(const char** p, std::string* out) {
  const char* s = *p;
  while (*s == ' ' || *s == '\t') ++s;
  const char* start = s;
  while (*s != '\0' && *s != ' ' && *s != '\t') ++s;
  if (s == start) return false;
  out->assign(start, s);
  *p = s;
  return true;
}

bool WholeNumberIn(const std::string& word, std::int64_t low, std::int64_t high, std::int64_t* out) {
  if (word.empty() || word.size() > 20) return false;
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(word.c_str(), &end, 10);
  // A trailing character such as "12x" leaves *end on 'x', and a value beyond long long sets
  // ERANGE; either refuses the word.
  if (*end != '\0' || errno == ERANGE || !(std::isdigit(static_cast<unsigned char>(word.back())))) return false;
  if (value < low || value > high) return false;
  *out = value;
  return true;
}

bool ScanFiniteFloat(const char* word, float* out) {
  char* end = nullptr;
  const float value = std::strtof(word, &end);
  // An overflowing value comes back infinite, so "1e99" is refused along with "inf" and "nan".
  if (end == word || !std::isfinite(value)) return false;
  *out = value;
  return true;
}

void Reply(const std::string& line) { ms::Log(ms::kInfo, " %s\r\n", line.c_str()); }

std::vector<mapChannelClient_t*> PlayersOf(mapChannelList_t* world) {
  std::vector<mapChannelClient_t*> players;
  for (std::int32_t c = 0; c < world->count; ++c) {
    for (const std::unique_ptr<mapChannelClient_t>& client : world->channels[c].clients) {
      // Clients without a player, leaving ones and bots are left out.
      if (client->player && !client->leaving && !IsBot(client.get())) players.push_back(client.get());
    }
  }
  return players;
}

// Needs the client's player and actor.
const char* NameOf(const mapChannelClient_t* client) { return client->player->actor->firstName; }

}  // namespace commands
