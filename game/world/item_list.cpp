/*
 * Answers the items console command. ItemTemplateLines scans the static itemTemplates table and
 * keeps every template whose decimal id or class contains the filter as a substring, or all of
 * them when the filter is empty. It sorts them, then formats a count line, up to
 * kMaxListedTemplates entries and a line counting the rest. ListItemTemplates trims trailing
 * blanks from the typed text and logs each line.
 */
#include "game/world/item_list.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "common/log.h"
#include "data/static_tables.h"

std::vector<std::string> ItemTemplateLines(const std::string& filter) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> matching;
  for (const auto& [id, item] : itemTemplates) {
    if (item == nullptr) continue;
    const std::string idText = std::to_string(id), classText = std::to_string(item->classId);
    // A substring test on decimal text: the filter "12" matches id 1203 and class 512 alike.
    if (filter.empty() || idText.find(filter) != std::string::npos || classText.find(filter) != std::string::npos) {
      matching.emplace_back(id, item->classId);
    }
  }
  // Pairs sort by id first and class second.
  std::sort(matching.begin(), matching.end());
  std::vector<std::string> lines;
  const std::string count = std::to_string(matching.size()) +
                            (matching.size() == 1 ? " item template" : " item templates");
  if (filter.empty()) {
    lines.push_back(count + " (id: class)");
  } else {
    lines.push_back(count + " with \"" + filter + "\" in the id or class (id: class)");
  }
  const std::size_t listed = std::min(matching.size(), kMaxListedTemplates);
  for (std::size_t i = 0; i < listed; ++i) {
    lines.push_back("  " + std::to_string(matching[i].first) + ": class " + std::to_string(matching[i].second));
  }
  if (matching.size() > listed) {
    lines.push_back("  ... and " + std::to_string(matching.size() - listed) + " more: items TEXT lists those with TEXT");
  }
  return lines;
}

void ListItemTemplates(mapChannelList_t*, const char* args) {
  std::string filter(args);
  while (!filter.empty() && (filter.back() == ' ' || filter.back() == '\t')) filter.pop_back();
  for (const std::string& line : ItemTemplateLines(filter)) ms::Log(ms::kInfo, " %s\r\n", line.c_str());
}
