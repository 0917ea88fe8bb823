/*
 * Builds every file name a database keeps beside itself by adding fixed suffixes to the database's
 * path, with TimeSuffix supplying the local time stamp for the timed ones. BackupNameFor and
 * BackupStampOf work as a pair: a name built by the first gives back its 15-character stamp from
 * the second when given the same stem. RestoreLeftovers scans the database's folder for names made
 * by the restore and repair builders that exist on disk now.
 */
#include "game/store/database_names.h"

#include <filesystem>
#include <system_error>

#include "platform/system.h"

namespace fs = std::filesystem;

namespace {

// Eight digits, a dash, six digits: the strftime pattern in TimeSuffix without its leading dash.
constexpr std::size_t kStampLength = 15;  // YYYYMMDD-HHMMSS
constexpr const char* kPart = ".part";
constexpr const char* kRestoring = ".restoring";
constexpr const char* kBeforeRestore = ".before-restore";
constexpr const char* kDamaged = ".damaged";

}  // namespace

// The string's bytes are taken as they are, with no check that they form valid UTF-8.
fs::path PathOfUtf8(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string TimeSuffix(std::time_t when) {
  std::tm local{};
  platform::ToLocalCalendar(static_cast<std::int64_t>(when), &local);
  // The 16 characters of the suffix and its terminator fit with room to spare.
  char text[24];
  std::strftime(text, sizeof(text), "-%Y%m%d-%H%M%S", &local);
  return text;
}

std::string LockFileName(const std::string& database) { return database + ".lock"; }

std::string BackupFolderOf(const std::string& database) {
  // A database given without a folder has an empty parent, so the result is the relative
  // "backups".
  return (fs::path(database).parent_path() / "backups").string();
}

// "saves/world.db" gives "world"; a name without an extension is returned whole.
std::string DatabaseStemOf(const std::string& database) { return fs::path(database).stem().string(); }

std::string BackupNameFor(const std::string& database, std::time_t when) {
  return DatabaseStemOf(database) + TimeSuffix(when) + ".db";
}

std::string BackupStampOf(const std::string& name, const std::string& stem) {
  // Stem, dash, stamp and ".db": for stem "world" the only length accepted is 5+1+15+3 = 24, as in
  // "world-YYYYMMDD-HHMMSS.db".
  const std::size_t want = stem.size() + 1 + kStampLength + 3;
  if (name.size() != want || name.compare(0, stem.size(), stem) != 0 || name[stem.size()] != '-' ||
      name.compare(want - 3, 3, ".db") != 0) {
    return "";
  }
  const std::string stamp = name.substr(stem.size() + 1, kStampLength);
  for (std::size_t i = 0; i < stamp.size(); ++i) {
    const bool digit = stamp[i] >= '0' && stamp[i] <= '9';
    // Only the shape is checked: position 8 must be the dash and every other position a digit, so
    // "99999999-999999" passes.
    if (i == 8 ? stamp[i] != '-' : !digit) return "";
  }
  return stamp;
}

std::string PartNameOf(const std::string& copy) { return copy + kPart; }

bool IsPartName(const std::string& name) {
  const std::string extension = fs::path(name).extension().string();
  // "x.part" has the extension ".part"; "x.part-journal" has ".part-journal", which is caught by
  // the prefix test.
  return extension == kPart || extension.rfind(std::string(kPart) + "-", 0) == 0;
}

std::string LegacyBackupName(const std::string& database) { return database + ".bak"; }
std::string CurrentNoteName(const std::string& database) {
  return (fs::path(BackupFolderOf(database)) / (DatabaseStemOf(database) + ".current")).string();
}
std::string RestoringName(const std::string& database) { return database + kRestoring; }
std::string BeforeRestoreName(const std::string& database, std::time_t when) {
  return database + kBeforeRestore + TimeSuffix(when);
}
std::string DamagedName(const std::string& database, std::time_t when) {
  return database + kDamaged + TimeSuffix(when);
}
std::string RewriteName(const std::string& database) { return database + ".rewrite"; }
std::string ReplacedName(const std::string& database, std::time_t when) {
  return database + ".replaced" + TimeSuffix(when);
}

std::vector<std::string> RestoreLeftovers(const std::string& database) {
  std::vector<std::string> found;
  const fs::path path(database);
  const std::string file = path.filename().string();
  std::error_code ec;
  fs::path folder = path.parent_path();
  // An empty folder becomes ".", so the returned paths then start with "./".
  if (folder.empty()) folder = ".";
  // An error while opening or stepping ends the scan quietly, returning what was found so far.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The name must be longer than the database's file name and begin with it; what follows is the
    // tail tested below.
    if (name.size() <= file.size() || name.compare(0, file.size(), file) != 0) continue;
    const std::string tail = name.substr(file.size());
    if (tail == kRestoring || tail.rfind(kBeforeRestore, 0) == 0 || tail.rfind(kDamaged, 0) == 0) {
      // Their own log files are part of them, not leftovers of their own.
      if (tail.size() > 4 && (tail.compare(tail.size() - 4, 4, "-wal") == 0 ||
                              tail.compare(tail.size() - 4, 4, "-shm") == 0)) {
        continue;
      }
      found.push_back(it->path().string());
    }
  }
  return found;
}
