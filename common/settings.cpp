#include "common/settings.h"

#include <cstdlib>
#include <mutex>

#include "platform/socket.h"

namespace ms {
namespace {

std::string FromEnv(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string(fallback);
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

std::mutex& CurrentMutex() {
  static std::mutex m;
  return m;
}

Settings& Current() {
  static Settings s = [] {
    Settings d;
    // Defaults only: nothing read from the environment until the run sequence asks.
    d.accountUser = kDefaultAccountUser;
    d.accountPassword = kDefaultAccountPassword;
    d.loginKey = kDefaultLoginKey;
    ParseHex(kDefaultCredentialsKey, d.credentialsKey, 8);
    ParseHex(kDefaultDhPrime, d.dhPrime, 64);
    d.gameAddress = kDefaultGameAddress;
    d.database = kDefaultDatabase;
    return d;
  }();
  return s;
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

bool LoadSettings(Settings* out, std::string* bad) {
  Settings s;
  s.accountUser = FromEnv("MARROWSPINDLE_ACCOUNT_USER", kDefaultAccountUser);
  if (s.accountUser.empty() || s.accountUser.size() > 14 || !PrintableAscii(s.accountUser)) {
    *bad = "MARROWSPINDLE_ACCOUNT_USER";
    return false;
  }
  s.accountPassword = FromEnv("MARROWSPINDLE_ACCOUNT_PASSWORD", kDefaultAccountPassword);
  if (s.accountPassword.empty() || s.accountPassword.size() > 16 || !PrintableAscii(s.accountPassword)) {
    *bad = "MARROWSPINDLE_ACCOUNT_PASSWORD";
    return false;
  }
  s.loginKey = FromEnv("MARROWSPINDLE_LOGIN_KEY", kDefaultLoginKey);
  if (s.loginKey.size() != 20 || !PrintableAscii(s.loginKey)) {
    *bad = "MARROWSPINDLE_LOGIN_KEY";
    return false;
  }
  if (!ParseHex(FromEnv("MARROWSPINDLE_CREDENTIALS_KEY", kDefaultCredentialsKey), s.credentialsKey, 8)) {
    *bad = "MARROWSPINDLE_CREDENTIALS_KEY";
    return false;
  }
  if (!ParseHex(FromEnv("MARROWSPINDLE_DH_PRIME", kDefaultDhPrime), s.dhPrime, 64) || s.dhPrime[0] == 0 ||
      (s.dhPrime[63] & 1) == 0) {
    *bad = "MARROWSPINDLE_DH_PRIME";
    return false;
  }
  s.gameAddress = FromEnv("MARROWSPINDLE_GAME_ADDRESS", kDefaultGameAddress);
  std::uint32_t ignored = 0;
  if (!platform::ParseIPv4(s.gameAddress.c_str(), &ignored)) {
    *bad = "MARROWSPINDLE_GAME_ADDRESS";
    return false;
  }
  s.database = FromEnv("MARROWSPINDLE_DATABASE", kDefaultDatabase);
  if (s.database.empty()) {
    *bad = "MARROWSPINDLE_DATABASE";
    return false;
  }
  *out = s;
  return true;
}

const Settings& CurrentSettings() {
  std::lock_guard<std::mutex> guard(CurrentMutex());
  return Current();
}

void SetCurrentSettings(const Settings& settings) {
  std::lock_guard<std::mutex> guard(CurrentMutex());
  Current() = settings;
}

}  // namespace ms
