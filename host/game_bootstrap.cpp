#include "host/game_bootstrap.h"

#include "router/router.h"

namespace ms::host {

// FIXME: only the router endpoint so far; the store, tables, channels and game
// threads are brought up here once they exist.
bool StartGameServer() {
  mz::Router::Instance().Register("game_server");
  return true;
}

void StopGameServer() {}

}  // namespace ms::host
