// The settings file, marrowspindle.toml in the program's current folder (the
// game folder): one key per setting, read over the defaults and under the
// environment. A missing file changes nothing. The file's values are never
// printed; a problem is reported by file, line and key.
#pragma once

#include <string>

#include "common/settings.h"

namespace ms {

inline constexpr const char* kSettingsFileName = "marrowspindle.toml";

// Reads the file at `path` over *io. True when the file is missing or every
// key in it is known and well formed; otherwise false with `problem` naming
// the file, the line and the key (or that the file is not valid TOML), and
// *io unchanged.
bool LoadSettingsFile(const std::string& path, Settings* io, std::string* problem);

}  // namespace ms
