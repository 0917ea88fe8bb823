// A client's way through a channel: taken in from the arrival ring, its
// character loaded on the database thread, admitted, served, and removed.
#include <algorithm>
#include <memory>

#include "game/net/frame.h"
#include "game/net/game_client.h"
#include "game/select/character_selection.h"
#include "game/store/character_store.h"
#include "game/world/broadcast.h"
#include "game/world/channel_lookup.h"
#include "game/world/chat_channels.h"
#include "game/world/dispatch.h"
#include "game/world/entities.h"
#include "game/world/map_channel.h"

namespace {

void CloseAndRelease(mapChannelClient_t* client) {
  if (client->connection && client->connection->socket != platform::kInvalidSocket) {
    platform::CloseSocket(client->connection->socket);
    client->connection->socket = platform::kInvalidSocket;
  }
  delete client;
}

// A load that could not be queued counts as a load that found nothing.
void HandOver(mapChannel_t* channel, mapChannelClient_t* client) {
  {
    ms::SpinLockGuard guard(&channel->channelLock);
    channel->loaded.push_back(client);
  }
  if (channel->list != nullptr) WakeWorld(channel->list);
}

bool OnSubMessage(void* context, const std::uint8_t* sub, std::uint32_t size) {
  HandleSubPacket(static_cast<mapChannelClient_t*>(context), sub, size);
  return true;
}

// A coordinate: three bytes at every other offset, most significant first,
// a signed 24-bit value in 1/256 units.
std::int32_t ReadCoordinate(const std::uint8_t* sub, std::uint32_t offset) {
  std::uint32_t raw = (std::uint32_t{sub[offset]} << 16) | (std::uint32_t{sub[offset + 2]} << 8) | sub[offset + 4];
  return static_cast<std::int32_t>(raw << 8) >> 8;
}

std::uint16_t ReadU16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

constexpr std::uint32_t kMovementSize = 66;  // the last field, m4, ends at offset 66

void HandleMovement(mapChannelClient_t* client, const std::uint8_t* sub, std::uint32_t size) {
  if (!client->player || size < kMovementSize) return;
  actor_t* actor = client->player->actor.get();
  movementUpdate_t update{};
  update.entityId = static_cast<std::uint64_t>(static_cast<std::int64_t>(actor->id));
  update.x = ReadCoordinate(sub, 30);
  update.y = ReadCoordinate(sub, 38);
  update.z = ReadCoordinate(sub, 46);
  actor->position[0] = static_cast<float>(update.x) / 256.0f;
  actor->position[1] = static_cast<float>(update.y) / 256.0f;
  actor->position[2] = static_cast<float>(update.z) / 256.0f;
  update.m1 = ReadU16(sub + 54);
  update.m2 = sub[58];
  update.m3 = ReadU16(sub + 61);
  update.m4 = ReadU16(sub + 64);
  BroadcastMovement(client, update);
}

}  // namespace

void TakeInArrival(mapChannel_t* channel) {
  std::shared_ptr<gameClient_t> connection = PopArrival(channel);
  if (!connection) return;
  auto* client = new mapChannelClient_t;
  client->connection = std::move(connection);
  client->id = NextEntityId(kEntityClient);
  client->channel = channel;
  RegisterEntity(client->id, client);
  channel->loading.push_back(client);
  auto* job = new loadCharacterData_t;
  job->userId = client->connection->userId;
  job->slot = static_cast<std::int32_t>(client->connection->selectedSlot.load());
  if (!PushDatabaseJob(&LoadCharacterJob, &OnCharacterLoaded, client, job)) {
    delete job;
    HandOver(channel, client);
  }
}

void OnCharacterLoaded(void* context, void* jobData) {
  auto* client = static_cast<mapChannelClient_t*>(context);
  auto* job = static_cast<loadCharacterData_t*>(jobData);
  if (job->result != nullptr) client->characterRecord = std::make_unique<characterRecord_t>(*job->result);
  HandOver(client->channel, client);
}

void AdmitLoadedClients(mapChannel_t* channel) {
  std::vector<mapChannelClient_t*> loaded;
  {
    ms::SpinLockGuard guard(&channel->channelLock);
    if (channel->loaded.empty()) return;
    loaded.swap(channel->loaded);
  }
  for (mapChannelClient_t* client : loaded) {
    auto it = std::find(channel->loading.begin(), channel->loading.end(), client);
    if (it != channel->loading.end()) channel->loading.erase(it);
    if (!client->characterRecord) {
      UnregisterEntity(client->id);
      CloseAndRelease(client);
      continue;
    }
    {
      ms::SpinLockGuard guard(&channel->channelLock);
      channel->clients.push_back(client);
    }
    channel->clientsBySocket[client->connection->socket] = client;
  }
}

void ServeReadyClient(mapChannel_t* channel, platform::SocketHandle socket) {
  auto it = channel->clientsBySocket.find(socket);
  if (it == channel->clientsBySocket.end()) return;
  mapChannelClient_t* client = it->second;
  if (!ReceiveStep(client->connection.get(), receiveRules_t::kWorld, &OnSubMessage, client)) {
    client->leaving = 1;
    client->connectionLost = 1;
  }
  if (client->leaving) RemoveClient(channel, client);
}

void HandleSubPacket(mapChannelClient_t* client, const std::uint8_t* sub, std::uint32_t size) {
  if (client->leaving || size < 4) return;
  std::uint16_t kind = ReadU16(sub + 2);
  if (kind == 1) {
    HandleMovement(client, sub, size);
    return;
  }
  clientMethodCall_t call;
  if (!ReadClientMethodCall(sub, size, receiveRules_t::kWorld, &call)) return;
  DispatchMethod(client, call.method, call.args, call.n);
}

void RemoveClient(mapChannel_t* channel, mapChannelClient_t* client) {
  LeaveChatChannels(client);
  UnregisterEntity(client->id);
  gameClient_t* connection = client->connection.get();
  const platform::SocketHandle socket = connection->socket;
  {
    // The record goes back to character selection with this lock released.
    ms::SpinLockGuard guard(&connection->worldLock);
    UnindexPlayer(client);
    LeaveGrid(client);
  }
  DropTimedWork(channel, client);
  client->player.reset();
  if (client->connectionLost) {
    platform::CloseSocket(socket);
    connection->socket = platform::kInvalidSocket;
  } else {
    ReturnToSelection(client->connection);
  }
  client->connection.reset();
  {
    ms::SpinLockGuard guard(&channel->channelLock);
    auto it = std::find(channel->clients.begin(), channel->clients.end(), client);
    if (it != channel->clients.end()) {
      *it = channel->clients.back();
      channel->clients.pop_back();
    }
  }
  channel->clientsBySocket.erase(socket);
  delete client;
}
