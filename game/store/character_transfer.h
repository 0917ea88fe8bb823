// Carrying a character to and from a file, as one job of the store for the
// window's export and import and the command line's alike: the job runs on
// the worker and hands its answer (one line, and the list of what an import
// would leave out) to a callback on the worker thread.
//
// An export never writes over a file unless asked to, and never over what
// is not a regular file, the database, its log or lock files, its copies,
// or a file the caller names as the program's own (the settings, the log).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "game/store/character_store.h"

struct pendingSaves_t;

struct characterTransfer_t {
  bool import = false;
  std::string path;  // the character file, UTF-8
  // Export: the first name (any case); write over an existing regular file
  // only with `overwrite`; never over these files (any name of them).
  std::string name;
  bool overwrite = false;
  std::vector<std::string> programFiles;
  // Export of a player in the world: its save still waiting is newer than
  // the stored state.
  std::shared_ptr<pendingSaves_t> saves;
  std::uint64_t characterId = 0;
  // Import: the slot (0: the file's own), and whether to store what fits.
  std::int32_t slot = 0;
  bool keepWhatFits = false;
  // How the answer names the two words that allow more: "overwrite" and
  // "keep-what-fits" in the window, "--overwrite" and "--keep-what-fits" on
  // the command line.
  std::string overwriteWord = "overwrite";
  std::string keepWord = "keep-what-fits";
  // Called once on the worker thread: done, the answer's first line, and one
  // line for each value an import would leave out or change.
  std::function<void(bool done, const std::string& answer, const std::vector<std::string>& details)> answer;
};

// The job (its data a `new` characterTransfer_t, deleted by the job).
void CharacterTransferJob(sqlite3* database, void* jobData, databaseCompletion_t completion, void* context);

// Whether an export may write `path`; false with the reason. `database` is
// the file the connection has open ("" in memory).
bool ExportTargetAllowed(const std::string& path, bool overwrite, const std::string& overwriteWord,
                         const std::string& database, const std::vector<std::string>& programFiles,
                         std::string* reason);
