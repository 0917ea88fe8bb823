// Settings that must match the game client, and the ports and files of this
// machine, read once at start-up: the defaults, then the settings file
// (settings_file.h), then the environment.
// Values are never printed; a malformed value is reported by the name of its
// variable only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/game_rules.h"

namespace ms {

struct Settings {
  std::string accountUser;      // MARROWSPINDLE_ACCOUNT_USER, 1-14 characters
  std::string accountPassword;  // MARROWSPINDLE_ACCOUNT_PASSWORD, 1-16 characters
  std::string loginKey;         // MARROWSPINDLE_LOGIN_KEY, exactly 20 ASCII characters
  std::uint8_t credentialsKey[8] = {};  // MARROWSPINDLE_CREDENTIALS_KEY, 16 hex digits
  std::uint8_t dhPrime[64] = {};        // MARROWSPINDLE_DH_PRIME, 128 hex digits, big-endian
  std::string gameAddress;      // MARROWSPINDLE_GAME_ADDRESS, dotted IPv4
  std::string database;         // MARROWSPINDLE_DATABASE, SQLite file name or ":memory:"
  // MARROWSPINDLE_BACKUP_KEEP, 1-1000: copies of a file database kept.
  int backupKeep = 10;
  // MARROWSPINDLE_BACKUP_INTERVAL_MINUTES, 1-10080: a copy at most this often
  // while something was saved.
  int backupIntervalMinutes = 30;
  // MARROWSPINDLE_SAVE_INTERVAL_SECONDS, 1-3600: a player whose state changed
  // is saved within this long.
  int saveIntervalSeconds = 10;
  // MARROWSPINDLE_LOGIN_PORT, _QUEUE_PORT, _GAME_PORT: 1-65535. The defaults
  // are each server's own port; 0 here means "not given".
  std::uint16_t loginPort = 0;
  std::uint16_t queuePort = 0;
  std::uint16_t gamePort = 0;
  // MARROWSPINDLE_LAN_ADDRESS: empty (the default) for a run of one player on
  // this computer; else one of its IPv4 addresses where friends reach it.
  std::string lanAddress;
  // MARROWSPINDLE_ACCOUNTS_OPEN, true or false: a login with an unknown name
  // makes that account (only while lanAddress is set).
  bool accountsOpen = false;
  // MARROWSPINDLE_HOST_NAME: how friends who look for hosts see this one, at
  // most kMaxHostNameBytes bytes of UTF-8; empty: the computer's name.
  std::string hostName;
  // MARROWSPINDLE_DISCOVERY_PORT, 1-65535: the UDP port where a host answers
  // friends who look for it, and where they ask. 0 here means "not given".
  std::uint16_t discoveryPort = 0;
  // MARROWSPINDLE_PAGE_PORT, 0-65535: the host page's TCP port on
  // 127.0.0.1; 0 turns the page off.
  std::uint16_t pagePort = 8080;
  // MARROWSPINDLE_PAGE_ON_NETWORK, true or false: the page listens on
  // lanAddress too (only while that is set).
  bool pageOnNetwork = false;
  // MARROWSPINDLE_JOIN: empty (the default) to host; else a friend's address
  // or computer name, where a start with no options joins instead.
  std::string join;
  // The settings file's [rules] table, then MARROWSPINDLE_RULE_<NAME>; each
  // rule's source is kept for the rules list.
  rulesRead_t gameRules;
};

inline constexpr std::size_t kMaxHostNameBytes = 32;

// Placeholder defaults; a user's client needs its own values.
inline constexpr const char* kDefaultAccountUser = "player";
inline constexpr const char* kDefaultAccountPassword = "player";
inline constexpr const char* kDefaultLoginKey = "marrowspindle-login1";
inline constexpr const char* kDefaultCredentialsKey = "4D617272536E646C";
inline constexpr const char* kDefaultDhPrime =
    "DC7C262B22086E66CE13C26DCEFC739FCA8D045D016F38197364C15DDC952956"
    "DF4AC1C1F8D8F12A470277C31B714EA8A5C36725E4BC4693967A57A14A6202B3";
inline constexpr const char* kDefaultGameAddress = "127.0.0.1";
// In the current folder (the game folder), so characters are kept by default.
inline constexpr const char* kDefaultDatabase = "characters.sqlite";
// The database that keeps nothing after the program ends.
inline constexpr const char* kMemoryDatabase = ":memory:";

// The defaults above, with the ports left at 0.
Settings DefaultSettings();

// How the settings file writes a value: text in quotes, a number, or
// true/false.
enum class settingKind_t { kText, kNumber, kBoolean };

// One setting: its environment variable, its key in the settings file, how
// the file gives it, and what reads a value of it (false for a value of the
// wrong form, which leaves the settings as they were). A number or a
// boolean reaches the reader as its text ("8001", "true").
struct settingField_t {
  const char* variable;
  const char* key;
  settingKind_t kind;
  bool (*apply)(const std::string& text, Settings* s);
  const char* meaning;
};
extern const settingField_t kSettingFields[];
extern const std::size_t kSettingFieldCount;

// Reads every setting from the environment over the values already in *io
// (a variable that is not set, or empty, keeps its value). On a malformed
// value returns false with the variable's name in `bad` and leaves *io
// unchanged. The rules' variables come last, then the check that the rules
// hang together (the file's and the variables' values taken as one); a
// problem there names the rule and its range in `bad`.
bool LoadSettings(Settings* io, std::string* bad);

// Why a value of the form the field takes is still refused, where that is
// worth saying (lan_address: every address, or this computer's loopback);
// empty otherwise. Settings are never printed: the reasons name only the
// fixed addresses.
std::string RefusalReason(const settingField_t& field, const std::string& text);

// Helpers shared by the parsers, also used by tests.
bool ParseHex(const std::string& text, std::uint8_t* out, std::size_t bytes);

}  // namespace ms
