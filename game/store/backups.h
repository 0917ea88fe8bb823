// Copies of the character database: generations in a `backups/` folder beside
// the file, named `<name>-YYYYMMDD-HHMMSS.db` (local time). Kept: the newest
// `keep`, the newest of each of the last 7 days and the newest of each of
// the last 4 weeks. A copy is written under a `.part` name, checked with
// `PRAGMA quick_check` and only then renamed, so a copy cut short (a crash,
// a full disk) never counts as a generation. The `<file>.bak` of earlier
// versions is read as the oldest generation and never written. The names
// are made in database_names.h.
//
// Also: the check of a database file, and putting a copy in a file's place.
// Every function opens connections of its own; none touches the store's.
// The copy from an open connection runs on the thread that owns it.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "game/store/database_names.h"

struct sqlite3;

inline constexpr int kDefaultBackupKeep = 10;
inline constexpr int kDefaultBackupIntervalMinutes = 30;
// The layout of the database this program writes (PRAGMA user_version).
inline constexpr int kLayoutVersion = 2;

struct backupCopy_t {
  std::string path;
  std::string time;        // "YYYY-MM-DD HH:MM:SS", local
  std::uint64_t size = 0;  // bytes
  bool legacy = false;     // the `<file>.bak` of earlier versions
};

// What the check of a database file found.
struct databaseCheck_t {
  bool ok = false;
  std::string problem;  // why not, when not ok
  int characters = -1;  // rows of the characters table; -1 without one
  int layoutVersion = 0;
};

// The copies of `database`, newest first; the legacy `.bak`, if any, last.
std::vector<backupCopy_t> ListBackupCopies(const std::string& database);
// Of copy names (no folder), the ones to delete at `now`: kept are the newest
// `keep` (at least 1), the newest of each of the 7 days up to today and the
// newest of each of the 4 weeks up to today (counted back from today, by the
// local dates in the names). Names of the form above sort by time.
inline constexpr int kBackupDaysKept = 7;
inline constexpr int kBackupWeeksKept = 4;
std::vector<std::string> CopiesToRemove(std::vector<std::string> names, int keep, std::time_t now);

// Whether the database file is still what its newest copy holds: the file's
// size and a digest of its content were noted when the program that made or matched that copy
// closed the file, and neither the file nor the copies changed since.
bool NewestCopyIsCurrent(const std::string& database);
// Notes the file's size and content digest now, beside the newest copy (after the
// connection is closed, so that nothing is written after it).
void NoteNewestCopyIsCurrent(const std::string& database);

// Opens the file (never creating it) and runs quick_check; counts the
// characters. A file that is not a database fails.
databaseCheck_t CheckDatabaseFile(const std::string& path);

// Copies the open database `from` into a new generation of `database` at
// `when`, checks it and removes the oldest beyond `keep`. A copy that fails
// its check is removed with a red line. The made copy's path in `made`.
bool BackUpDatabase(sqlite3* from, const std::string& database, std::time_t when, int keep, std::string* made,
                    std::string* error);

// Puts `copy` in the place of `database`: the copy is written beside it as
// `.restoring`, the current file (its log played in where it can be) is
// copied to `keptAs` when that is not empty, and the copy is renamed over
// it. A stop at any moment leaves the database either the old file or the
// copy, never missing. The caller holds the database's lock.
bool PutCopyInPlace(const std::string& copy, const std::string& database, const std::string& keptAs,
                    std::string* error);
