// What the host asks of the world from outside its thread: how many players
// are in it, and whether an account has one there. Both take the world lock
// for one short walk. Any thread.
#pragma once

#include <cstdint>

struct mapChannelList_t;

namespace ms::host {

int PlayersInWorld(mapChannelList_t* world);
bool AccountInWorld(mapChannelList_t* world, std::uint64_t userId);

}  // namespace ms::host
