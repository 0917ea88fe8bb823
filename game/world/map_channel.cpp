#include "game/world/map_channel.h"

#include <cstring>
#include <new>

#include "common/log.h"
#include "data/static_tables.h"
#include "game/net/game_client.h"
#include "game/store/character_store.h"
#include "game/world/channel_lookup.h"
#include "game/world/chat_channels.h"
#include "game/world/entities.h"
#include "game/world/world_object.h"
#include "platform/system.h"

namespace {

mapChannelList_t* currentWorld = nullptr;  // main thread

void WakeFromRing(void* context) { WakeWorld(static_cast<mapChannelList_t*>(context)); }

void CloseConnection(const std::shared_ptr<gameClient_t>& connection) {
  if (connection && connection->socket != platform::kInvalidSocket) {
    platform::CloseSocket(connection->socket);
    connection->socket = platform::kInvalidSocket;
  }
}

// Drains first, then clears: a waker that finds the flag still set sends no
// byte, and its change is seen by the sweep that follows this call. Cleared
// first, a byte sent after the clear could be drained here and leave the flag
// set with no byte on the way, and no later wake would ever send one.
void DrainWake(mapChannelList_t* list) {
  std::uint8_t bytes[64];
  while (platform::ReceiveSocket(list->wakeReader, bytes, sizeof(bytes)) > 0) {
  }
  list->wakePending.exchange(false, std::memory_order_acq_rel);
}

bool ArrivalsWaiting(const mapChannel_t* channel) {
  return channel->arrivals.read.load(std::memory_order_acquire) !=
         channel->arrivals.write.load(std::memory_order_acquire);
}

// One sweep: take in, wait once over every client socket and the wake socket,
// then serve each channel in order and run its timers.
struct sweepState_t {
  std::vector<platform::SocketHandle> sockets;
  std::vector<std::uint8_t> ready;
  std::vector<std::size_t> firstOf;  // sockets of channel c: [firstOf[c], firstOf[c + 1])
};

void Sweep(mapChannelList_t* list, sweepState_t* state) {
  bool moreArrivals = false;
  for (std::int32_t c = 0; c < list->count; ++c) {
    mapChannel_t* channel = &list->channels[c];
    TakeInArrival(channel);
    AdmitLoadedClients(channel);
    moreArrivals = moreArrivals || ArrivalsWaiting(channel);
  }

  state->sockets.clear();
  state->sockets.push_back(list->wakeReader);
  state->firstOf.assign(static_cast<std::size_t>(list->count) + 1, 0);
  std::int32_t timeout = -1;
  std::uint32_t now = platform::TickCountMs();
  for (std::int32_t c = 0; c < list->count; ++c) {
    mapChannel_t* channel = &list->channels[c];
    state->firstOf[static_cast<std::size_t>(c)] = state->sockets.size();
    for (mapChannelClient_t* client : channel->clients) state->sockets.push_back(client->connection->socket);
    std::int32_t delay = NextTimerDelay(channel, now);
    if (delay >= 0 && (timeout < 0 || delay < timeout)) timeout = delay;
  }
  state->firstOf[static_cast<std::size_t>(list->count)] = state->sockets.size();
  // The tick count is whole milliseconds: waiting one more than the delay
  // wakes with the timer due, rather than just before it and once again.
  if (timeout > 0) timeout += 1;
  if (moreArrivals) timeout = 0;

  state->ready.assign(state->sockets.size(), 0);
  int n = platform::WaitReadable(state->sockets.data(), static_cast<int>(state->sockets.size()),
                                 state->ready.data(), timeout);
  if (n < 0) {
    platform::SleepMilliseconds(1);  // a failing wait must not spin
    n = 0;
  }
  if (n > 0 && state->ready[0]) DrainWake(list);
  if (list->stopRequested.load(std::memory_order_acquire)) return;

  for (std::int32_t c = 0; c < list->count; ++c) {
    mapChannel_t* channel = &list->channels[c];
    if (n > 0) {
      for (std::size_t i = state->firstOf[static_cast<std::size_t>(c)];
           i < state->firstOf[static_cast<std::size_t>(c) + 1]; ++i) {
        if (state->ready[i]) ServeReadyClient(channel, state->sockets[i]);
      }
    }
    if (!channel->clients.empty()) RunChannelTimers(channel, platform::TickCountMs());
  }
}

void ReleaseChannel(mapChannel_t* channel) {
  for (mapChannelClient_t* client : channel->clients) {
    CloseConnection(client->connection);
    delete client;
  }
  channel->clients.clear();
  channel->clientsBySocket.clear();
  for (mapChannelClient_t* client : channel->loading) {
    CloseConnection(client->connection);
    delete client;
  }
  channel->loading.clear();
  channel->loaded.clear();
  while (std::shared_ptr<gameClient_t> connection = PopArrival(channel)) CloseConnection(connection);
}

}  // namespace

