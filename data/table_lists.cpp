/*
 * Reads the client's table lists from a folder and turns each into typed rows, stopping at the
 * first problem with the file and line in `problem`. ReadList finds whether a file exists and
 * loads it whole under a size cap. SplitList checks the header, skips blank and '#' lines and cuts
 * the rest at commas into a fixed number of fields. ParsePairList, ParseMapList and
 * ParsePropertyList convert fields with ParseNumber or ParseSigned and apply each list's rules.
 * ReadTableLists reads the properties list last, since its rows are checked against the templates
 * list in force.
 */
#include "data/table_lists.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

namespace {

// The data lines of a list: every line after the header that is neither
// empty nor a '#' comment, with its 1-based number, split at the commas.
struct listLine_t {
  std::size_t number = 0;
  std::vector<std::string> fields;
};

std::string At(const std::string& where, std::size_t line) { return where + ", line " + std::to_string(line); }

// Line numbers count every physical line, including the header, blank lines and comment lines, so
// a problem points at the line an editor shows. Fields are not trimmed, so a space beside a comma
// reaches the number parsers and fails there. Example: "12,34," gives three fields, the last
// empty.
bool SplitList(const std::string& text, const char* header, std::size_t fieldCount, const std::string& where,
               std::vector<listLine_t>* lines, std::string* problem) {
  std::size_t number = 0;
  bool seenHeader = false;
  // A final newline ends the loop without an extra empty line, since start then equals the size.
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!seenHeader) {
      // A list saved by a Windows editor may begin with a byte-order mark.
      if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
      // Only the first line may be the header: an empty or comment line before it fails this
      // comparison.
      if (line != header) {
        *problem = At(where, number) + ": the first line must be '" + header + "'";
        return false;
      }
      seenHeader = true;
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    // Checked on the raw line before splitting, so no field can hold these characters.
    if (line.find_first_of("|\\\"") != std::string::npos) {
      *problem = At(where, number) + ": quotes, backslashes and '|' are not allowed";
      return false;
    }
    listLine_t parsed;
    parsed.number = number;
    for (std::size_t from = 0;;) {
      const std::size_t comma = line.find(',', from);
      parsed.fields.push_back(line.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
      if (comma == std::string::npos) break;
      from = comma + 1;
    }
    // A row is never padded or cut to size; a wrong count fails the whole list.
    if (parsed.fields.size() != fieldCount) {
      *problem = At(where, number) + ": expected " + std::to_string(fieldCount) + " comma-separated fields";
      return false;
    }
    lines->push_back(std::move(parsed));
  }
  // Reached only for empty text, so this problem names no line.
  if (!seenHeader) {
    *problem = where + ": the first line must be '" + header + "'";
    return false;
  }
  return true;
}

// Unsigned decimal, at most `max`.
bool ParseNumber(const std::string& text, std::uint32_t max, const std::string& at, std::uint32_t* out,
                 std::string* problem) {
  // Leading zeros are accepted ("007" reads as 7); a sign, a space or an empty field fails here.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
    *problem = at + ": '" + text.substr(0, 20) + "' is not an unsigned decimal number";
    return false;
  }
  std::uint64_t value = 0;
  for (char c : text) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // The bound is checked after every digit, so the 64-bit value stays at most max*10+9 and
    // cannot overflow; with max 255, "256" passes 2 and 25 and fails at 256.
    if (value > max) {
      *problem = at + ": " + text.substr(0, 20) + " is larger than " + std::to_string(max);
      return false;
    }
  }
  *out = static_cast<std::uint32_t>(value);
  return true;
}

// Length is not checked here; ParseMapList limits it separately.
bool MapNameAllowed(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '.' || c == '-' || c == ' ';
    if (!ok) return false;
  }
  return true;
}

