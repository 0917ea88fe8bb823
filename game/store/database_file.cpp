#include "game/store/database_file.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "common/log.h"
#include "game/store/accounts.h"
#include "game/store/backups.h"
#include "game/store/database_names.h"
#include "game/store/kept_state.h"
#include "platform/system.h"

const char* const kCreateCharactersTable =
    "CREATE TABLE `characters` ( `id` INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT UNIQUE, `name`, "
    "`lastname`, `slotID`, `userID`, `gender`, `raceID`, `classID`, `ad1_classId`, `ad1_hue`, "
    "`ad2_classId`, `ad2_hue`, `ad3_classId`, `ad3_hue`, `ad4_classId`, `ad4_hue`, `ad5_classId`, "
    "`ad5_hue`, `ad6_classId`, `ad6_hue`, `ad7_classId`, `ad7_hue`, `ad8_classId`, `ad8_hue`, "
    "`ad9_classId`, `ad9_hue`, `ad10_classId`, `ad10_hue`, `ad11_classId`, `ad11_hue`, "
    "`ad12_classId`, `ad12_hue`, `ad13_classId`, `ad13_hue`, `ad14_classId`, `ad14_hue`, "
    "`ad15_classId`, `ad15_hue`, `ad16_classId`, `ad16_hue`, `ad17_classId`, `ad17_hue`, "
    "`ad18_classId`, `ad18_hue`, `ad19_classId`, `ad19_hue`, `ad20_classId`, `ad20_hue`, "
    "`ad21_classId`, `ad21_hue`, `currentContextId`, `posX`, `posY`, `posZ`, `rotation`, `level`, "
    "`credits`, `prestige`, `experience`, `body`, `mind`, `spirit`, `numLogins`, `totalTimePlayed`, "
    "`timeSinceLastPlayed`, `logos`, `clonecredits` )";

