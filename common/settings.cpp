#include "common/settings.h"

#include <cstdlib>

#include "platform/socket.h"

namespace ms {
namespace {

// The variable's value, or the current one when it is not set (or empty).
std::string FromEnv(const char* name, const std::string& current) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] != '\0' ? std::string(v) : current;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool PrintableAscii(const std::string& s) {
  for (char c : s) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

std::string Hex(const std::uint8_t* bytes, std::size_t n) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 15]);
  }
  return out;
}

// A port: 1-65535 in decimal digits.
bool ParsePort(const std::string& text, std::uint16_t* out) {
  if (text.empty() || text.size() > 5) return false;
  std::uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (v == 0 || v > 65535) return false;
  *out = static_cast<std::uint16_t>(v);
  return true;
}

bool LoadPort(const char* name, std::uint16_t* port, std::string* bad) {
  const char* v = std::getenv(name);
  if (v == nullptr || v[0] == '\0') return true;
  if (ParsePort(v, port)) return true;
  *bad = name;
  return false;
}

}  // namespace

bool ParseHex(const std::string& text, std::uint8_t* out, std::size_t bytes) {
  if (text.size() != bytes * 2) return false;
  for (std::size_t i = 0; i < bytes; ++i) {
    int hi = HexDigit(text[2 * i]);
    int lo = HexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return true;
}

Settings DefaultSettings() {
  Settings d;
  d.accountUser = kDefaultAccountUser;
  d.accountPassword = kDefaultAccountPassword;
  d.loginKey = kDefaultLoginKey;
  ParseHex(kDefaultCredentialsKey, d.credentialsKey, 8);
  ParseHex(kDefaultDhPrime, d.dhPrime, 64);
  d.gameAddress = kDefaultGameAddress;
  d.database = kDefaultDatabase;
  return d;
}

bool LoadSettings(Settings* io, std::string* bad) {
  Settings s = *io;
  s.accountUser = FromEnv("MARROWSPINDLE_ACCOUNT_USER", s.accountUser);
  if (s.accountUser.empty() || s.accountUser.size() > 14 || !PrintableAscii(s.accountUser)) {
    *bad = "MARROWSPINDLE_ACCOUNT_USER";
    return false;
  }
  s.accountPassword = FromEnv("MARROWSPINDLE_ACCOUNT_PASSWORD", s.accountPassword);
  if (s.accountPassword.empty() || s.accountPassword.size() > 16 || !PrintableAscii(s.accountPassword)) {
    *bad = "MARROWSPINDLE_ACCOUNT_PASSWORD";
    return false;
  }
  s.loginKey = FromEnv("MARROWSPINDLE_LOGIN_KEY", s.loginKey);
  if (s.loginKey.size() != 20 || !PrintableAscii(s.loginKey)) {
    *bad = "MARROWSPINDLE_LOGIN_KEY";
    return false;
  }
  if (!ParseHex(FromEnv("MARROWSPINDLE_CREDENTIALS_KEY", Hex(s.credentialsKey, 8)), s.credentialsKey, 8)) {
    *bad = "MARROWSPINDLE_CREDENTIALS_KEY";
    return false;
  }
  if (!ParseHex(FromEnv("MARROWSPINDLE_DH_PRIME", Hex(s.dhPrime, 64)), s.dhPrime, 64) || s.dhPrime[0] == 0 ||
      (s.dhPrime[63] & 1) == 0) {
    *bad = "MARROWSPINDLE_DH_PRIME";
    return false;
  }
  s.gameAddress = FromEnv("MARROWSPINDLE_GAME_ADDRESS", s.gameAddress);
  std::uint32_t ignored = 0;
  if (!platform::ParseIPv4(s.gameAddress.c_str(), &ignored)) {
    *bad = "MARROWSPINDLE_GAME_ADDRESS";
    return false;
  }
  s.database = FromEnv("MARROWSPINDLE_DATABASE", s.database);
  if (s.database.empty()) {
    *bad = "MARROWSPINDLE_DATABASE";
    return false;
  }
  if (!LoadPort("MARROWSPINDLE_LOGIN_PORT", &s.loginPort, bad) ||
      !LoadPort("MARROWSPINDLE_QUEUE_PORT", &s.queuePort, bad) ||
      !LoadPort("MARROWSPINDLE_GAME_PORT", &s.gamePort, bad)) {
    return false;
  }
  *io = s;
  return true;
}

}  // namespace ms
