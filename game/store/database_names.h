// Every name a file database uses beside itself, made in this one place:
//   <db>.lock                          held by the program that has it open
//   <db>-wal, <db>-shm                 SQLite's log files
//   <folder>/backups/<stem>-YYYYMMDD-HHMMSS.db   the copies
//   <copy>.part                        a copy being written
//   backups/<stem>.current             the file's size and content digest as of its newest copy
//   <db>.restoring                     a copy on its way into the database's place
//   <db>.before-restore-YYYYMMDD-HHMMSS  the file a restore replaced
//   <db>.damaged-YYYYMMDD-HHMMSS       a damaged file a copy replaced
//   <db>.rewrite, <db>.replaced-...    the file written again from the open connection
//   <db>.bak                           the single copy of earlier versions
// Times are local.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

// A name inside the program is UTF-8; the path library reads a plain string
// in the system's code page on Windows, so every name given on the command
// line goes through this.
std::filesystem::path PathOfUtf8(const std::string& utf8);

// "-YYYYMMDD-HHMMSS" of `when` in local time.
std::string TimeSuffix(std::time_t when);

std::string LockFileName(const std::string& database);
// SQLite's log files beside `database` ("-wal", "-shm").
inline constexpr const char* kSqliteLogTails[] = {"-wal", "-shm"};

// `<folder of database>/backups`.
std::string BackupFolderOf(const std::string& database);
// The name of a copy made at `when`: `<stem>-YYYYMMDD-HHMMSS.db`, where the
// stem is the database's file name without its extension.
std::string BackupNameFor(const std::string& database, std::time_t when);
// The time stamp of a copy's name (no folder), or empty when `name` is not
// one of the copies of a database with this stem.
std::string BackupStampOf(const std::string& name, const std::string& stem);
std::string DatabaseStemOf(const std::string& database);
// A copy while it is written, and whether a file name in the backups folder
// is one (with the journal SQLite keeps beside it: "....part-journal").
std::string PartNameOf(const std::string& copy);
bool IsPartName(const std::string& name);
std::string LegacyBackupName(const std::string& database);
// `backups/<stem>.current`: the file's size and content digest when its newest copy
// held what it holds.
std::string CurrentNoteName(const std::string& database);

std::string RestoringName(const std::string& database);
std::string BeforeRestoreName(const std::string& database, std::time_t when);
std::string DamagedName(const std::string& database, std::time_t when);
std::string RewriteName(const std::string& database);
std::string ReplacedName(const std::string& database, std::time_t when);

// The files a restore or a repair leaves beside `database` (`.restoring`,
// `.before-restore-...`, `.damaged-...`) that exist now.
std::vector<std::string> RestoreLeftovers(const std::string& database);
