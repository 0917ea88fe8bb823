/*
 * Lists and restores the copies of the character database for --list-backups and --restore. Both
 * refuse a database that is not a file name, then work from ListBackupCopies, whose order gives
 * the numbers the list prints and the restore accepts. A restore takes the database lock and gives
 * up the lock on the file itself while keeping the name's lock. It then checks the chosen copy and
 * only after that puts it in place, keeping the replaced file under a before-restore name.
 */
#include "host/backup_commands.h"

#include <ctime>
#include <vector>

#include "game/store/backups.h"
#include "game/store/database_file.h"
#include "platform/file_lock.h"

namespace ms::host {
namespace {

// The copy `which` names: a number of the list, else a file name.
std::string ChosenCopy(const std::vector<backupCopy_t>& copies, const std::string& which) {
  // Up to four digits count as a list number: "3" picks copies[2], while "0", a number past the
  // end or an empty list yields "" so the caller reports no such copy. The four-digit limit keeps
  // std::stoi within int range, and longer text such as "12345" is taken as a file name as it
  // stands.
  if (!which.empty() && which.size() <= 4 && which.find_first_not_of("0123456789") == std::string::npos) {
    const std::size_t n = static_cast<std::size_t>(std::stoi(which));
    return n >= 1 && n <= copies.size() ? copies[n - 1].path : "";
  }
  return which;
}

}  // namespace

int ListBackups(const Settings& settings, std::FILE* out) {
  const std::string& database = settings.database;
  if (!IsFileDatabaseName(database.c_str())) {
    std::fprintf(out, "The characters live in memory (%s): there are no copies.\n", database.c_str());
    return 1;
  }
  const std::vector<backupCopy_t> copies = ListBackupCopies(database);
  if (copies.empty()) {
    std::fprintf(out, "No copies of %s in %s.\n", database.c_str(), BackupFolderOf(database).c_str());
    return 0;
  }
  std::fprintf(out, "Copies of %s, newest first:\n", database.c_str());
  for (std::size_t i = 0; i < copies.size(); ++i) {
    const backupCopy_t& c = copies[i];
    const databaseCheck_t check = CheckDatabaseFile(c.path);
    const std::string result = check.ok ? "ok" : "fails its check: " + check.problem;
    // A negative count is printed as 0 characters.
    const int characters = check.characters < 0 ? 0 : check.characters;
    std::fprintf(out, "%3zu  %-19s  %10llu bytes  %5d %-10s  %s  %s\n", i + 1, c.time.c_str(),
                 static_cast<unsigned long long>(c.size), characters, characters == 1 ? "character" : "characters",
                 result.c_str(), c.path.c_str());
  }
  std::fprintf(out, "Restore one with --restore N (the number above) while the program is not running.\n");
  return 0;
}

int RestoreBackup(const Settings& settings, const std::string& which, std::FILE* out) {
  const std::string& database = settings.database;
  if (!IsFileDatabaseName(database.c_str())) {
    std::fprintf(out, "The characters live in memory (%s): there is nothing to restore.\n", database.c_str());
    return 1;
  }
  // The list is read afresh here, so a number means what --list-backups would show at this moment.
  const std::string copy = ChosenCopy(ListBackupCopies(database), which);
  if (copy.empty()) {
    std::fprintf(out, "There is no copy %s: --list-backups shows the copies.\n", which.c_str());
    return 1;
  }
  databaseLock_t lock;
  std::string error;
  if (TakeDatabaseLock(database, &lock, &error) != DatabaseLockResult::kTaken) {
    std::fprintf(out, "Not restored: another copy of the program is using %s. Close it first.\n", database.c_str());
    return 1;
  }
  // The lock on the file itself would keep the rename from replacing it on
  // Windows; the name's lock goes on keeping every other copy out.
  platform::ReleaseFileLock(&lock.onFile, nullptr);
  // status stays 1 unless the copy is put in place.
  int status = 1;
  const databaseCheck_t check = CheckDatabaseFile(copy);
  // The kept name comes from the current time, taken before the copy replaces the file.
  const std::string keptAs = BeforeRestoreName(database, std::time(nullptr));
  // A copy that passes its check but has a negative count is refused too, reported as having no
  // characters table.
  if (!check.ok || check.characters < 0) {
    std::fprintf(out, "Not restored: %s fails its check (%s).\n", copy.c_str(),
                 check.ok ? "no characters table" : check.problem.c_str());
  } else if (!PutCopyInPlace(copy, database, keptAs, &error)) {
    std::fprintf(out, "Not restored: %s\n", error.c_str());
  } else {
    std::fprintf(out, "Restored %s (%d %s) as %s; the file it replaced, if any, is kept as %s.\n",
                 copy.c_str(), check.characters, check.characters == 1 ? "character" : "characters",
                 database.c_str(), keptAs.c_str());
    status = 0;
  }
  // Reached on every path once the lock was taken, including both refusals above.
  ReleaseDatabaseLock(&lock);
  return status;
}

}  // namespace ms::host