mapChannelClient_t::mapChannelClient_t() = default;
mapChannelClient_t::~mapChannelClient_t() = default;

mapChannel_t::~mapChannel_t() {
  for (channelCallback_t* callback : channelCallbacks) delete callback;
  for (objectTimer_t* timer : objectTimers) delete timer;
  for (const std::unique_ptr<gridCell_t>& cell : grid.cells) {
    for (worldObject_t* object : cell->objects) {
      if (object->ops != nullptr && object->ops->release != nullptr) object->ops->release(object);
      delete object;
    }
  }
}

void InitChannel(mapChannel_t* channel, std::uint32_t contextId, std::uint32_t now) {
  channel->contextId = contextId;
  channel->map = FindMapInfo(contextId);
  channel->clients.reserve(kChannelClientReserve);
  channel->clientsBySocket.reserve(kChannelClientReserve);
  channel->effectTimer = now;
  channel->pendingActionTimer = now;
  channel->objectTimer = now;
  channel->fireTimer = now;
  channel->regenTimer = now;
  ReserveGrid(&channel->grid);
  channel->nextGridUpdate = now + 1000;
}

bool StartMapChannels(const std::vector<std::uint32_t>& contextIds) {
  if (currentWorld != nullptr) return false;
  auto list = std::make_unique<mapChannelList_t>();
  platform::SocketHandle pair[2];
  if (!platform::MakeSocketPair(pair)) return false;
  list->wakeReader = pair[0];
  list->wakeWriter = pair[1];
  platform::SetNonBlocking(list->wakeReader, true);
  platform::SetNonBlocking(list->wakeWriter, true);

  list->count = static_cast<std::int32_t>(contextIds.size());
  list->channels = std::make_unique<mapChannel_t[]>(contextIds.size());
  std::uint32_t now = platform::TickCountMs();
  for (std::size_t i = 0; i < contextIds.size(); ++i) {
    mapChannel_t* channel = &list->channels[i];
    InitChannel(channel, contextIds[i], now);
    channel->list = list.get();
    channel->arrivals.wake = &WakeFromRing;
    channel->arrivals.wakeContext = list.get();
    RegisterMapChannel(contextIds[i], channel);
  }
  currentWorld = list.release();
  currentWorld->thread = std::thread(MapChannelWorker, currentWorld);
  return true;
}

void StopMapChannels() {
  mapChannelList_t* list = currentWorld;
  if (list == nullptr || !list->thread.joinable()) return;
  list->stopRequested.store(true, std::memory_order_release);
  WakeWorld(list);
  list->thread.join();
}

void ReleaseMapChannels() {
  mapChannelList_t* list = currentWorld;
  if (list == nullptr) return;
  StopMapChannels();
  ClearMapChannels();
  for (std::int32_t c = 0; c < list->count; ++c) ReleaseChannel(&list->channels[c]);
  platform::CloseSocket(list->wakeReader);
  platform::CloseSocket(list->wakeWriter);
  delete list;
  currentWorld = nullptr;
  ResetWorldIndexes();
  ResetEntities();
}

mapChannelList_t* CurrentWorld() { return currentWorld; }

void WakeWorld(mapChannelList_t* list) {
  if (list->wakePending.exchange(true, std::memory_order_acq_rel)) return;
  std::uint8_t byte = 1;
  platform::SendSocket(list->wakeWriter, &byte, 1);
}

void MapChannelWorker(mapChannelList_t* list) {
  sweepState_t state;
  state.sockets.reserve(256);
  try {
    while (!list->stopRequested.load(std::memory_order_acquire)) Sweep(list, &state);
  } catch (const std::bad_alloc&) {
    // The world cannot go on without memory: it stops after a pause (which a
    // stop request ends early); the connections stay until the shut-down.
    ms::Log(ms::kError, "\033[0;31m[%s][%s] The world ran out of memory and stops\r\n");
    const std::uint32_t start = platform::TickCountMs();
    while (!list->stopRequested.load(std::memory_order_acquire) && platform::TickCountMs() - start < 30000) {
      std::uint8_t ready = 0;
      platform::WaitReadable(&list->wakeReader, 1, &ready, 1000);
      DrainWake(list);
    }
  }
}
