#include "host/game_bootstrap.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "common/log.h"
#include "common/settings_file.h"
#include "data/static_tables.h"
#include "game/store/character_count.h"
#include "game/store/database_file.h"
#include "host/client_tables.h"
#include "host/run.h"
#include "game/world/keeping.h"
#include "platform/socket.h"
#include "router/message.h"
#include "router/router.h"

namespace ms::host {

std::string ShownPath(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::path full = std::filesystem::absolute(path, error);
  const std::u8string text = (error ? path : full).u8string();
  return std::string(text.begin(), text.end());
}

namespace {

// Opens the store and says where the characters are kept and how many there
// are, so a player can see that progress is kept. False, after one red line
// with the file and the database's reason, when it cannot be opened.
bool OpenCharacters(DataInterfaceWorkerThread_t* store, const std::string& database) {
  const bool inMemory = database == kMemoryDatabase;
  const std::string shown = inMemory ? database : ShownPath(std::filesystem::path(std::u8string(database.begin(), database.end())));
  std::string error;
  if (!TryStartCharacterStore(store, database.c_str(), &error)) {
    Log(kError, " Error opening sqlite database: %s: %s\r\n", shown.c_str(), error.c_str());
    return false;
  }
  if (inMemory) {
    Log(kWarn, " Characters are not kept: the database is in memory\r\n");
    return true;
  }
  std::int64_t count = 0;
  if (!CountCharacters(store, &count)) {
    Log(kError, " Error opening sqlite database: %s: the characters cannot be read\r\n",
        shown.c_str());
    StopCharacterStore(store);
    return false;
  }
  Log(kInfo, " Characters are kept in %s (%lld character%s)\r\n", shown.c_str(),
      static_cast<long long>(count), count == 1 ? "" : "s");
  return true;
}

// Friends' accounts live in the store's own file (or a database of their own
// for ":memory:"); only a run on the home network opens them at start.
bool OpenFriendsAccounts(gameServer_t* server, const ms::Settings& settings) {
  const std::string accounts = server->store.file.path.empty() ? std::string(kMemoryDatabase) : server->store.file.path;
  std::string error;
  if (!OpenAccountBook(&server->accounts, accounts, settings.accountUser, &error)) {
    Log(kError, " The accounts cannot be read: %s\r\n", error.c_str());
    return false;
  }
  if (accounts == kMemoryDatabase) Log(kWarn, " Friends' accounts are not kept: the database is in memory\r\n");
  return true;
}

// The world's lookup tables, its hooks to the store, the window's "backup"
// and selection, then its map channels with the world thread.
bool StartWorld(gameServer_t* server, const ms::Settings& settings) {
  mapChannelList_t* world = &server->world;
  ReserveEntities(&world->entities, 512);
  ReserveWorldIndexes(&world->indexes);
  world->store = &server->store;
  world->savePeriodMs = static_cast<std::uint32_t>(settings.saveIntervalSeconds) * 1000u;
  world->console.programFiles = {kSettingsFileName, kLogFileName};
  if (IsFileDatabaseName(settings.database.c_str())) {
    world->console.context = &server->store;
    world->console.backup = [](void* store) {
      if (!QueueCopyNow(static_cast<DataInterfaceWorkerThread_t*>(store))) {
        ms::Log(ms::kWarn, " The database is busy: type backup again in a moment\r\n");
      }
    };
  }
  world->handBack = &ReturnToSelection;
  world->handBackContext = &server->selection;
  StartWorldRules(world, settings.gameRules, ms::kSettingsFileName);
  std::vector<std::uint32_t> contextIds;
  contextIds.reserve(mapInfoCount);
  for (std::uint32_t i = 0; i < mapInfoCount; ++i) contextIds.push_back(mapInfoTable[i].contextId);
  return StartMapChannels(world, contextIds);
}

// Character selection on the store and the world's channels. On the home
// network the logins the login server lets in arrive at `router`'s
// "game_server" endpoint.
bool StartSelection(gameServer_t* server, const ms::Settings& settings, mz::Router* router) {
  selectionConfig_t selection;
  selection.accountUser = settings.accountUser;
  selection.store = &server->store;
  selection.channels = &server->world.lookup;
  selection.homeNetwork = !settings.lanAddress.empty();
  if (selection.homeNetwork) {
    selection.nextLogin = [router](accountLogin_t* out) {
      std::string text;
      while (router->Receive("game_server", &text)) {
        const rapidjson::Document body = mz::ParseMessage(text);
        if (mz::ClassifyMessage(body) != mz::MessageKind::kAccountLogin) continue;
        const mz::AccountLogin login = mz::AccountLoginFromJson(body);
        *out = accountLogin_t{login.uid, login.user, login.address, login.userID, login.oneTimeKey};
        return true;
      }
      return false;
    };
  }
  return StartCharacterSelection(&server->selection, selection);
}

// The game listener, handing each connection to selection.
bool StartListener(gameServer_t* server, const ms::Settings& settings) {
  gameListenerConfig_t listener;
  listener.address = settings.gameAddress;
  listener.port = settings.gamePort;
  // A game port on every address reaches the home network already.
  if (!settings.lanAddress.empty() && ParseAddress(settings.gameAddress.c_str(), 0).IsLoopback()) {
    listener.secondAddress = settings.lanAddress;
  }
  std::memcpy(listener.prime, settings.dhPrime, sizeof(listener.prime));
  listener.handOff = &AddSelectionEntry;
  listener.handOffContext = &server->selection;
  return StartGameListener(&server->listener, listener);
}

}  // namespace

bool StartGameServer(gameServer_t* server, const ms::Settings& settings, mz::Router* router) {
  if (server->started) return true;
  server->started = true;
  platform::StartSockets();
  router->Register("game_server");
  server->store.file.backupKeep = settings.backupKeep;
  server->store.file.backupIntervalMs = static_cast<std::uint32_t>(settings.backupIntervalMinutes) * 60000u;
  if (!OpenCharacters(&server->store, settings.database)) return false;
  if (!settings.lanAddress.empty() && !OpenFriendsAccounts(server, settings)) return false;
  LoadStaticTables(server->tables);
  LogTables(server->tables != nullptr ? *server->tables : tableLists_t{});
  return StartWorld(server, settings) && StartSelection(server, settings, router) && StartListener(server, settings);
}

void StopGameServer(gameServer_t* server) {
  if (!server->started) return;
  StopGameListener(&server->listener);
  // The world stops before selection: a connection that selection hands over
  // afterwards waits in an arrival ring, which the release closes, while one
  // the world gave back to a stopped selection would stay open.
  StopMapChannels(&server->world);
  // Every player still in the world is saved; the store runs these jobs
  // before it stops.
  SaveEveryPlayer(&server->world);
  StopCharacterSelection(&server->selection);
  // Load completions still queued find their channel until it is released.
  StopCharacterStore(&server->store);
  CloseAccountBook(&server->accounts);
  if (const std::size_t lost = UnwrittenSaves(server->world.saves.get())) {
    ms::Log(ms::kError, " The latest progress of %zu character(s) could not be saved\r\n", lost);
  }
  ReleaseMapChannels(&server->world);
  server->started = false;
}

}  // namespace ms::host
