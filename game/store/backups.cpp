#include "game/store/backups.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <system_error>

#include "common/log.h"
#include "platform/system.h"

namespace fs = std::filesystem;

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t DayNumber(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The day of a copy's stamp "YYYYMMDD-HHMMSS".
std::int64_t DayOfStamp(const std::string& stamp) {
  return DayNumber(std::atoi(stamp.substr(0, 4).c_str()), static_cast<unsigned>(std::atoi(stamp.substr(4, 2).c_str())),
                   static_cast<unsigned>(std::atoi(stamp.substr(6, 2).c_str())));
}

// The stamp of a copy's name whatever its stem: the 15 characters before ".db".
std::string StampOfName(const std::string& name) {
  return name.size() >= 19 ? name.substr(name.size() - 18, 15) : std::string();
}

// "<size> <digest>" of the file now; empty when it is missing or unreadable.
// The content, not the time: a write in the same clock tick as the last one
// leaves the time as it was.
std::string SizeAndContent(const std::string& path) {
  std::ifstream in(fs::path(std::u8string(path.begin(), path.end())), std::ios::binary);
  if (!in) return "";
  // FNV-1a, 64 bits: it only tells a changed file from the same one.
  std::uint64_t digest = 14695981039346656037ull;
  std::uint64_t size = 0;
  char chunk[64 * 1024];
  while (in.read(chunk, sizeof(chunk)) || in.gcount() > 0) {
    const std::streamsize got = in.gcount();
    for (std::streamsize i = 0; i < got; ++i) {
      digest = (digest ^ static_cast<unsigned char>(chunk[i])) * 1099511628211ull;
    }
    size += static_cast<std::uint64_t>(got);
  }
  if (in.bad()) return "";
  char text[48];
  std::snprintf(text, sizeof(text), "%llu %016llx", static_cast<unsigned long long>(size),
                static_cast<unsigned long long>(digest));
  return text;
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

}  // namespace

std::vector<std::string> CopiesToRemove(std::vector<std::string> names, int keep, std::time_t now) {
  std::sort(names.begin(), names.end(), std::greater<>());
  std::tm local{};
  platform::ToLocalCalendar(static_cast<std::int64_t>(now), &local);
  const std::int64_t today = DayNumber(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                                       static_cast<unsigned>(local.tm_mday));
  const std::size_t kept = static_cast<std::size_t>(std::max(keep, 1));
  std::set<std::int64_t> daysSeen, weeksSeen;
  std::vector<std::string> removed;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // A copy dated after today (the clock went back) counts as today's.
    const std::int64_t age = std::max<std::int64_t>(0, today - DayOfStamp(StampOfName(names[i])));
    // Newest first, so the first copy met of a day or a week is its newest.
    const bool newestOfDay = age < kBackupDaysKept && daysSeen.insert(age).second;
    const bool newestOfWeek = age < 7 * kBackupWeeksKept && weeksSeen.insert(age / 7).second;
    if (i >= kept && !newestOfDay && !newestOfWeek) removed.push_back(names[i]);
  }
  return removed;
}

bool NewestCopyIsCurrent(const std::string& database) {
  const std::vector<backupCopy_t> copies = ListBackupCopies(database);
  if (copies.empty() || copies[0].legacy) return false;
  // A log beside the file holds writes the file does not show yet.
  std::error_code ec;
  if (fs::exists(database + kSqliteLogTails[0], ec) && fs::file_size(database + kSqliteLogTails[0], ec) > 0) {
    return false;
  }
  std::ifstream in(CurrentNoteName(database), std::ios::binary);
  std::string copy, file;
  std::getline(in, copy);
  std::getline(in, file);
  const std::string now = SizeAndContent(database);
  return in && !now.empty() && copy == fs::path(copies[0].path).filename().string() && file == now;
}

