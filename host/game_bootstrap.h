// The game server's bootstrap and its orderly stop.
#pragma once

#include <cstdint>

namespace ms::host {

// Brings up everything of the game server, in this order: the sockets
// library, router endpoint "game_server", the character store, the static
// tables, the world's lookup tables, the map channels with the world thread,
// the character-selection thread and the game listener on TCP 8102.
// Returns true; a part that fails does not stop the start-up (a store that
// cannot open its database ends the process). Main thread.
bool StartGameServer();
// The same with the listener on `port` (0: one the system picks).
bool StartGameServerOnPort(std::uint16_t port);
// Stops and joins every game thread: listener, world, selection, database
// worker; then releases the world's channels and connections. Does nothing
// when the game server was not started. Main thread.
void StopGameServer();

}  // namespace ms::host
