/*
 * Builds the default settings and reads each setting from the environment through a table that
 * pairs a variable and a settings-file key with a reader. Each reader checks one value's form and
 * writes it into a Settings only when it passes. LoadSettings applies the readers in table order
 * to a copy and writes the copy back only when every value and the game rules pass, so one bad
 * value leaves the settings as they were. RefusalReason adds a readable reason for the one field
 * whose refusals are worth explaining.
 */
#include "common/settings.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "common/socket_address.h"
#include "platform/socket.h"

namespace ms {
namespace {

// Either case of hex letter is taken; -1 marks a character that is no hex digit.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool PrintableAscii(const std::string& s) {
  for (char c : s) {
    // A byte of 0x80 or above falls outside the range whether char is signed (negative) or not, so
    // only plain ASCII passes.
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// A port: 1-65535 in decimal digits.
bool ParsePort(const std::string& text, std::uint16_t* out) {
  // At most five digits keep v within 99999 before the range check; "65536" and "0" are refused
  // there.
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

}  // namespace

// Bytes are written as they are parsed, so on a bad digit `out` may be partly filled; the Apply
// readers parse into a local array and copy only on success. For example "4D" gives hi 4, lo 13,
// the byte 0x4D.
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
  // Fields not set here keep the struct's own defaults, such as backupKeep 10 and pagePort 8080,
  // and the ports stay 0.
  Settings d;
  d.accountUser = kDefaultAccountUser;
  d.accountPassword = kDefaultAccountPassword;
  d.loginKey = kDefaultLoginKey;
  // The default texts are 16 and 128 digits, the lengths these byte counts need.
  ParseHex(kDefaultCredentialsKey, d.credentialsKey, 8);
  ParseHex(kDefaultDhPrime, d.dhPrime, 64);
  d.gameAddress = kDefaultGameAddress;
  d.database = kDefaultDatabase;
  return d;
}

namespace {

bool ApplyAccountUser(const std::string& v, Settings* s) {
  if (v.empty() || v.size() > 14 || !PrintableAscii(v)) return false;
  s->accountUser = v;
  return true;
}

bool ApplyAccountPassword(const std::string& v, Settings* s) {
  if (v.empty() || v.size() > 16 || !PrintableAscii(v)) return false;
  s->accountPassword = v;
  return true;
}

bool ApplyLoginKey(const std::string& v, Settings* s) {
  if (v.size() != 20 || !PrintableAscii(v)) return false;
  s->loginKey = v;
  return true;
}

bool ApplyCredentialsKey(const std::string& v, Settings* s) {
  std::uint8_t key[8];
  if (!ParseHex(v, key, sizeof(key))) return false;
  std::copy(std::begin(key), std::end(key), s->credentialsKey);
  return true;
}

bool ApplyDhPrime(const std::string& v, Settings* s) {
  std::uint8_t prime[64];
  // A zero first byte is refused so the number fills all 64 bytes; the last byte's low bit must be
  // set, so the big-endian number is odd.
  if (!ParseHex(v, prime, sizeof(prime)) || prime[0] == 0 || (prime[63] & 1) == 0) return false;
  std::copy(std::begin(prime), std::end(prime), s->dhPrime);
  return true;
}

bool ApplyGameAddress(const std::string& v, Settings* s) {
  std::uint32_t ignored = 0;
  // The address is parsed only to check it; the text itself is what is kept.
  if (!platform::ParseIPv4(v.c_str(), &ignored)) return false;
  s->gameAddress = v;
  return true;
}

bool ApplyDatabase(const std::string& v, Settings* s) {
  // A control character comes from an escape such as "\t" in a Windows path
  // written in double quotes, never from a file name meant.
  if (v.empty() || std::any_of(v.begin(), v.end(), [](char c) { return c >= 0 && c < 0x20; })) return false;
  s->database = v;
  return true;
}

// A whole number in [low, high], in decimal digits.
bool ParseBounded(const std::string& text, int low, int high, int* out) {
  // Six digits at most keep v within 999999, so the int cannot overflow before the bounds are
  // checked; "10080" passes for the backup interval, "10081" does not.
  if (text.empty() || text.size() > 6) return false;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < low || v > high) return false;
  *out = v;
  return true;
}

bool ApplyBackupKeep(const std::string& v, Settings* s) { return ParseBounded(v, 1, 1000, &s->backupKeep); }
bool ApplyBackupInterval(const std::string& v, Settings* s) {
  return ParseBounded(v, 1, 10080, &s->backupIntervalMinutes);
}

bool ApplySaveInterval(const std::string& v, Settings* s) {
  return ParseBounded(v, 1, 3600, &s->saveIntervalSeconds);
}

bool ApplyLoginPort(const std::string& v, Settings* s) { return ParsePort(v, &s->loginPort); }
bool ApplyQueuePort(const std::string& v, Settings* s) { return ParsePort(v, &s->queuePort); }
bool ApplyGamePort(const std::string& v, Settings* s) { return ParsePort(v, &s->gamePort); }

// One address of this computer other than 127.0.0.1 (served anyway) and
// 0.0.0.0 (every address: friends are let in on one network only). Empty
// turns play with friends off.
bool ApplyLanAddress(const std::string& v, Settings* s) {
  // Empty is accepted and turns play with friends off.
  if (!v.empty()) {
    // Text that is no IPv4 address reads as 0.0.0.0, which is refused too.
    const std::uint32_t address = ParseAddress(v.c_str(), 0).IPv4();
    if (address == 0 || address == kLoopbackIPv4) return false;
  }
  s->lanAddress = v;
  return true;
}

// A computer name or an address: letters, digits, dots and dashes, as many
// as a name may have.
bool ApplyJoin(const std::string& v, Settings* s) {
  // Empty passes and means host; 253 is the length limit of a computer name.
  if (v.size() > 253) return false;
  for (char c : v) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (!ok) return false;
  }
  s->join = v;
  return true;
}

bool ApplyAccountsOpen(const std::string& v, Settings* s) {
  // Only these four spellings count; "TRUE" or "yes" is refused.
  if (v == "true" || v == "1") {
    s->accountsOpen = true;
  } else if (v == "false" || v == "0") {
    s->accountsOpen = false;
  } else {
    return false;
  }
  return true;
}

bool ApplyHostName(const std::string& v, Settings* s) {
  // The limit is in bytes, so a UTF-8 name has fewer characters; control characters and DEL are
  // refused, empty means the computer's name.
  if (v.size() > kMaxHostNameBytes ||
      std::any_of(v.begin(), v.end(), [](char c) { return (c >= 0 && c < 0x20) || c == 0x7F; })) {
    return false;
  }
  s->hostName = v;
  return true;
}

bool ApplyDiscoveryPort(const std::string& v, Settings* s) { return ParsePort(v, &s->discoveryPort); }

bool ApplyPagePort(const std::string& v, Settings* s) {
  // Only the single digit "0" turns the page off: "00" goes on to ParsePort, which refuses 0.
  if (v == "0") {
    s->pagePort = 0;
    return true;
  }
  return ParsePort(v, &s->pagePort);
}

bool ParseFlag(const std::string& v, bool* out) {
  if (v == "true" || v == "1") {
    *out = true;
  } else if (v == "false" || v == "0") {
    *out = false;
  } else {
    return false;
  }
  return true;
}

bool ApplyPageOnNetwork(const std::string& v, Settings* s) { return ParseFlag(v, &s->pageOnNetwork); }

}  // namespace