// Decimal with an optional minus sign, within [low, high].
bool ParseSigned(const std::string& text, std::int64_t low, std::int64_t high, const std::string& at,
                 const char* column, std::int64_t* out, std::string* problem) {
  // `digits` is the index where the digits start, 1 after a minus sign; a lone "-" fails the next
  // check because nothing follows it.
  const std::size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
  if (text.size() == digits || text.find_first_not_of("0123456789", digits) != std::string::npos) {
    *problem = at + ": " + column + " '" + text.substr(0, 20) + "' is not a whole number";
    return false;
  }
  // Leading zeros aside, more than 12 digits is past every column's range.
  const std::size_t first = std::min(text.find_first_not_of('0', digits), text.size());
  std::int64_t value = 0;
  // first skips leading zeros, or equals the size when every digit is zero, so "-000" gives 0. At
  // most 13 digits are summed, which keeps the int64 far from overflow while still telling a
  // 13-digit value from the 12 allowed.
  for (std::size_t i = first; i < text.size() && i < first + 13; ++i) value = value * 10 + (text[i] - '0');
  if (digits == 1) value = -value;
  // Example: "-0005" for ammo_per_shot gives first 4, value 5, then -5, inside -128..127.
  if (text.size() - first > 12 || value < low || value > high) {
    *problem = at + ": " + column + " must be " + std::to_string(low) + " to " + std::to_string(high);
    return false;
  }
  *out = value;
  return true;
}

// The columns of the item properties list, in order, with their ranges.
struct propertyColumn_t {
  const char* name;
  std::int64_t low, high;
};
// Order and count must match kPropertyListHeader, since SplitList checks the field count and
// ParsePropertyList reads the fields by index. The ranges keep every later cast to a 32-bit type
// lossless.
constexpr propertyColumn_t kPropertyColumns[] = {
    {"template_id", 0, 0xFFFFFFFFll},  {"kind", 0, 255},           {"category", 1, 5},
    {"required_level", 0, INT32_MAX},  {"max_stack", 1, 1000000},  {"armor_regen", 0, 1000000},
    {"armor", 0, 1000000},             {"clip_size", 0, 1000000},  {"fire_mode", 0, INT32_MAX},
    {"fire_action", 0, INT32_MAX},     {"ammo_per_shot", -128, 127}, {"damage_min", 0, 1000000},
    {"damage_max", 0, 1000000},        {"ammo_template", 0, INT32_MAX},
};
constexpr std::size_t kPropertyColumnCount = sizeof(kPropertyColumns) / sizeof(kPropertyColumns[0]);

// False when the file is there but cannot be read whole; `present` tells
// whether it is there.
bool ReadList(const std::filesystem::path& file, const std::string& where, bool* present, std::string* text,
              std::string* problem) {
  std::error_code error;
  *present = std::filesystem::exists(file, error);
  if (!*present) return true;
  // file_size fails on a directory or an unreadable entry, which is reported rather than treated
  // as absent.
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  if (error) {
    *problem = where + ": cannot be read";
    return false;
  }
  // Checked before reading, so an oversized file is never loaded.
  if (size > kMaxTableListBytes) {
    *problem = where + ": larger than " + std::to_string(kMaxTableListBytes / (1024 * 1024)) + " MB";
    return false;
  }
  std::ifstream in(file, std::ios::binary);
  std::stringstream contents;
  contents << in.rdbuf();
  // Covers a file that exists but cannot be opened or read.
  if (!in) {
    *problem = where + ": cannot be read";
    return false;
  }
  *text = contents.str();
  return true;
}

}  // namespace

bool ParsePairList(const std::string& text, const char* header, const std::string& where,
                   std::vector<tablePair_t>* rows, std::string* problem) {
  std::vector<listLine_t> lines;
  if (!SplitList(text, header, 2, where, &lines, problem)) return false;
  // rows is cleared only after the text splits cleanly, so a header or field-count failure leaves
  // it untouched, while a later number failure leaves it partly filled.
  rows->clear();
  rows->reserve(lines.size());
  // Repeated keys are all kept; PutPairs in Load lets the last one win.
  for (const listLine_t& line : lines) {
    tablePair_t pair{};
    const std::string at = At(where, line.number);
    if (!ParseNumber(line.fields[0], 0xFFFFFFFFu, at, &pair.key, problem) ||
        !ParseNumber(line.fields[1], 0xFFFFFFFFu, at, &pair.value, problem)) {
      return false;
    }
    rows->push_back(pair);
  }
  return true;
}

