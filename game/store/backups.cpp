#include "game/store/backups.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <system_error>

#include "common/log.h"
#include "platform/system.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kStampLength = 15;  // YYYYMMDD-HHMMSS

std::string StemOf(const std::string& database) { return fs::path(database).stem().string(); }

// The time stamp of a copy's name, or empty when the name is not one of
// `stem`'s copies.
std::string StampOf(const std::string& name, const std::string& stem) {
  const std::size_t want = stem.size() + 1 + kStampLength + 3;
  if (name.size() != want || name.compare(0, stem.size(), stem) != 0 || name[stem.size()] != '-' ||
      name.compare(want - 3, 3, ".db") != 0) {
    return "";
  }
  const std::string stamp = name.substr(stem.size() + 1, kStampLength);
  for (std::size_t i = 0; i < stamp.size(); ++i) {
    const bool digit = stamp[i] >= '0' && stamp[i] <= '9';
    if (i == 8 ? stamp[i] != '-' : !digit) return "";
  }
  return stamp;
}

// Runs a statement that yields one value; its text, or empty.
bool FirstText(sqlite3* db, const char* sql, std::string* out) {
  sqlite3_stmt* stmt = nullptr;
  bool ok = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW;
  if (ok) {
    const unsigned char* text = sqlite3_column_text(stmt, 0);
    *out = text ? reinterpret_cast<const char*>(text) : "";
  }
  sqlite3_finalize(stmt);
  return ok;
}

void RemoveQuietly(const std::string& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// Moves `from` to `to` when it exists.
bool MoveIfThere(const std::string& from, const std::string& to, std::string* error) {
  std::error_code ec;
  if (!fs::exists(from, ec)) return true;
  fs::rename(from, to, ec);
  if (ec && error) *error = from + ": " + ec.message();
  return !ec;
}

}  // namespace

std::string TimeSuffix(std::time_t when) {
  std::tm local{};
  platform::ToLocalCalendar(static_cast<std::int64_t>(when), &local);
  char text[24];
  std::strftime(text, sizeof(text), "-%Y%m%d-%H%M%S", &local);
  return text;
}

std::string BackupFolderOf(const std::string& database) {
  return (fs::path(database).parent_path() / "backups").string();
}

std::string BackupNameFor(const std::string& database, std::time_t when) {
  return StemOf(database) + TimeSuffix(when) + ".db";
}

std::vector<std::string> CopiesToRemove(std::vector<std::string> names, int keep) {
  std::sort(names.begin(), names.end(), std::greater<>());
  const std::size_t kept = static_cast<std::size_t>(std::max(keep, 1));
  if (names.size() <= kept) return {};
  return std::vector<std::string>(names.begin() + static_cast<std::ptrdiff_t>(kept), names.end());
}

std::vector<backupCopy_t> ListBackupCopies(const std::string& database) {
  std::vector<backupCopy_t> copies;
  const std::string stem = StemOf(database);
  std::error_code ec;
  for (fs::directory_iterator it(BackupFolderOf(database), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const std::string s = StampOf(name, stem);
    if (s.empty() || !it->is_regular_file(ec)) continue;
    backupCopy_t copy;
    copy.path = it->path().string();
    copy.time = s.substr(0, 4) + "-" + s.substr(4, 2) + "-" + s.substr(6, 2) + " " + s.substr(9, 2) + ":" +
                s.substr(11, 2) + ":" + s.substr(13, 2);
    copy.size = static_cast<std::uint64_t>(it->file_size(ec));
    copies.push_back(copy);
  }
  std::sort(copies.begin(), copies.end(), [](const backupCopy_t& a, const backupCopy_t& b) { return a.path > b.path; });
  const std::string legacy = database + ".bak";
  if (fs::is_regular_file(legacy, ec)) {
    backupCopy_t copy;
    copy.path = legacy;
    copy.time = "older version's copy";
    copy.size = static_cast<std::uint64_t>(fs::file_size(legacy, ec));
    copy.legacy = true;
    copies.push_back(copy);
  }
  return copies;
}

databaseCheck_t CheckDatabaseFile(const std::string& path) {
  databaseCheck_t check;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    check.problem = "no such file";
    return check;
  }
  sqlite3* db = nullptr;
  // Read-write without create: a log left by a crash (-wal) is taken in,
  // as the store's own open would.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    check.problem = db ? sqlite3_errmsg(db) : "cannot open";
    sqlite3_close(db);
    return check;
  }
  std::string result;
  if (!FirstText(db, "PRAGMA quick_check", &result)) {
    check.problem = sqlite3_errmsg(db);
  } else if (result != "ok") {
    // The first problem found, on one line.
    std::replace(result.begin(), result.end(), '\n', ' ');
    check.problem = result.substr(0, 200);
  } else {
    check.ok = true;
    std::string text;
    if (FirstText(db, "PRAGMA user_version", &text)) check.layoutVersion = std::atoi(text.c_str());
    if (FirstText(db, "SELECT COUNT(*) FROM characters", &text)) check.characters = std::atoi(text.c_str());
  }
  sqlite3_close(db);
  return check;
}

