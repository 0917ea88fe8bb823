/*
 * Runs one character export or import as a database job and reports the result as a single answer
 * line through the job's callback. CharacterTransferJob takes ownership of the heap job,
 * dispatches to Import or Export, and turns path-library exceptions into a failure answer. Export
 * checks the target with ExportTargetAllowed, reads the character, lets pending saves update its
 * kept and played state, then writes the file. Import loads the file and reports what
 * ImportCharacter left out or held in range.
 */
#include "game/store/character_transfer.h"

#include <sqlite3.h>

#include <exception>
#include <filesystem>
#include <system_error>

#include "game/store/character_file.h"
#include "game/store/database_names.h"
#include "game/store/pending_saves.h"

namespace fs = std::filesystem;

namespace {

fs::path PathOf(const std::string& utf8) { return PathOfUtf8(utf8); }

// True when `a` and `b` name the same existing file.
bool SameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  // A missing path sets ec, so a name that does not exist counts as a different file rather than a
  // match.
  return fs::equivalent(a, b, ec) && !ec;
}

// True when `path` lies in `folder` (both existing or not: compared by
// their resolved forms).
bool Inside(const fs::path& path, const fs::path& folder) {
  std::error_code ec;
  const fs::path p = fs::weakly_canonical(path, ec);
  if (ec) return false;
  const fs::path f = fs::weakly_canonical(folder, ec);
  if (ec) return false;
  // Compares whole path elements, so /d/backups/x.db lies in /d/backups but /d/backupsX/x.db does
  // not; the folder itself also counts as inside.
  auto pi = p.begin();
  for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
    if (pi == p.end() || *pi != *fi) return false;
  }
  return true;
}

void Export(sqlite3* database, const characterTransfer_t& job) {
  characterFile_t file;
  std::string reason;
  // An in-memory connection may give null or an empty name; either becomes "", which skips the
  // database checks.
  const char* open = sqlite3_db_filename(database, "main");
  const std::string databaseFile = open != nullptr ? open : "";
  if (!ExportTargetAllowed(job.path, job.overwrite, job.overwriteWord, databaseFile, job.programFiles, &reason) ||
      !ExportCharacter(database, job.name, &file, &reason)) {
    job.answer(false, "Not exported: " + reason, {});
    return;
  }
  // A characterId of 0 means no player in the world, so only the stored state is exported.
  if (job.saves && job.characterId != 0) NewerThanStored(job.saves.get(), job.characterId, &file.kept, &file.played);
  if (!SaveCharacterFile(job.path, file, &reason)) {
    job.answer(false, "Not exported: " + reason, {});
    return;
  }
  job.answer(true, std::string("Exported ") + file.data.name + " to " + job.path, {});
}

void Import(sqlite3* database, const characterTransfer_t& job) {
  characterFile_t file;
  std::string reason;
  if (!LoadCharacterFile(job.path, &file, &reason)) {
    job.answer(false, "Not imported: " + reason, {});
    return;
  }
  importOptions_t options;
  options.slot = job.slot;
  options.keepWhatFits = job.keepWhatFits;
  std::vector<std::string> changes;
  const bool done = ImportCharacter(database, file, options, &changes, &reason);
  if (!done) {
    // The hint and the list of changes go out only when keepWhatFits was not asked for.
    if (!changes.empty() && !job.keepWhatFits) reason += " (add " + job.keepWord + " to store the rest):";
    job.answer(false, "Not imported: " + reason, job.keepWhatFits ? std::vector<std::string>{} : changes);
    return;
  }
  // Slot 0 means the file's own slot, so the answer names the slot actually used.
  const std::int32_t slot = job.slot != 0 ? job.slot : file.data.slot;
  std::string line = std::string("Imported ") + file.data.name + " into slot " + std::to_string(slot);
  if (!changes.empty()) line += "; left out or held in range:";
  job.answer(true, line, changes);
}

}  // namespace

bool ExportTargetAllowed(const std::string& path, bool overwrite, const std::string& overwriteWord,
                         const std::string& database, const std::vector<std::string>& programFiles,
                         std::string* reason) {
  const fs::path target = PathOf(path);
  if (!database.empty()) {
    // Every name the database can appear under: restore leftovers, the file, its two log tails,
    // its lock file and its restoring name; any file in the backup folder is refused as well.
    std::vector<std::string> names = RestoreLeftovers(database);
    for (const std::string& name : {database, database + kSqliteLogTails[0], database + kSqliteLogTails[1],
                                    LockFileName(database), RestoringName(database)}) {
      names.push_back(name);
    }
    bool ours = Inside(target, PathOf(BackupFolderOf(database)));
    for (const std::string& name : names) ours = ours || SameFile(target, PathOf(name));
    if (ours) {
      *reason = path + " is the character database or one of its copies";
      return false;
    }
  }
  for (const std::string& name : programFiles) {
    if (SameFile(target, PathOf(name))) {
      *reason = path + " is one of the program's own files";
      return false;
    }
  }
  std::error_code ec;
  // The type is tested before ec, because a missing path may also set ec; a dangling symbolic link
  // is not reported as not_found here.
  const fs::file_status link = fs::symlink_status(target, ec);
  if (link.type() == fs::file_type::not_found) return true;
  if (ec) {
    *reason = path + ": " + ec.message();
    return false;
  }
  // status follows links, so a link to a regular file passes and a dangling link is refused.
  if (!fs::is_regular_file(fs::status(target, ec))) {
    *reason = path + " is not a regular file";
    return false;
  }
  if (!overwrite) {
    *reason = path + " exists: add " + overwriteWord + " to write over it";
    return false;
  }
  return true;
}

void CharacterTransferJob(sqlite3* database, void* jobData, databaseCompletion_t, void*) {
  // Deletes the job on every return and after a caught exception.
  const std::unique_ptr<characterTransfer_t> job(static_cast<characterTransfer_t*>(jobData));
  // A file name the system cannot convert throws from the path library;
  // it ends this job with one line, never the program.
  try {
    if (job->import) {
      Import(database, *job);
    } else {
      Export(database, *job);
    }
  } catch (const std::exception& e) {
    job->answer(false, std::string(job->import ? "Not imported: " : "Not exported: ") + job->path +
                           " cannot be used as a file name (" + e.what() + ")",
                {});
  }
}
