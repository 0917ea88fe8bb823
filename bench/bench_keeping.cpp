// What keeping a player costs. "Save" runs the save job of a player with a
// full inventory (250 items) on a file database in WAL mode, as the worker
// does (one transaction each). "Snapshot" is the world thread's share: the
// snapshot of such a player that the job carries.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "data/static_tables.h"
#include "game/store/character_jobs.h"
#include "game/world/items.h"
#include "game/world/keeping.h"
#include "game/world/map_channel.h"
#include "game/world/player.h"

namespace {

keptState_t FullState() {
  keptState_t k;
  k.present = true;
  k.level = 20;
  for (int i = 0; i < kKeptSkills; ++i) k.skills[i] = static_cast<std::uint8_t>(i % 6);
  for (int i = 0; i < kKeptAbilitySlots; ++i) k.abilities[i] = i + 1;
  for (int i = 0; i < kInventorySlots; ++i) k.items.push_back({kContainerInventory, i, 8, 1, 0});
  return k;
}

void BM_SaveFullInventory(benchmark::State& state) {
  const std::string file = (std::filesystem::temp_directory_path() / "bench_keeping.sqlite").string();
  std::filesystem::remove(file);
  std::filesystem::remove(file + "-wal");
  DataInterfaceWorkerThread_t store;
  std::string error;
  if (!TryStartCharacterStore(&store, file.c_str(), &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  StopCharacterStore(&store);  // the tables exist; the benchmark runs the job itself
  sqlite3* database = nullptr;
  sqlite3_open(file.c_str(), &database);
  sqlite3_exec(database, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                         "INSERT INTO characters (name,slotId,userId) VALUES ('Bench',1,1)",
               nullptr, nullptr, nullptr);
  const auto id = static_cast<std::uint64_t>(sqlite3_last_insert_rowid(database));
  const keptState_t kept = FullState();
  for (auto _ : state) {
    auto* data = new saveCharacterData_t;
    data->characterId = id;
    data->state = kept;
    SaveCharacterJob(database, data, nullptr, nullptr);
  }
  sqlite3_close(database);
  std::filesystem::remove(file);
  std::filesystem::remove(file + "-wal");
  std::filesystem::remove(file + "-shm");
}
BENCHMARK(BM_SaveFullInventory)->Unit(benchmark::kMicrosecond);

void BM_SnapshotFullInventory(benchmark::State& state) {
  LoadStaticTables();
  mapChannelList_t world;
  InitWorld(&world, {1220}, 0);
  world.owner.Claim();
  mapChannel_t* channel = &world.channels[0];
  auto owned = std::make_unique<mapChannelClient_t>();
  mapChannelClient_t* client = owned.get();
  client->channel = channel;
  characterRecord_t record;
  std::snprintf(record.data.name, sizeof(record.data.name), "Bench");
  CreatePlayer(client, record);
  for (int i = 0; i < kInventorySlots; ++i) {
    item_t* item = CreateItem(&world, 8, 1);
    client->inventory[i] = item->id;
  }
  channel->clients.push_back(std::move(owned));
  for (auto _ : state) {
    keptState_t snapshot = SnapshotKeptState(client);
    benchmark::DoNotOptimize(snapshot);
  }
}
BENCHMARK(BM_SnapshotFullInventory)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
