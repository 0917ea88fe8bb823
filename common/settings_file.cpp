#include "common/settings_file.h"

#include <fstream>

#include <toml++/toml.h>

namespace ms {
namespace {

const settingField_t* FieldOfKey(const std::string& key) {
  for (std::size_t i = 0; i < kSettingFieldCount; ++i) {
    if (key == kSettingFields[i].key) return &kSettingFields[i];
  }
  return nullptr;
}

// A key as it may be shown: printable characters only, and not too many.
std::string Shown(const std::string& key) {
  std::string out;
  for (char c : key) {
    if (out.size() == 40) return out + "...";
    out.push_back(c >= 0x20 && c < 0x7F ? c : '?');
  }
  return out;
}

std::string Where(const std::string& path, const toml::source_region& source) {
  return path + ", line " + std::to_string(source.begin.line);
}

// The value as the field's reader takes it: its text.
bool ValueText(const settingField_t& field, const toml::node& node, std::string* text) {
  if (field.kind == settingKind_t::kNumber) {
    const auto* number = node.as_integer();
    if (number == nullptr) return false;
    *text = std::to_string(number->get());
    return true;
  }
  if (field.kind == settingKind_t::kBoolean) {
    const auto* boolean = node.as_boolean();
    if (boolean == nullptr) return false;
    *text = boolean->get() ? "true" : "false";
    return true;
  }
  const auto* string = node.as_string();
  if (string == nullptr) return false;
  *text = string->get();
  return true;
}

// Line `number` (1-based) of `text`.
std::string LineOf(const std::string& text, std::size_t number) {
  std::size_t start = 0;
  for (std::size_t n = 1; n < number && start != std::string::npos; ++n) {
    start = text.find('\n', start);
    if (start != std::string::npos) ++start;
  }
  if (start == std::string::npos) return std::string();
  const std::size_t end = text.find('\n', start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// A Windows path written the natural way is not what it looks like: in
// double quotes a backslash starts an escape, and without quotes it is no
// value at all.
std::string PathHint(const std::string& line) {
  const std::size_t equals = line.find('=');
  if (equals == std::string::npos || line.find('\\', equals) == std::string::npos) return std::string();
  return "; write paths in single quotes or with forward slashes";
}

}  // namespace

bool LoadSettingsFile(const std::string& path, Settings* io, std::string* problem) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return true;
  // One byte past the bound tells a file that is too large, whatever its kind.
  std::string contents(kMaxSettingsFileBytes + 1, '\0');
  in.read(contents.data(), static_cast<std::streamsize>(contents.size()));
  contents.resize(static_cast<std::size_t>(in.gcount()));
  if (contents.size() > kMaxSettingsFileBytes) {
    *problem = path + ": the file is larger than " + std::to_string(kMaxSettingsFileBytes) +
               " bytes; a settings file holds a few short keys";
    return false;
  }
  toml::table table;
  try {
    table = toml::parse(contents, path);
  } catch (const toml::parse_error& error) {
    // The parser's own description may quote the file; only the line is told.
    *problem = Where(path, error.source()) + ": not valid TOML" +
               PathHint(LineOf(contents, error.source().begin.line));
    return false;
  }
  Settings s = *io;
  for (const auto& [key, node] : table) {
    const std::string name(key.str());
    const settingField_t* field = FieldOfKey(name);
    if (field == nullptr) {
      *problem = Where(path, key.source()) + ": unknown key \"" + Shown(name) + "\"";
      return false;
    }
    std::string text;
    if (!ValueText(*field, node, &text) || !field->apply(text, &s)) {
      const std::string why = text.empty() ? std::string() : RefusalReason(*field, text);
      *problem = Where(path, key.source()) + ": malformed value of \"" + Shown(name) + "\"" +
                 (why.empty() ? PathHint(LineOf(contents, key.source().begin.line)) : "; " + why);
      return false;
    }
  }
  *io = s;
  return true;
}

}  // namespace ms