bool ParsePropertyList(const std::string& text, const std::string& where,
                       const std::function<bool(std::uint32_t)>& known, std::vector<itemPropertyRow_t>* rows,
                       std::string* problem) {
  std::vector<listLine_t> lines;
  if (!SplitList(text, kPropertyListHeader, kPropertyColumnCount, where, &lines, problem)) return false;
  rows->clear();
  std::unordered_map<std::uint32_t, std::size_t> rowOfTemplate;
  for (const listLine_t& line : lines) {
    const std::string at = At(where, line.number);
    // All 14 columns are held as int64 so each range check happens before any narrowing.
    std::int64_t v[kPropertyColumnCount] = {};
    for (std::size_t i = 0; i < kPropertyColumnCount; ++i) {
      const propertyColumn_t& column = kPropertyColumns[i];
      if (!ParseSigned(line.fields[i], column.low, column.high, at, column.name, &v[i], problem)) return false;
    }
    const itemPropertyRow_t row{static_cast<std::uint32_t>(v[0]), static_cast<std::int32_t>(v[1]),
                                static_cast<std::int32_t>(v[2]), static_cast<std::int32_t>(v[3]),
                                static_cast<std::int32_t>(v[4]), static_cast<std::int32_t>(v[5]),
                                static_cast<std::int32_t>(v[6]), static_cast<std::int32_t>(v[7]),
                                static_cast<std::int32_t>(v[8]), static_cast<std::int32_t>(v[9]),
                                static_cast<std::int32_t>(v[10]), static_cast<std::int32_t>(v[11]),
                                static_cast<std::int32_t>(v[12]), static_cast<std::uint32_t>(v[13])};
    // Checked after the ranges, so a row with a bad number reports that first.
    if (!known(row.templateId)) {
      *problem = at + ": template " + std::to_string(row.templateId) + " is not in the item templates list";
      return false;
    }
    if (row.damageMin > row.damageMax) {
      *problem = at + ": damage_min is above damage_max";
      return false;
    }
    // 0 means the row names no ammunition and skips the check.
    if (row.ammoTemplate != 0 && !known(row.ammoTemplate)) {
      *problem = at + ": ammo_template " + std::to_string(row.ammoTemplate) + " is not in the item templates list";
      return false;
    }
    // A later row for the same template replaces the earlier one.
    auto [it, added] = rowOfTemplate.emplace(row.templateId, rows->size());
    if (added) {
      rows->push_back(row);
    } else {
      (*rows)[it->second] = row;
    }
  }
  return true;
}