bool BackUpDatabase(sqlite3* from, const std::string& database, std::time_t when, int keep, std::string* made,
                    std::string* error) {
  const fs::path folder = BackupFolderOf(database);
  std::error_code ec;
  fs::create_directories(folder, ec);
  const std::string stem = StemOf(database);
  std::vector<std::string> names;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string n = it->path().filename().string();
    if (!StampOf(n, stem).empty()) names.push_back(n);
  }
  const std::string newest = names.empty() ? "" : *std::max_element(names.begin(), names.end());
  // A copy's name sorts after every earlier one: two copies in one second,
  // or an hour that repeats when the clock goes back, take the next free
  // second instead.
  std::time_t stamp = when;
  for (int i = 0; i < 7200 && BackupNameFor(database, stamp) <= newest; ++i) ++stamp;
  const std::string name = BackupNameFor(database, stamp);
  const std::string final = (folder / name).string();
  const std::string part = final + ".part";
  RemoveQuietly(part);
  sqlite3* to = nullptr;
  bool copied = sqlite3_open_v2(part.c_str(), &to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK;
  if (copied) {
    sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
    copied = backup != nullptr && sqlite3_backup_step(backup, -1) == SQLITE_DONE;
    sqlite3_backup_finish(backup);
    copied = copied && sqlite3_errcode(to) == SQLITE_OK;
    // A copy is a plain file, read without a log beside it.
    copied = copied && sqlite3_exec(to, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  if (!copied && error) *error = to ? sqlite3_errmsg(to) : "cannot create " + part;
  sqlite3_close(to);
  if (!copied) {
    RemoveQuietly(part);
    return false;
  }
  const databaseCheck_t check = CheckDatabaseFile(part);
  if (!check.ok) {
    RemoveQuietly(part);
    ms::Log(ms::kError, " The backup copy %s failed its check (%s) and was removed\r\n",
            final.c_str(), check.problem.c_str());
    if (error) *error = "the copy failed its check: " + check.problem;
    return false;
  }
  fs::rename(part, final, ec);
  if (ec) {
    RemoveQuietly(part);
    if (error) *error = ec.message();
    return false;
  }
  if (made) *made = final;

  names.push_back(name);
  for (const std::string& old : CopiesToRemove(names, keep)) RemoveQuietly((folder / old).string());
  return true;
}

bool PutCopyInPlace(const std::string& copy, const std::string& database, const std::string& suffix,
                    std::string* error) {
  // The log files belong to the file they sit beside: left beside the copy,
  // SQLite would play them into it.
  for (const char* tail : {"", "-wal", "-shm"}) {
    const std::string file = database + tail;
    if (suffix.empty()) {
      if (*tail != '\0') RemoveQuietly(file);
    } else if (!MoveIfThere(file, database + suffix + tail, error)) {
      return false;
    }
  }
  const std::string temporary = database + ".restoring";
  std::error_code ec;
  fs::copy_file(copy, temporary, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(temporary, database, ec);
  if (ec) {
    RemoveQuietly(temporary);
    if (error) *error = ec.message();
    return false;
  }
  return true;
}
