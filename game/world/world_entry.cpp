/*
 * Brings a client's loaded character into the world in a fixed order and handles the two steps of
 * a logout. EnterWorld makes the player, applies its kept state, and places it in the grid, the
 * player index and the map channel. It then declares the containers, restores the kept items and
 * warns once about anything skipped. It drops the loaded record at the end, so a repeated call
 * returns at its first check. RequestLogout only marks and timestamps the request, and LeaveWorld
 * acts only on that mark.
 */
#include "game/world/world_entry.h"

#include <string>
#include <vector>

#include "game/net/packet_writer.h"
#include "game/store/character_jobs.h"
#include "game/world/broadcast.h"
#include "game/world/chat_channels.h"
#include "game/world/introductions.h"
#include "game/world/items.h"
#include "game/world/keeping.h"
#include "game/world/map_channel.h"
#include "game/world/player.h"
#include "game/world/visibility.h"
#include "game/world/world_protocol.h"
#include "platform/system.h"

namespace {

// Sends one declare-container call whose arguments are the container id and the size the client is
// told.
void DeclareContainer(mapChannelClient_t* client, std::int32_t container, std::int32_t size) {
  packetWriter_t w;
  StartBlock(&w);
  BeginTuple(&w);
  WriteInt(&w, container);
  BeginList(&w);
  EndTuple(&w);
  WriteInt(&w, size);
  EndTuple(&w);
  SendCall(client, kObjectContainers, kMethodDeclareContainer, w);
}

}  // namespace

void EnterWorld(mapChannelClient_t* client) {
  if (client->player || !client->characterRecord) return;
  const characterRecord_t& record = *client->characterRecord;
  CreatePlayer(client, record);
  // Gathers what both ApplyKeptState and RestoreKeptItems could not apply, so WarnSkipped reports
  // it once.
  std::vector<std::string> skipped;
  ApplyKeptState(client, record, &skipped);
  // A bot has no connection: what would be said to it alone is not built.
  const bool output = client->connection != nullptr;
  if (output) SendWelcome(client);
  EnterGrid(client);
  if (output) SendInitialState(client);
  IndexPlayer(client);
  JoinMapChannel(client);
  if (output) {
    // The sizes the client is told, which for equipment is not its slot count.
    DeclareContainer(client, kContainerInventory, 250);
    DeclareContainer(client, kContainerWeapons, 5);
    DeclareContainer(client, kContainerEquipment, 5);
  }
  // Kept items are restored only after the three containers have been declared to the client.
  RestoreKeptItems(client, record.kept, &skipped);
  WarnSkipped(client, skipped);
  // With the record gone, a second EnterWorld call returns at the first check.
  client->characterRecord.reset();
}

void RequestLogout(mapChannelClient_t* client) {
  SendCall(client, kObjectService, kMethodLogoutAccepted, IntArgs({0}));
  client->logoutRequested = 1;
  client->logoutTick = platform::TickCountMs();
}

void LeaveWorld(mapChannelClient_t* client) {
  if (client->logoutRequested) client->leaving = 1;
}
