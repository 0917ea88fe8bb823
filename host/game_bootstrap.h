// The game server's record, its bootstrap and its orderly stop.
#pragma once

#include <filesystem>
#include <string>

#include "common/settings.h"
#include "data/table_lists.h"
#include "game/net/listener.h"
#include "game/select/character_selection.h"
#include "game/store/accounts.h"
#include "game/store/character_store.h"
#include "game/world/map_channel.h"

namespace mz {
class Router;
}

namespace ms::host {

// Everything of the game server, owned by the host. The parts refer to each
// other only through what StartGameServer hands them (the store to selection
// and the world, the channel lookup to selection, the hooks that move a
// connection from the listener to selection and from the world back).
struct gameServer_t {
  DataInterfaceWorkerThread_t store;
  accountBook_t accounts;  // open while friends may join, or once one was added
  mapChannelList_t world;
  characterSelectionTable_t selection;
  gameListener_t listener;
  // The client's lists that replace built-in tables; null keeps them all.
  const tableLists_t* tables = nullptr;
  bool started = false;
};

// Brings up everything of the game server, in this order: the sockets
// library, `router`'s endpoint "game_server", the character store on the
// settings' database, the static tables, the world's lookup tables, the map
// channels with the world thread, the character-selection thread and the
// game listener on the settings' address and port (0: one the system picks;
// listener.port holds the bound one). Logs where the characters are kept
// and how many there are. False when the database cannot be opened (after a
// red line naming the file and the reason), or when the world, selection or
// the listener cannot start (a port that cannot be bound, say); what did
// start is stopped by StopGameServer. Main thread.
bool StartGameServer(gameServer_t* server, const ms::Settings& settings, mz::Router* router);
// Stops and joins every game thread: listener, world, selection, database
// worker; then releases the world's channels and connections. Does nothing
// when the game server was not started. Main thread.
void StopGameServer(gameServer_t* server);

// The full path of a file as the log shows it (UTF-8).
std::string ShownPath(const std::filesystem::path& path);

}  // namespace ms::host
