/*
 * Parses the --export-character and --import-character arguments into a characterTransfer_t and
 * runs it on a character store started just for this command. RunTransfer loads the settings and
 * the tables, opens the store, pushes one job and stops the store, which runs the job before it
 * stops. The job's answer callback prints its lines and sets the exit status. Flags may stand
 * anywhere among the arguments; what remains must be exactly the expected number of words.
 */
#include "host/character_commands.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/settings.h"
#include "common/settings_file.h"
#include "data/table_lists.h"
#include "game/store/character_jobs.h"
#include "game/store/character_transfer.h"
#include "host/client_tables.h"
#include "host/run.h"

namespace ms::host {
namespace {

// Runs `job` on the store of the settings' database, with the tables the
// program would load, and prints its answer. Returns the exit status.
int RunTransfer(std::unique_ptr<characterTransfer_t> job) {
  Settings settings;
  std::string reason;
  tableLists_t tables;
  if (!LoadProgramSettings(&settings, &reason)) {
    std::fprintf(stderr, "%s\n", reason.c_str());
    return 1;
  }
  // An item's template is known only with the tables loaded.
  if (!LoadClientTables(&tables)) return 1;
  auto store = std::make_unique<DataInterfaceWorkerThread_t>();
  store->file.backupKeep = settings.backupKeep;
  if (!TryStartCharacterStore(store.get(), settings.database.c_str(), &reason)) {
    std::fprintf(stderr, "%s: the character database %s could not be opened: %s\n",
                 job->import ? "Not imported" : "Not exported", settings.database.c_str(), reason.c_str());
    return 1;
  }
  // Whatever ends this function, the store stops: its worker is joined and
  // the database closed with its log files played in.
  struct stopAtEnd_t {
    DataInterfaceWorkerThread_t* store;
    ~stopAtEnd_t() { StopCharacterStore(store); }
  } stopAtEnd{store.get()};
  job->programFiles = {kSettingsFileName, kLogFileName};
  // status stays 1 unless an answer says done, so a job that is never pushed or never answers
  // exits with 1.
  int status = 1;
  // A done answer goes to standard output and a refusal to standard error, each detail indented
  // two spaces under its line; status is held by reference and read only after the store has been
  // stopped below.
  job->answer = [&status](bool done, const std::string& line, const std::vector<std::string>& details) {
    std::FILE* out = done ? stdout : stderr;
    std::fprintf(out, "%s\n", line.c_str());
    for (const std::string& d : details) std::fprintf(out, "  %s\n", d.c_str());
    status = done ? 0 : 1;
  };
  // The queue owns the job only when the push succeeds; on failure it is deleted here.
  characterTransfer_t* pushed = job.release();
  if (!PushDatabaseJob(store.get(), &CharacterTransferJob, nullptr, nullptr, pushed)) {
    delete pushed;
    std::fprintf(stderr, "The character store is not running\n");
  }
  // Stopping here makes status final before it is returned; the guard's destructor still calls
  // StopCharacterStore on the way out.
  StopCharacterStore(store.get());  // runs the job first
  return status;
}

}  // namespace

int ExportCharacterCommand(const std::vector<std::string>& args) {
  auto job = std::make_unique<characterTransfer_t>();
  // The job gets the flag's spelling along with the choice, and the flag is kept out of the words.
  job->overwriteWord = "--overwrite";
  std::vector<std::string> words;
  for (const std::string& a : args) {
    if (a == "--overwrite") {
      job->overwrite = true;
    } else {
      words.push_back(a);
    }
  }
  // Exactly NAME and FILE must remain once --overwrite is removed: "Ann a.chr --overwrite" gives
  // name Ann and path a.chr.
  if (words.size() != 2) {
    std::fprintf(stderr, "Usage: marrowspindle --export-character NAME FILE [--overwrite]\n");
    return 2;
  }
  job->name = words[0];
  job->path = words[1];
  return RunTransfer(std::move(job));
}

int ImportCharacterCommand(const std::vector<std::string>& args) {
  auto job = std::make_unique<characterTransfer_t>();
  job->import = true;
  job->keepWord = "--keep-what-fits";
  std::vector<std::string> words;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--keep-what-fits") {
      job->keepWhatFits = true;
    } else if (args[i] == "--slot" && i + 1 < args.size()) {
      char* end = nullptr;
      const long value = std::strtol(args[i + 1].c_str(), &end, 10);
      // strtol must use the whole text and land in 1..kCharacterSlots: "3" is taken, while "3x",
      // "0" and "" are refused with status 2.
      if (*end != '\0' || value < 1 || value > kCharacterSlots) {
        std::fprintf(stderr, "Not a slot from 1 to 16: %s\n", args[i + 1].c_str());
        return 2;
      }
      job->slot = static_cast<std::int32_t>(value);
      ++i;
    } else {
      words.push_back(args[i]);
    }
  }
  // One FILE must remain: "--slot 2 a.chr" gives path a.chr and slot 2.
  if (words.size() != 1) {
    std::fprintf(stderr, "Usage: marrowspindle --import-character FILE [--slot N] [--keep-what-fits]\n");
    return 2;
  }
  job->path = words[0];
  return RunTransfer(std::move(job));
}

}  // namespace ms::host
