// The client's own table lists, read at start from the game folder's tables/
// folder: the same four files, header lines and rules as the lists the build
// compiles in (data/README.md). Each list present replaces that whole table;
// an absent list keeps the built-in rows. Main thread, before the tables are
// loaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "data/static_table_rows.h"

inline constexpr const char* kTablesFolder = "tables";
// A list larger than this is refused rather than read (the full template list
// of a client is well under 1 MB).
inline constexpr std::uintmax_t kMaxTableListBytes = 16u * 1024u * 1024u;
// One map channel is made for every map row.
inline constexpr std::size_t kMaxMapRows = 1024;
// The name the shipped maps list gives map 1220 until the client's own
// list replaces it.
inline constexpr const char* kPlaceholderMapName = "placeholder_map_1220";

struct tableMapRow_t {
  std::uint32_t contextId = 0;
  std::string name;  // at most 63 characters
  std::uint32_t mapNumber = 0;
  std::uint32_t region = 0;
};

// What was read: a list's rows, and whether the list was there at all.
struct tableLists_t {
  bool hasAppearance = false;
  bool hasCreation = false;
  bool hasTemplates = false;
  bool hasMaps = false;
  bool hasProperties = false;
  std::vector<tablePair_t> appearance;  // class id -> slot
  std::vector<tablePair_t> creation;    // template id -> class id
  std::vector<tablePair_t> templates;   // template id -> class id
  std::vector<tableMapRow_t> maps;
  std::vector<itemPropertyRow_t> properties;  // one row per template
};

// The file names of the four lists, in the order above.
inline constexpr const char* kAppearanceListName = "appearance_slots.csv";
inline constexpr const char* kCreationListName = "creation_items.csv";
inline constexpr const char* kTemplateListName = "item_templates.csv";
inline constexpr const char* kMapListName = "maps.csv";
// Optional: properties of templates that the templates list has.
inline constexpr const char* kPropertyListName = "item_properties.csv";
inline constexpr const char* kPropertyListHeader =
    "template_id,kind,category,required_level,max_stack,armor_regen,armor,clip_size,fire_mode,fire_action,"
    "ammo_per_shot,damage_min,damage_max,ammo_template";

// Reads every list present in `folder` (a missing folder holds none). False
// with `problem` naming the file and the line at the first malformed line, a
// list that cannot be read or one that is too large; *out is then
// unspecified.
bool ReadTableLists(const std::filesystem::path& folder, tableLists_t* out, std::string* problem);

// Parses one list's text; `where` names it in a problem ("tables/maps.csv").
bool ParsePairList(const std::string& text, const char* header, const std::string& where,
                   std::vector<tablePair_t>* rows, std::string* problem);
// `known` tells whether a template id is in the templates list in force; a
// row naming another (or an unknown ammunition template) is refused.
bool ParsePropertyList(const std::string& text, const std::string& where,
                       const std::function<bool(std::uint32_t)>& known, std::vector<itemPropertyRow_t>* rows,
                       std::string* problem);
bool ParseMapList(const std::string& text, const std::string& where, std::vector<tableMapRow_t>* rows,
                  std::string* problem);