bool ParseMapList(const std::string& text, const std::string& where, std::vector<tableMapRow_t>* rows,
                  std::string* problem) {
  std::vector<listLine_t> lines;
  // Field 1 is the name, handled apart from the three numbers; map_number is bounded to 65535 and
  // region to 255.
  if (!SplitList(text, "context_id,name,map_number,region", 4, where, &lines, problem)) return false;
  rows->clear();
  for (const listLine_t& line : lines) {
    tableMapRow_t row;
    const std::string at = At(where, line.number);
    if (!ParseNumber(line.fields[0], 0xFFFFFFFFu, at, &row.contextId, problem) ||
        !ParseNumber(line.fields[2], 65535, at, &row.mapNumber, problem) ||
        !ParseNumber(line.fields[3], 255, at, &row.region, problem)) {
      return false;
    }
    row.name = line.fields[1];
    if (!MapNameAllowed(row.name)) {
      *problem = at + ": a map name is letters, digits, '_', '.', '-' and spaces";
      return false;
    }
    // 63 leaves room for the terminating NUL in the 64-byte mapInfo_t::name.
    if (row.name.size() > 63) {
      *problem = at + ": the map name is longer than 63 characters";
      return false;
    }
    // rows is empty only for the first data row, so this binds just that one.
    if (rows->empty() && (row.contextId != 1115 || row.name != "characterselection")) {
      *problem = at + ": the first map must be 1115,characterselection,0,0";
      return false;
    }
    // A later row with the context id of an earlier one replaces it.
    bool replaced = false;
    // A linear scan over at most kMaxMapRows entries.
    for (tableMapRow_t& earlier : *rows) {
      if (earlier.contextId == row.contextId) {
        earlier = row;
        replaced = true;
      }
    }
    if (replaced) continue;
    // Only new context ids count toward the cap, so a replacing row is taken even at the limit.
    if (rows->size() == kMaxMapRows) {
      *problem = at + ": more than " + std::to_string(kMaxMapRows) + " maps";
      return false;
    }
    rows->push_back(std::move(row));
  }
  // A maps list with only the header is refused rather than leaving the table empty.
  if (rows->empty()) {
    *problem = where + ": holds no map";
    return false;
  }
  return true;
}

bool ReadTableLists(const std::filesystem::path& folder, tableLists_t* out, std::string* problem) {
  *out = tableLists_t{};
  // *out was reset above so nothing from an earlier call remains; each list's present flag and
  // rows are then written through these pointers.
  struct pairList_t {
    const char* file;
    const char* header;
    bool* present;
    std::vector<tablePair_t>* rows;
  };
  const pairList_t pairLists[] = {
      {kAppearanceListName, "class_id,slot", &out->hasAppearance, &out->appearance},
      {kCreationListName, "template_id,class_id", &out->hasCreation, &out->creation},
      {kTemplateListName, "template_id,class_id", &out->hasTemplates, &out->templates},
  };
  // A path ending in a separator has an empty filename, so the whole path is shown instead.
  // Example: "/game/tables" gives "tables/maps.csv" in problems.
  const std::string shown = folder.filename().empty() ? folder.string() : folder.filename().string();
  // text is reused across lists; it is parsed only when its file was present, so stale contents
  // from the previous list are never read.
  std::string text;
  for (const pairList_t& list : pairLists) {
    const std::string where = shown + "/" + list.file;
    // A missing folder makes every file absent, so the call returns true with all flags false.
    if (!ReadList(folder / list.file, where, list.present, &text, problem)) return false;
    if (*list.present && !ParsePairList(text, list.header, where, list.rows, problem)) return false;
  }
  const std::string where = shown + "/" + kMapListName;
  if (!ReadList(folder / kMapListName, where, &out->hasMaps, &text, problem)) return false;
  if (out->hasMaps && !ParseMapList(text, where, &out->maps, problem)) return false;

  // The properties name templates of the templates list in force: the
  // folder's own, or the built-in one.
  const std::string propertiesWhere = shown + "/" + kPropertyListName;
  if (!ReadList(folder / kPropertyListName, propertiesWhere, &out->hasProperties, &text, problem)) return false;
  // Without a properties list there is nothing to check, and the template set is never built.
  if (!out->hasProperties) return true;
  std::unordered_set<std::uint32_t> templates;
  // The folder's templates list replaces the built-in one entirely, so ids come from one source
  // only.
  if (out->hasTemplates) {
    for (const tablePair_t& row : out->templates) templates.insert(row.key);
  } else {
    for (std::size_t i = 0; i < kItemTemplateRowsCount; ++i) templates.insert(kItemTemplateRows[i].key);
  }
  // known captures the local set by reference and is used only within the call below.
  const auto known = [&templates](std::uint32_t id) { return templates.count(id) != 0; };
  return ParsePropertyList(text, propertiesWhere, known, &out->properties, problem);
}