void NoteNewestCopyIsCurrent(const std::string& database) {
  const std::vector<backupCopy_t> copies = ListBackupCopies(database);
  const std::string note = CurrentNoteName(database);
  const std::string now = SizeAndContent(database);
  if (copies.empty() || copies[0].legacy || now.empty()) {
    RemoveQuietly(note);
    return;
  }
  std::ofstream out(note, std::ios::binary | std::ios::trunc);
  out << fs::path(copies[0].path).filename().string() << "\n" << now << "\n";
  out.close();
  if (!out) RemoveQuietly(note);
}

std::vector<backupCopy_t> ListBackupCopies(const std::string& database) {
  std::vector<backupCopy_t> copies;
  const std::string stem = DatabaseStemOf(database);
  std::error_code ec;
  for (fs::directory_iterator it(BackupFolderOf(database), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const std::string s = BackupStampOf(name, stem);
    if (s.empty() || !it->is_regular_file(ec)) continue;
    backupCopy_t copy;
    copy.path = it->path().string();
    copy.time = s.substr(0, 4) + "-" + s.substr(4, 2) + "-" + s.substr(6, 2) + " " + s.substr(9, 2) + ":" +
                s.substr(11, 2) + ":" + s.substr(13, 2);
    copy.size = static_cast<std::uint64_t>(it->file_size(ec));
    copies.push_back(copy);
  }
  std::sort(copies.begin(), copies.end(), [](const backupCopy_t& a, const backupCopy_t& b) { return a.path > b.path; });
  const std::string legacy = LegacyBackupName(database);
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
  if (!fs::is_regular_file(PathOfUtf8(path), ec)) {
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
  const std::string stem = DatabaseStemOf(database);
  std::vector<std::string> names;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string n = it->path().filename().string();
    if (!BackupStampOf(n, stem).empty()) names.push_back(n);
  }
  const std::string newest = names.empty() ? "" : *std::max_element(names.begin(), names.end());
  // A copy's name sorts after every earlier one: two copies in one second,
  // or an hour that repeats when the clock goes back, take the next free
  // second instead.
  std::time_t stamp = when;
  for (int i = 0; i < 7200 && BackupNameFor(database, stamp) <= newest; ++i) ++stamp;
  const std::string name = BackupNameFor(database, stamp);
  const std::string final = (folder / name).string();
  const std::string part = PartNameOf(final);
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
  for (const std::string& old : CopiesToRemove(names, keep, when)) RemoveQuietly((folder / old).string());
  return true;
}

bool PutCopyInPlace(const std::string& copy, const std::string& database, const std::string& keptAs,
                    std::string* error) {
  const std::string restoring = RestoringName(database);
  std::error_code ec;
  fs::copy_file(PathOfUtf8(copy), restoring, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    RemoveQuietly(restoring);
    if (error) *error = restoring + ": " + ec.message();
    return false;
  }
  if (fs::exists(database, ec)) {
    // The log goes into the file first, so that the file kept aside holds
    // everything and nothing is lost when the log is removed below. A
    // damaged file refuses; its log is then kept aside with it.
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
      sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
    if (!keptAs.empty()) {
      for (const char* tail : {"", kSqliteLogTails[0], kSqliteLogTails[1]}) {
        if (*tail != '\0' && !fs::exists(database + tail, ec)) continue;
        fs::copy_file(database + tail, keptAs + tail, fs::copy_options::overwrite_existing, ec);
        if (ec) {
          RemoveQuietly(restoring);
          if (error) *error = keptAs + tail + ": " + ec.message();
          return false;
        }
      }
    }
  }
  // The log files belong to the file they sit beside: left beside the copy,
  // SQLite would play them into it.
  for (const char* tail : kSqliteLogTails) RemoveQuietly(database + tail);
  // The rename replaces the old file in one step.
  fs::rename(restoring, database, ec);
  if (ec) {
    RemoveQuietly(restoring);
    if (error) *error = database + ": " + ec.message();
    return false;
  }
  return true;
}