// The order here is the order in which LoadSettings reads the variables and stops at the first bad
// one.
const settingField_t kSettingFields[] = {
    {"MARROWSPINDLE_ACCOUNT_USER", "account_user", settingKind_t::kText, ApplyAccountUser,
     "your account, yours to choose: 1-14 characters"},
    {"MARROWSPINDLE_ACCOUNT_PASSWORD", "account_password", settingKind_t::kText, ApplyAccountPassword,
     "its password, 1-16 characters"},
    {"MARROWSPINDLE_LOGIN_KEY", "login_key", settingKind_t::kText, ApplyLoginKey,
     "the client's login key, exactly 20 characters"},
    {"MARROWSPINDLE_CREDENTIALS_KEY", "credentials_key", settingKind_t::kText, ApplyCredentialsKey,
     "the client's credentials key, 16 hexadecimal digits"},
    {"MARROWSPINDLE_DH_PRIME", "dh_prime", settingKind_t::kText, ApplyDhPrime,
     "the client's key-exchange prime, 128 hexadecimal digits"},
    {"MARROWSPINDLE_GAME_ADDRESS", "game_address", settingKind_t::kText, ApplyGameAddress,
     "the address the game port listens on"},
    {"MARROWSPINDLE_DATABASE", "database", settingKind_t::kText, ApplyDatabase,
     "the character database: a file name, or :memory:"},
    {"MARROWSPINDLE_BACKUP_KEEP", "backup_keep", settingKind_t::kNumber, ApplyBackupKeep,
     "backup copies of the database kept, 1-1000"},
    {"MARROWSPINDLE_BACKUP_INTERVAL_MINUTES", "backup_interval_minutes", settingKind_t::kNumber, ApplyBackupInterval,
     "minutes between backup copies while playing, 1-10080"},
    {"MARROWSPINDLE_SAVE_INTERVAL_SECONDS", "save_interval_seconds", settingKind_t::kNumber, ApplySaveInterval,
     "a changed player is saved within this many seconds, 1-3600"},
    {"MARROWSPINDLE_LOGIN_PORT", "login_port", settingKind_t::kNumber, ApplyLoginPort, "the login server's port"},
    {"MARROWSPINDLE_QUEUE_PORT", "queue_port", settingKind_t::kNumber, ApplyQueuePort, "the queue server's port"},
    {"MARROWSPINDLE_GAME_PORT", "game_port", settingKind_t::kNumber, ApplyGamePort, "the game server's port"},
    {"MARROWSPINDLE_LAN_ADDRESS", "lan_address", settingKind_t::kText, ApplyLanAddress,
     "this computer's address for friends on the home network; empty: off"},
    {"MARROWSPINDLE_ACCOUNTS_OPEN", "accounts_open", settingKind_t::kBoolean, ApplyAccountsOpen,
     "true: a friend's first login makes the account"},
    {"MARROWSPINDLE_HOST_NAME", "host_name", settingKind_t::kText, ApplyHostName,
     "the name friends who look for hosts see; empty: the computer's name"},
    {"MARROWSPINDLE_DISCOVERY_PORT", "discovery_port", settingKind_t::kNumber, ApplyDiscoveryPort,
     "the UDP port where friends look for hosts"},
    {"MARROWSPINDLE_PAGE_PORT", "page_port", settingKind_t::kNumber, ApplyPagePort,
     "the host page's port on 127.0.0.1; 0: no page"},
    {"MARROWSPINDLE_PAGE_ON_NETWORK", "page_on_network", settingKind_t::kBoolean, ApplyPageOnNetwork,
     "true: the page listens on lan_address too"},
    {"MARROWSPINDLE_JOIN", "join", settingKind_t::kText, ApplyJoin,
     "a friend's address: a start with no options joins there; empty: host"},
};
const std::size_t kSettingFieldCount = sizeof(kSettingFields) / sizeof(kSettingFields[0]);