namespace {

bool Exec(sqlite3* database, const char* sql) {
  return sqlite3_exec(database, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool IntValue(sqlite3* database, const char* sql, int* out) {
  sqlite3_stmt* stmt = nullptr;
  const bool ok =
      sqlite3_prepare_v2(database, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW;
  if (ok) *out = sqlite3_column_int(stmt, 0);
  sqlite3_finalize(stmt);
  return ok;
}

// Opens the database with the store's settings; null with the reason.
sqlite3* OpenDatabase(const char* name, int busyTimeoutMs, std::string* error) {
  sqlite3* database = nullptr;
  // One thread owns the connection, so SQLite's own locking is off. CREATE
  // makes the file when a file database is named.
  const int rc =
      sqlite3_open_v2(name, &database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    if (error) *error = database ? sqlite3_errmsg(database) : sqlite3_errstr(rc);
    sqlite3_close(database);
    return nullptr;
  }
  // SQLite opens a file lazily: a file that is not a database, or one it can
  // only read, shows here rather than as a silent failure of every job.
  // Another program may hold the file for a moment; wait for it rather than
  // fail at once.
  sqlite3_busy_timeout(database, busyTimeoutMs);
  std::string reason;
  if (!Exec(database, "PRAGMA schema_version")) {
    reason = sqlite3_errmsg(database);
  } else if (sqlite3_db_readonly(database, "main") == 1) {
    reason = sqlite3_errstr(SQLITE_READONLY);
  }
  if (!reason.empty()) {
    if (error) *error = reason;
    sqlite3_close(database);
    return nullptr;
  }
  return database;
}

// A crash loses at most the saves not yet written and never leaves a
// half-written file. An in-memory database keeps its own journal.
void SetJournal(sqlite3* database) {
  Exec(database, "PRAGMA journal_mode=WAL");
  Exec(database, "PRAGMA synchronous=NORMAL");
}

bool HasCharacterTable(sqlite3* database) {
  int n = 0;
  return IntValue(database, "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='characters'", &n) && n > 0;
}

// Brings the layout from `version` to kLayoutVersion, one numbered step at
// a time, in one transaction.
bool UpgradeLayout(sqlite3* database, int version, std::string* error) {
  bool ok = Exec(database, "BEGIN IMMEDIATE");
  if (ok && version < 1) {
    // Step 1: the characters table and the tables of what is kept. A file
    // from before the layout was numbered may have some of them.
    if (!HasCharacterTable(database)) ok = Exec(database, kCreateCharactersTable);
    for (std::size_t i = 0; ok && i < kKeptTableCount; ++i) ok = Exec(database, kKeptTables[i]);
  }
  // Step 2: the accounts of friends.
  if (ok && version < 2) ok = Exec(database, kCreateAccountsTable);
  char pragma[48];
  std::snprintf(pragma, sizeof(pragma), "PRAGMA user_version=%d", kLayoutVersion);
  ok = ok && Exec(database, pragma) && Exec(database, "COMMIT");
  if (!ok) {
    if (error) *error = sqlite3_errmsg(database);
    Exec(database, "ROLLBACK");
  }
  return ok;
}

// A copy cut short by a crash is no generation: it goes at the next start,
// with the journal SQLite kept beside it while it was written.
void RemoveHalfCopies(const std::string& database) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(BackupFolderOf(database), ec), end; !ec && it != end; it.increment(ec)) {
    if (IsPartName(it->path().filename().string())) {
      std::error_code ignored;
      std::filesystem::remove(it->path(), ignored);
    }
  }
}

// Before the file is opened for use: a file that is not a database, fails
// its check or lost its characters table while a copy has one is moved
// aside and the newest good copy put in its place. False, with every file
// left as it was, when it is damaged and no copy passes.
bool CheckAndRepair(const std::string& database, std::string* error) {
  if (platform::GetPathKind(database.c_str()) != platform::PathKind::kFile) return true;
  const databaseCheck_t check = CheckDatabaseFile(database);
  if (check.ok && check.characters >= 0) return true;
  const std::vector<backupCopy_t> copies = ListBackupCopies(database);
  const backupCopy_t* good = nullptr;
  for (const backupCopy_t& copy : copies) {
    const databaseCheck_t c = CheckDatabaseFile(copy.path);
    if (c.ok && c.characters >= 0) {
      good = &copy;
      break;
    }
  }
  // A file without the table and no copy with one is a new database.
  if (check.ok && good == nullptr) return true;
  const std::string problem = check.ok ? "it holds no characters table" : check.problem;
  if (good == nullptr) {
    if (error) {
      *error = "it is damaged (" + problem + ") and no backup copy in " + BackupFolderOf(database) +
               " passes the check; nothing was changed: move the file away to start with an empty database";
    }
    return false;
  }
  const std::string aside = DamagedName(database, std::time(nullptr));
  std::string reason;
  if (!PutCopyInPlace(good->path, database, aside, &reason)) {
    if (error) {
      *error =
          "it is damaged (" + problem + ") and the copy " + good->path + " could not be put in its place: " + reason;
    }
    return false;
  }
  ms::Log(ms::kError,
          " The database %s was damaged (%s): it was kept as %s and the copy %s of %s was put "
          "in its place\r\n",
          database.c_str(), problem.c_str(), aside.c_str(), good->path.c_str(), good->time.c_str());
  return true;
}

// A missing file while copies of it, or what a restore or a repair leaves,
// are there is a database that was lost, not a new one: the start is
// refused rather than run on an empty database.
bool MissingButCopied(const std::string& database, std::string* error) {
  if (platform::GetPathKind(database.c_str()) != platform::PathKind::kMissing) return false;
  const std::vector<std::string> leftovers = RestoreLeftovers(database);
  if (leftovers.empty() && ListBackupCopies(database).empty()) return false;
  if (error) {
    std::string found;
    for (const std::string& f : leftovers) found += (found.empty() ? "" : ", ") + f;
    if (found.empty()) found = "copies of it are in " + BackupFolderOf(database);
    *error = "it is missing while " + found +
             " exist: put a copy in its place with --restore N (--list-backups shows them), or move "
             "them away to start with an empty database";
  }
  return true;
}

void ReleaseFile(DataInterfaceWorkerThread_t* worker) {
  ReleaseDatabaseLock(&worker->file.lock);
  worker->file.path.clear();
}

// A copy when something was written since the last one.
void CopyIfChanged(DataInterfaceWorkerThread_t* worker) {
  databaseFile_t& file = worker->file;
  file.lastCopyMs = platform::TickCountMs();
  const std::int64_t changes = sqlite3_total_changes64(worker->database);
  if (changes == file.changesAtCopy) return;
  std::string reason;
  if (BackUpDatabase(worker->database, file.path, std::time(nullptr), file.backupKeep, nullptr, &reason)) {
    file.changesAtCopy = changes;
    file.copyCurrent = true;
  } else {
    file.copyCurrent = false;
    ms::Log(ms::kError, " No backup copy of %s could be made: %s\r\n", file.path.c_str(),
            reason.c_str());
  }
}

// The file the connection has open is no longer at its path (deleted, or
// another file put there): the open connection still reads everything, so
// it is copied to the path, the other file kept aside, and the connection
// opened again on the new file.
void WriteFileAgain(DataInterfaceWorkerThread_t* worker, const platform::FileIdentity& found) {
  databaseFile_t& file = worker->file;
  const std::string& path = file.path;
  const std::string fresh = RewriteName(path);
  std::error_code ec;
  std::filesystem::remove(fresh, ec);
  sqlite3* to = nullptr;
  bool copied = sqlite3_open_v2(fresh.c_str(), &to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK;
  if (copied) {
    sqlite3_backup* backup = sqlite3_backup_init(to, "main", worker->database, "main");
    copied = backup != nullptr && sqlite3_backup_step(backup, -1) == SQLITE_DONE;
    sqlite3_backup_finish(backup);
    copied = copied && sqlite3_errcode(to) == SQLITE_OK &&
             sqlite3_exec(to, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  const std::string reason = to ? sqlite3_errmsg(to) : "cannot create " + fresh;
  sqlite3_close(to);
  if (!copied) {
    std::filesystem::remove(fresh, ec);
    // Said once; the next job tries again.
    if (!(found == file.lostIdentity)) {
      file.lostIdentity = found;
      ms::Log(ms::kError,
              " The database %s is gone from its place and cannot be written again: %s\r\n",
              path.c_str(), reason.c_str());
    }
    return;
  }
  // Closing checkpoints into the old file and removes the log files at the
  // path, which are the old file's. The lock on the old file goes with it.
  platform::ReleaseFileLock(&file.lock.onFile, nullptr);
  sqlite3_close(worker->database);
  worker->database = nullptr;
  std::string aside;
  if (found.exists) {
    aside = ReplacedName(path, std::time(nullptr));
    std::filesystem::rename(path, aside, ec);
  }
  std::filesystem::rename(fresh, path, ec);
  std::string error;
  worker->database = OpenDatabase(path.c_str(), worker->busyTimeoutMs, &error);
  if (worker->database == nullptr) {
    // Nothing left to write to: the jobs fail and the saves stay pending.
    ms::Log(ms::kError, " The database %s could not be opened again: %s\r\n", path.c_str(),
            error.c_str());
    worker->database = OpenDatabase(":memory:", worker->busyTimeoutMs, &error);
    return;
  }
  SetJournal(worker->database);
  file.identity = platform::IdentifyFile(path.c_str());
  platform::TakeLockOnFile(path.c_str(), &file.lock.onFile);
  file.changesAtCopy = -1;  // the next due copy is made
  file.copyCurrent = false;
  if (found.exists) {
    ms::Log(ms::kError,
            " The database %s was replaced while the program ran: the other file was kept as %s "
            "and the database was written again from the running program\r\n",
            path.c_str(), aside.c_str());
  } else {
    ms::Log(ms::kError,
            " The database %s was deleted while the program ran: it was written again from the "
            "running program\r\n",
            path.c_str());
  }
}

}  // namespace

bool OpenFileDatabase(DataInterfaceWorkerThread_t* worker, const char* name, std::string* error) {
  databaseFile_t& file = worker->file;
  switch (TakeDatabaseLock(name, &file.lock, error)) {
    case DatabaseLockResult::kTaken:
      break;
    case DatabaseLockResult::kHeld:
      return false;
    case DatabaseLockResult::kCannotLock:
      // Most often the folder is missing: SQLite's own reason says so.
      if (sqlite3* database = OpenDatabase(name, worker->busyTimeoutMs, error)) {
        sqlite3_close(database);
        if (error) *error = "the lock file " + LockFileName(name) + " cannot be made";
      }
      return false;
  }
  // The lock on the file itself was only a look: a repair below may put
  // another file in its place, which Windows refuses while a handle is
  // open. The name's lock keeps every other copy of the program out.
  platform::ReleaseFileLock(&file.lock.onFile, nullptr);
  file.path = name;
  sqlite3* database = nullptr;
  bool ok = !MissingButCopied(name, error);
  if (ok) RemoveHalfCopies(name);
  // Whether the newest copy still holds what the file holds, read before
  // anything opens the file.
  const bool copyCurrent = ok && NewestCopyIsCurrent(name);
  ok = ok && CheckAndRepair(name, error) && (database = OpenDatabase(name, worker->busyTimeoutMs, error)) != nullptr;
  // Now on the file that is there (a repair may have put another in place,
  // and a new database was made just now).
  if (ok && platform::TakeLockOnFile(name, &file.lock.onFile) != platform::FileLockResult::kTaken) {
    if (error) *error = "another copy of the program is using it (through another name): close that copy first";
    ok = false;
  }
  int version = 0;
  if (ok && (!IntValue(database, "PRAGMA user_version", &version) || version > kLayoutVersion)) {
    if (error) {
      *error = "it has layout version " + std::to_string(version) + ", newer than this program's " +
               std::to_string(kLayoutVersion) + ": use the program that wrote it, or restore an older copy";
    }
    ok = false;
  }
  file.copyCurrent = copyCurrent;
  // A new file holds nothing to copy yet.
  const bool holdsCharacters = ok && HasCharacterTable(database);
  // The first copy of the run, when the file changed since the newest; it
  // is also the one before a layout change.
  if (holdsCharacters && (!copyCurrent || version < kLayoutVersion)) {
    std::string reason;
    file.copyCurrent = BackUpDatabase(database, name, std::time(nullptr), file.backupKeep, nullptr, &reason);
    if (!file.copyCurrent) {
      if (version < kLayoutVersion) {
        if (error) *error = "its layout needs a change and no copy could be made first: " + reason;
        ok = false;
      } else {
        ms::Log(ms::kWarn, " No backup copy of %s could be made: %s\r\n", name, reason.c_str());
      }
    }
  }
  if (ok && version < kLayoutVersion) {
    ok = UpgradeLayout(database, version, error);
    file.copyCurrent = false;  // the copy is of the layout before
  }
  if (!ok) {
    sqlite3_close(database);
    ReleaseFile(worker);
    return false;
  }
  SetJournal(database);
  worker->database = database;
  file.identity = platform::IdentifyFile(name);
  // Without a copy of what the file holds, the stop makes one; a new file
  // is copied once something is written to it.
  file.changesAtCopy = file.copyCurrent || !holdsCharacters ? sqlite3_total_changes64(database) : -1;
  file.lastCopyMs = platform::TickCountMs();
  return true;
}

DatabaseLockResult TakeDatabaseLock(const std::string& database, databaseLock_t* held, std::string* error) {
  std::error_code ec;
  const std::filesystem::path given(std::u8string(database.begin(), database.end()));
  std::filesystem::path resolved = std::filesystem::weakly_canonical(given, ec);
  if (ec) resolved = given;
  const std::u8string text = resolved.u8string();
  const std::string lock = LockFileName(std::string(text.begin(), text.end()));
  const platform::FileLockResult named = platform::TakeFileLock(lock.c_str(), &held->onName);
  if (named == platform::FileLockResult::kCannotCreate) return DatabaseLockResult::kCannotLock;
  if (named == platform::FileLockResult::kHeld) {
    if (error) *error = "another copy of the program is using it (" + lock + " is held): close that copy first";
    return DatabaseLockResult::kHeld;
  }
  // The file may be reached by another name that has a .lock of its own.
  if (platform::TakeLockOnFile(database.c_str(), &held->onFile) == platform::FileLockResult::kHeld) {
    platform::ReleaseFileLock(&held->onName, nullptr);
    if (error) *error = "another copy of the program is using it (through another name): close that copy first";
    return DatabaseLockResult::kHeld;
  }
  held->nameFile = lock;
  return DatabaseLockResult::kTaken;
}

void ReleaseDatabaseLock(databaseLock_t* lock) {
  platform::ReleaseFileLock(&lock->onFile, nullptr);
  platform::ReleaseFileLock(&lock->onName, lock->nameFile.c_str());
  lock->nameFile.clear();
}

bool IsFileDatabaseName(const char* name) {
  return name[0] != '\0' && std::strcmp(name, ":memory:") != 0 && std::strncmp(name, "file:", 5) != 0;
}

bool OpenMemoryDatabase(DataInterfaceWorkerThread_t* worker, const char* name, std::string* error) {
  sqlite3* database = OpenDatabase(name, worker->busyTimeoutMs, error);
  if (database == nullptr) return false;
  if (!UpgradeLayout(database, 0, error)) {
    sqlite3_close(database);
    return false;
  }
  SetJournal(database);
  worker->database = database;
  return true;
}

std::uint32_t MsUntilCopy(const DataInterfaceWorkerThread_t* worker) {
  const std::uint32_t since = platform::TickCountMs() - worker->file.lastCopyMs;
  return since >= worker->file.backupIntervalMs ? 0 : worker->file.backupIntervalMs - since;
}

void KeepDatabaseFile(DataInterfaceWorkerThread_t* worker) {
  if (worker->file.path.empty() || worker->database == nullptr) return;
  const platform::FileIdentity now = platform::IdentifyFile(worker->file.path.c_str());
  if (!(now == worker->file.identity)) WriteFileAgain(worker, now);
  if (MsUntilCopy(worker) == 0) CopyIfChanged(worker);
}

void CopyDatabaseNow(DataInterfaceWorkerThread_t* worker) {
  databaseFile_t& file = worker->file;
  if (file.path.empty()) {
    ms::Log(ms::kWarn, " The characters live in memory: there is no file to copy\r\n");
    return;
  }
  std::string made, reason;
  if (BackUpDatabase(worker->database, file.path, std::time(nullptr), file.backupKeep, &made, &reason)) {
    file.changesAtCopy = sqlite3_total_changes64(worker->database);
    file.copyCurrent = true;
    file.lastCopyMs = platform::TickCountMs();
    ms::Log(ms::kInfo, " A copy of the database was made: %s\r\n", made.c_str());
  } else {
    ms::Log(ms::kError, " No backup copy of %s could be made: %s\r\n", file.path.c_str(),
            reason.c_str());
  }
}

void CloseDatabase(DataInterfaceWorkerThread_t* worker) {
  databaseFile_t& file = worker->file;
  bool current = false;
  if (!file.path.empty() && worker->database != nullptr) {
    const platform::FileIdentity now = platform::IdentifyFile(file.path.c_str());
    if (!(now == file.identity)) WriteFileAgain(worker, now);
    CopyIfChanged(worker);
    current = file.copyCurrent && file.changesAtCopy == sqlite3_total_changes64(worker->database);
  }
  sqlite3_close(worker->database);
  worker->database = nullptr;
  // Noted once the connection is closed, so that the file's time is final:
  // the next start then makes no copy of a file that did not change.
  if (current) NoteNewestCopyIsCurrent(file.path);
  ReleaseFile(worker);
}
