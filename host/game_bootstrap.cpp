#include "host/game_bootstrap.h"

#include <vector>

#include "data/static_tables.h"
#include "game/net/listener.h"
#include "game/select/character_selection.h"
#include "game/store/character_store.h"
#include "game/world/chat_channels.h"
#include "game/world/entities.h"
#include "game/world/map_channel.h"
#include "platform/socket.h"
#include "router/router.h"

namespace ms::host {
namespace {

bool started = false;  // main thread

}  // namespace

bool StartGameServer() { return StartGameServerOnPort(kGamePort); }

bool StartGameServerOnPort(std::uint16_t port) {
  if (started) return true;
  started = true;
  platform::StartSockets();
  mz::Router::Instance().Register("game_server");
  StartCharacterStore();
  LoadStaticTables();
  ReserveEntities(512);
  ReserveWorldIndexes();
  {
    std::vector<std::uint32_t> contextIds;
    contextIds.reserve(mapInfoCount);
    for (std::uint32_t i = 0; i < mapInfoCount; ++i) contextIds.push_back(mapInfoTable[i].contextId);
    StartMapChannels(contextIds);
  }
  StartCharacterSelection();
  StartGameListener(port, &AddSelectionEntry);
  return true;
}

void StopGameServer() {
  if (!started) return;
  StopGameListener();
  // The world stops before selection: a connection that selection hands over
  // afterwards waits in an arrival ring, which the release closes, while one
  // the world gave back to a stopped selection would stay open.
  StopMapChannels();
  StopCharacterSelection();
  // Load completions still queued find their channel until it is released.
  StopCharacterStore();
  ReleaseMapChannels();
  started = false;
}

}  // namespace ms::host
