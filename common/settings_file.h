// The settings file, marrowspindle.toml in the program's current folder (the
// game folder): one key per setting, read over the defaults and under the
// environment. A missing file changes nothing. The file's values are never
// printed; a problem is reported by file, line and key.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "common/settings.h"

namespace ms {

inline constexpr const char* kSettingsFileName = "marrowspindle.toml";
// The table of the game's rules (common/game_rules.h) in the settings file.
inline constexpr const char* kRulesTableName = "rules";
// A settings file holds a handful of short keys; a larger one is refused
// before it is parsed, so that it cannot take the memory of its size.
inline constexpr std::size_t kMaxSettingsFileBytes = std::size_t{1} << 20;

// Reads the file at `path` over *io. True when the file is missing or every
// key in it is known and well formed; otherwise false with `problem` naming
// the file, the line and the key (or that the file is not valid TOML, or
// larger than kMaxSettingsFileBytes), and *io unchanged.
bool LoadSettingsFile(const std::string& path, Settings* io, std::string* problem);

// The file's settings other than [rules]: each key with its value as the
// file writes it, to tell which changed since start (a reload takes only the
// rules). Empty when the file is missing or cannot be read. Never logged.
std::map<std::string, std::string> SettingsFileValues(const std::string& path);

}  // namespace ms
