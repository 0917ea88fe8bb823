#include "common/settings_file.h"

#include <fstream>
#include <sstream>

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

// The [rules] table: each key a rule of kRuleFields, each value a number in
// the rule's range (an integer for a whole-number rule).
bool ApplyRulesTable(const std::string& path, const toml::node& node, rulesRead_t* read, std::string* problem) {
  const toml::table* rules = node.as_table();
  if (rules == nullptr) {
    *problem = Where(path, node.source()) + ": \"" + kRulesTableName + "\" must be a table ([" + kRulesTableName +
               "])";
    return false;
  }
  for (const auto& [key, value] : *rules) {
    const int index = FindRule(std::string(key.str()));
    if (index < 0) {
      *problem = Where(path, key.source()) + ": unknown rule \"" + Shown(std::string(key.str())) + "\"";
      return false;
    }
    const auto i = static_cast<std::size_t>(index);
    const auto* integer = value.as_integer();
    const auto* decimal = kRuleFields[i].whole != nullptr ? nullptr : value.as_floating_point();
    double number = 0;
    if (integer != nullptr) {
      number = static_cast<double>(integer->get());
    } else if (decimal != nullptr) {
      number = decimal->get();
    }
    if ((integer == nullptr && decimal == nullptr) || !SetRule(&read->rules, i, number)) {
      *problem = Where(path, key.source()) + ": " + RuleRangeProblem(i);
      return false;
    }
    read->sources[i] = ruleSource_t::kFile;
  }
  return true;
}

}  // namespace

namespace {

// Reads and parses the file; *present false (and true returned) when there
// is none.
bool ParseSettingsFile(const std::string& path, bool* present, toml::table* table, std::string* contents,
                       std::string* problem) {
  std::ifstream in(path, std::ios::binary);
  *present = static_cast<bool>(in);
  if (!*present) return true;
  // One byte past the bound tells a file that is too large, whatever its kind.
  contents->assign(kMaxSettingsFileBytes + 1, '\0');
  in.read(contents->data(), static_cast<std::streamsize>(contents->size()));
  contents->resize(static_cast<std::size_t>(in.gcount()));
  if (contents->size() > kMaxSettingsFileBytes) {
    *problem = path + ": the file is larger than " + std::to_string(kMaxSettingsFileBytes) +
               " bytes; a settings file holds a few short keys";
    return false;
  }
  try {
    *table = toml::parse(*contents, path);
  } catch (const toml::parse_error& error) {
    // The parser's own description may quote the file; only the line is told.
    *problem = Where(path, error.source()) + ": not valid TOML" +
               PathHint(LineOf(*contents, error.source().begin.line));
    return false;
  }
  return true;
}

}  // namespace

std::map<std::string, std::string> SettingsFileValues(const std::string& path) {
  std::map<std::string, std::string> values;
  bool present = false;
  toml::table table;
  std::string contents, problem;
  if (!ParseSettingsFile(path, &present, &table, &contents, &problem) || !present) return values;
  for (const auto& [key, node] : table) {
    if (key.str() == kRulesTableName) continue;
    std::ostringstream text;
    node.visit([&text](const auto& value) { text << value; });
    values[std::string(key.str())] = text.str();
  }
  return values;
}

bool LoadSettingsFile(const std::string& path, Settings* io, std::string* problem) {
  bool present = false;
  toml::table table;
  std::string contents;
  if (!ParseSettingsFile(path, &present, &table, &contents, problem)) return false;
  if (!present) return true;
  Settings s = *io;
  for (const auto& [key, node] : table) {
    const std::string name(key.str());
    if (name == kRulesTableName) {
      if (!ApplyRulesTable(path, node, &s.gameRules, problem)) return false;
      continue;
    }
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
