#include "host/character_commands.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include "common/settings.h"
#include "game/store/character_file.h"
#include "game/store/character_store.h"
#include "host/run.h"

namespace ms::host {
namespace {

struct workRequest_t {
  std::function<void(sqlite3*)> work;
};

void RunWork(sqlite3* database, void* jobData, databaseCompletion_t, void*) {
  static_cast<workRequest_t*>(jobData)->work(database);
}

// Runs `work` on the store of the settings' database; false with the reason
// when the settings or the database cannot be had.
bool WithDatabase(const std::function<void(sqlite3*)>& work, std::string* reason) {
  Settings settings;
  if (!LoadProgramSettings(&settings, reason)) return false;
  auto store = std::make_unique<DataInterfaceWorkerThread_t>();
  std::string error;
  if (!TryStartCharacterStore(store.get(), settings.database.c_str(), &error)) {
    *reason = "the character database " + settings.database + " could not be opened: " + error;
    return false;
  }
  workRequest_t request{work};
  const bool pushed = PushDatabaseJob(store.get(), &RunWork, nullptr, nullptr, &request);
  StopCharacterStore(store.get());  // runs the job first
  if (!pushed) *reason = "the character store is not running";
  return pushed;
}

int Refused(const std::string& reason) {
  std::fprintf(stderr, "%s\n", reason.c_str());
  return 1;
}

}  // namespace

bool IsCharacterCommand(const std::vector<std::string>& args) {
  return !args.empty() && (args[0] == "--export-character" || args[0] == "--import-character");
}

int RunCharacterCommand(const std::vector<std::string>& args) {
  std::string reason;
  if (args[0] == "--export-character") {
    if (args.size() != 3) {
      std::fprintf(stderr, "Usage: marrowspindle --export-character NAME FILE\n");
      return 2;
    }
    bool done = false;
    const bool ran = WithDatabase(
        [&](sqlite3* database) {
          characterFile_t file;
          done = ExportCharacter(database, args[1], &file, &reason) && SaveCharacterFile(args[2], file, &reason);
        },
        &reason);
    if (!ran || !done) return Refused("Not exported: " + reason);
    std::printf("Exported %s to %s\n", args[1].c_str(), args[2].c_str());
    return 0;
  }
  std::int32_t slot = 0;
  if (args.size() == 4 && args[2] == "--slot") {
    char* end = nullptr;
    const long value = std::strtol(args[3].c_str(), &end, 10);
    if (*end != '\0' || value < 1 || value > kCharacterSlots) {
      std::fprintf(stderr, "Not a slot from 1 to 16: %s\n", args[3].c_str());
      return 2;
    }
    slot = static_cast<std::int32_t>(value);
  } else if (args.size() != 2) {
    std::fprintf(stderr, "Usage: marrowspindle --import-character FILE [--slot N]\n");
    return 2;
  }
  characterFile_t file;
  if (!LoadCharacterFile(args[1], &file, &reason)) return Refused("Not imported: " + reason);
  bool done = false;
  std::vector<std::string> clamped;
  const bool ran = WithDatabase(
      [&](sqlite3* database) { done = ImportCharacter(database, file, kBuiltInUserId, slot, &clamped, &reason); },
      &reason);
  if (!ran || !done) return Refused("Not imported: " + reason);
  std::printf("Imported %s into slot %d\n", file.data.name, slot != 0 ? slot : file.data.slot);
  for (const std::string& c : clamped) std::printf("  held in range or left out: %s\n", c.c_str());
  return 0;
}

}  // namespace ms::host
