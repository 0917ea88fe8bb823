// "items [TEXT]" typed into the program's window: the item templates the
// world knows (id and class), those whose id or class holds TEXT, in id
// order, so that the one typing "give" can find a template that exists.
// World thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct mapChannelList_t;

// At most this many templates are listed; the last line then says how many
// more match.
inline constexpr std::size_t kMaxListedTemplates = 40;

// The reply lines: a count line, then "  ID: class CLASS" for each listed.
std::vector<std::string> ItemTemplateLines(const std::string& filter);
void ListItemTemplates(mapChannelList_t* world, const char* args);
