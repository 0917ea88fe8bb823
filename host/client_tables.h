// The client's table lists in the game folder's tables/ folder: read before
// the game server starts, described once it has loaded them, and checked
// alone by --check-tables.
#pragma once

#include <string>

#include "data/table_lists.h"

namespace ms::host {

// Reads tables/ of the current folder. False, after a red line naming the
// file and the line, when a list is malformed.
bool ReadClientTables(tableLists_t* out);
// The one way the program comes by its tables, for the servers and the
// command-line modes alike: reads tables/ (as above) and builds the static
// tables from the built-in lists and what it found. False after the red line.
bool LoadClientTables(tableLists_t* lists);
// After LoadStaticTables: one line with each table's count and where it came
// from, and a warning while map 1220 carries its placeholder name.
void LogTables(const tableLists_t& lists);
// What --check-tables does: reads and checks tables/, prints the counts or
// the problem, starts nothing. Returns the exit status (0 or 1).
int CheckTables();

}  // namespace ms::host
