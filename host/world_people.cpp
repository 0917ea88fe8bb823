/*
 * Counts the players in the world, and looks for one whose connection belongs to a given account,
 * each under the world's name-index spin lock.
 */
#include "host/world_people.h"

#include "common/spin_lock.h"
#include "game/net/game_client.h"
#include "game/world/chat_channels.h"
#include "game/world/map_channel.h"

namespace ms::host {

int PlayersInWorld(mapChannelList_t* world) {
  SpinLockGuard guard(&world->indexes.lock);
  return static_cast<int>(world->indexes.byName.size());
}

bool AccountInWorld(mapChannelList_t* world, std::uint64_t userId) {
  SpinLockGuard guard(&world->indexes.lock);
  for (const auto& entry : world->indexes.byName) {
    const mapChannelClient_t* client = entry.second;
    // Entries without a connection are skipped, so they never match.
    if (client->connection && client->connection->userId == userId) return true;
  }
  return false;
}

}  // namespace ms::host
