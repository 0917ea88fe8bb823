// The game server's bootstrap and its orderly stop.
#pragma once

namespace ms::host {

// Brings up everything of the game server: router endpoint "game_server",
// character store, static tables, map channels, and the game threads.
// Returns true.
bool StartGameServer();
// Stops and joins every game thread (listener, selection, world, database
// worker). Does nothing when the game server was not started.
void StopGameServer();

}  // namespace ms::host
