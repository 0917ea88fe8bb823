/*
 * Reads the client's table lists from the tables folder and reports what was loaded.
 * ReadClientTables logs a read problem, and LoadClientTables adds LoadStaticTables so the program
 * gets its tables through one call. LogTables and CheckTables describe the counts of the loaded
 * static tables, the latter printing them for the command line instead of logging them.
 */
#include "host/client_tables.h"

#include <cstdio>
#include <cstring>

#include "common/log.h"
#include "data/static_tables.h"

namespace ms::host {
namespace {

// A list read from the folder is named by its file under the tables folder; otherwise it is built
// in.
std::string Source(bool fromFolder, const char* file) {
  return fromFolder ? std::string(kTablesFolder) + "/" + file : std::string("built in");
}

// The counts come from the static tables, so they are right only after LoadStaticTables; the lists
// only say where each table came from.
std::string Counts(const tableLists_t& l) {
  return std::to_string(appearanceSlotByClass.size()) + " appearance slots (" +
         Source(l.hasAppearance, kAppearanceListName) + "), " + std::to_string(creationItemClasses.size()) +
         " creation items (" + Source(l.hasCreation, kCreationListName) + "), " +
         std::to_string(itemTemplates.size()) + " item templates (" + Source(l.hasTemplates, kTemplateListName) +
         "), " + std::to_string(mapInfoCount) + " maps (" + Source(l.hasMaps, kMapListName) + "), " +
         std::to_string(ItemPropertyCount()) + " item properties (" + Source(l.hasProperties, kPropertyListName) + ")";
}

// True only while map 1220 exists and still has the placeholder name.
bool PlaceholderMap() {
  const mapInfo_t* map = FindMapInfo(1220);
  return map != nullptr && std::strcmp(map->name, kPlaceholderMapName) == 0;
}

constexpr const char* kPlaceholderAdvice =
    "Map 1220 still carries the placeholder name placeholder_map_1220: the client will not find it; put your "
    "client's maps list into tables/maps.csv (see READ-ME)";

}  // namespace

bool ReadClientTables(tableLists_t* out) {
  std::string problem;
  if (ReadTableLists(kTablesFolder, out, &problem)) return true;
  Log(kError, " The client's tables cannot be used: %s\r\n", problem.c_str());
  return false;
}

bool LoadClientTables(tableLists_t* lists) {
  if (!ReadClientTables(lists)) return false;
  LoadStaticTables(lists);
  return true;
}

void LogTables(const tableLists_t& lists) {
  Log(kInfo, " Tables: %s\r\n", Counts(lists).c_str());
  if (PlaceholderMap()) Log(kWarn, " %s\r\n", kPlaceholderAdvice);
}

// Reads and loads on its own instead of through LoadClientTables, so a problem is printed to
// standard output rather than logged.
int CheckTables() {
  tableLists_t lists;
  std::string problem;
  if (!ReadTableLists(kTablesFolder, &lists, &problem)) {
    std::printf("Problem: %s\n", problem.c_str());
    return 1;
  }
  LoadStaticTables(&lists);
  std::printf("Tables: %s\n", Counts(lists).c_str());
  if (PlaceholderMap()) std::printf("%s\n", kPlaceholderAdvice);
  return 0;
}

}  // namespace ms::host