std::string RefusalReason(const settingField_t& field, const std::string& text) {
  // The field is recognised by its reader, so only lan_address ever gets a reason.
  if (field.apply != &ApplyLanAddress) return std::string();
  const SocketAddress address = ParseAddress(text.c_str(), 0);
  if (text == "0.0.0.0") {
    return "0.0.0.0 means every address of this computer, while friends are let in on one network: "
           "set the address this computer has there (ipconfig or ip addr shows it)";
  }
  if (address.IPv4() == kLoopbackIPv4) {
    return "127.0.0.1 is this computer itself, which is served anyway: set the address it has on the "
           "home network (ipconfig or ip addr shows it)";
  }
  return std::string();
}

// Every variable is read into a copy; an empty variable counts as unset and keeps the value from
// the file or the defaults.
bool LoadSettings(Settings* io, std::string* bad) {
  Settings s = *io;
  for (const settingField_t& field : kSettingFields) {
    const char* v = std::getenv(field.variable);
    if (v == nullptr || v[0] == '\0') continue;
    if (!field.apply(v, &s)) {
      *bad = field.variable;
      return false;
    }
  }
  // Rules are checked last, after all field variables, so their relations see the file's and the
  // environment's values together; these calls name the problem in `bad` themselves.
  if (!LoadRuleVariables(&s.gameRules, bad) || !CheckRuleRelations(s.gameRules.rules, bad)) return false;
  *io = s;
  return true;
}

}  // namespace ms
