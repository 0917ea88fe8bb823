// Copies of the character database: generations in a `backups/` folder beside
// the file, named `<name>-YYYYMMDD-HHMMSS.db` (local time), the newest
// `keep` of them kept. A copy is written under a `.part` name, checked with
// `PRAGMA quick_check` and only then renamed, so a copy cut short (a crash,
// a full disk) never counts as a generation. The `<file>.bak` of earlier
// versions is read as the oldest generation and never written.
//
// Also: the check of a database file, and putting a copy in a file's place.
// Every function opens connections of its own; none touches the store's.
// The copy from an open connection runs on the thread that owns it.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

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

// `<folder of database>/backups`.
std::string BackupFolderOf(const std::string& database);
// The name of a copy made at `when`: `<stem>-YYYYMMDD-HHMMSS.db`, where the
// stem is the database's file name without its extension.
std::string BackupNameFor(const std::string& database, std::time_t when);
// The copies of `database`, newest first; the legacy `.bak`, if any, last.
std::vector<backupCopy_t> ListBackupCopies(const std::string& database);
// Of copy names (no folder), the ones to delete so that the newest `keep`
// remain. Names of the form above sort by time.
std::vector<std::string> CopiesToRemove(std::vector<std::string> names, int keep);

// Opens the file (never creating it) and runs quick_check; counts the
// characters. A file that is not a database fails.
databaseCheck_t CheckDatabaseFile(const std::string& path);

// Copies the open database `from` into a new generation of `database` at
// `when`, checks it and removes the oldest beyond `keep`. A copy that fails
// its check is removed with a red line. The made copy's path in `made`.
bool BackUpDatabase(sqlite3* from, const std::string& database, std::time_t when, int keep, std::string* made,
                    std::string* error);

// Puts `copy` in the place of `database` (through a temporary name and a
// rename), after moving the file and its -wal and -shm to
// `<database><suffix>` when `suffix` is not empty.
bool PutCopyInPlace(const std::string& copy, const std::string& database, const std::string& suffix,
                    std::string* error);

// "-YYYYMMDD-HHMMSS" of `when` in local time.
std::string TimeSuffix(std::time_t when);
