// What the database's history costs on a file of 1,000 characters, each with
// kept progress and 20 items. "Copy" is one generation: the online backup,
// its quick_check and the rename. "StartupCheck" is the check every start
// runs before the servers come up. "SaveOne" (one character's save, as the
// worker runs it) is the anchor measured in the same run.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "game/store/backups.h"
#include "game/store/character_jobs.h"

namespace {

namespace fs = std::filesystem;

keptState_t Kept(std::int32_t credits) {
  keptState_t k;
  k.present = true;
  k.level = 20;
  k.credits = credits;
  for (int i = 0; i < kKeptSkills; ++i) k.skills[i] = static_cast<std::uint8_t>(i % 6);
  for (int i = 0; i < 20; ++i) k.items.push_back({1, i, 8, 1, 0});
  return k;
}

// The file of 1,000 characters, made once.
struct Thousand {
  fs::path folder = fs::temp_directory_path() / "bench_backups";
  std::string file = (folder / "characters.sqlite").string();
  sqlite3* database = nullptr;

  Thousand() {
    fs::remove_all(folder);
    fs::create_directories(folder);
    DataInterfaceWorkerThread_t store;
    std::string error;
    if (!TryStartCharacterStore(&store, file.c_str(), &error)) return;
    StopCharacterStore(&store);  // the tables exist; the rows go in directly
    sqlite3_open(file.c_str(), &database);
    sqlite3_exec(database,
                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; BEGIN;"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
                 "INSERT INTO characters (name,lastname,slotId,userId) SELECT 'Bench' || i, 'Runner', 1, i FROM n;"
                 "COMMIT;",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(database, "BEGIN", nullptr, nullptr, nullptr);
    for (std::uint64_t id = 1; id <= 1000; ++id) {
      saveCharacterData_t data;
      data.characterId = id;
      data.state = Kept(static_cast<std::int32_t>(id));
      WriteCharacterSave(database, &data);
    }
    sqlite3_exec(database, "COMMIT", nullptr, nullptr, nullptr);
  }
  ~Thousand() {
    sqlite3_close(database);
    fs::remove_all(folder);
  }
};

Thousand& File() {
  static Thousand thousand;
  return thousand;
}

void BM_SaveOne(benchmark::State& state) {
  const keptState_t kept = Kept(5);
  std::uint64_t id = 1;
  for (auto _ : state) {
    saveCharacterData_t data;
    data.characterId = id;
    data.state = kept;
    WriteCharacterSave(File().database, &data);
    id = id % 1000 + 1;
  }
}
BENCHMARK(BM_SaveOne)->Unit(benchmark::kMillisecond);

void BM_Copy(benchmark::State& state) {
  std::time_t when = std::time(nullptr);
  for (auto _ : state) {
    std::string error;
    if (!BackUpDatabase(File().database, File().file, when++, 3, nullptr, &error)) state.SkipWithError(error.c_str());
  }
  state.counters["bytes"] = static_cast<double>(fs::file_size(File().file));
}
BENCHMARK(BM_Copy)->Unit(benchmark::kMillisecond);

void BM_StartupCheck(benchmark::State& state) {
  for (auto _ : state) {
    const databaseCheck_t check = CheckDatabaseFile(File().file);
    if (check.characters != 1000) state.SkipWithError("not 1,000 characters");
  }
}
BENCHMARK(BM_StartupCheck)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
