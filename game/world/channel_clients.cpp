/*
 * Moves each client of a map channel through its life. TakeInArrival pops a connection from the
 * arrival ring, registers a new client owned by channel->loading and queues a character load.
 * OnCharacterLoaded on the database thread, or the no-store path, hands the client over through
 * the channelLock-guarded loaded list and wakes the world. AdmitLoadedClients then either drops
 * the client, when no record came back, or indexes it by socket, adds it to readiness and writers,
 * and moves ownership into clients. ServeReadyClient and FlushClients read and write sockets, and
 * RemoveClient undoes admission for clients that leave or fail.
 */
#include "game/world/channel_clients.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "common/byte_order.h"
#include "common/log.h"
#include "game/net/frame_receiver.h"
#include "game/net/frame_sender.h"
#include "game/net/frame_walk.h"
#include "game/net/game_client.h"
#include "game/store/character_jobs.h"
#include "game/world/bots.h"
#include "game/world/broadcast.h"
#include "game/world/channel_timers.h"
#include "game/world/chat_channels.h"
#include "game/world/dispatch.h"
#include "game/world/entities.h"
#include "game/world/items.h"
#include "game/world/keeping.h"
#include "game/world/map_channel.h"
#include "game/world/visibility.h"

namespace {

// A load that could not be queued counts as a load that found nothing.
void HandOver(mapChannel_t* channel, mapChannelClient_t* client) {
  {
    // loaded is shared with the database thread, which reaches it through OnCharacterLoaded, so it
    // is only touched under channelLock.
    ms::SpinLockGuard guard(&channel->channelLock);
    channel->loaded.push_back(client);
  }
  // The world is woken after the lock is released.
  WakeWorld(channel->world);
}

// ReceiveStep callback: the context is the client that ServeReadyClient passed in. It returns true
// whatever the sub-message held; bad sub-messages are dropped inside HandleSubPacket.
bool OnSubMessage(void* context, const std::uint8_t* sub, std::uint32_t size) {
  HandleSubPacket(static_cast<mapChannelClient_t*>(context), sub, size);
  return true;
}

// A coordinate: three bytes at every other offset, most significant first,
// a signed 24-bit value in 1/256 units.
std::int32_t ReadCoordinate(const std::uint8_t* sub, std::uint32_t offset) {
  // Bytes 0x01, 0x02 and 0x03 at offset, offset+2 and offset+4 give raw 0x010203.
  std::uint32_t raw = (std::uint32_t{sub[offset]} << 16) | (std::uint32_t{sub[offset + 2]} << 8) | sub[offset + 4];
  // Shifting left 8 and then arithmetic right 8 sign-extends bit 23. For example, raw 0xFFFF00
  // becomes 0xFFFF0000, which is -65536 as int32 and then -256, that is -1.0 in 1/256 units.
  return static_cast<std::int32_t>(raw << 8) >> 8;
}

constexpr std::uint32_t kMovementSize = 66;  // the last field, m4, ends at offset 66

void HandleMovement(mapChannelClient_t* client, const std::uint8_t* sub, std::uint32_t size) {
  // A sub-message that is too short is ignored whole, so none of the fixed-offset reads below can
  // pass size.
  if (!client->player || size < kMovementSize) return;
  actor_t* actor = client->player->actor.get();
  movementUpdate_t update{};
  update.entityId = static_cast<std::uint64_t>(static_cast<std::int64_t>(actor->id));
  update.x = ReadCoordinate(sub, 30);
  update.y = ReadCoordinate(sub, 38);
  update.z = ReadCoordinate(sub, 46);
  // The stored position takes the same raw values divided back to whole units: 512 becomes 2.0.
  actor->position[0] = static_cast<float>(update.x) / 256.0f;
  actor->position[1] = static_cast<float>(update.y) / 256.0f;
  actor->position[2] = static_cast<float>(update.z) / 256.0f;
  update.m1 = ms::LoadLE16(sub + 54);
  update.m2 = sub[58];
  update.m3 = ms::LoadLE16(sub + 61);
  update.m4 = ms::LoadLE16(sub + 64);
  // The actor's cell coordinates are not recomputed here, so the broadcast goes to the cell the
  // actor was last placed in.
  BroadcastMovement(client, update);
}

std::unique_ptr<mapChannelClient_t> TakeOut(std::vector<std::unique_ptr<mapChannelClient_t>>* list,
                                            const mapChannelClient_t* client) {
  // Linear search by pointer identity. A client that is not in the list gives null.
  auto it = std::find_if(list->begin(), list->end(),
                         [client](const std::unique_ptr<mapChannelClient_t>& c) { return c.get() == client; });
  if (it == list->end()) return nullptr;
  std::unique_ptr<mapChannelClient_t> owned = std::move(*it);
  *it = std::move(list->back());
  list->pop_back();
  return owned;
}

}  // namespace

namespace {

// The world never waits for room in the store's ring: a load that finds it
// full waits on the channel, and the arrivals behind it in their ring.
bool PushLoad(mapChannel_t* channel, mapChannelClient_t* client, loadCharacterData_t* job) {
  // The push does not wait. On success, OnCharacterLoaded later gets client as context and job as
  // jobData.
  if (TryPushDatabaseJob(channel->world->store, &LoadCharacterJob, &OnCharacterLoaded, client, job)) return true;
  // When StoreAccepts says no, waiting is pointless: the job is freed and the client is handed
  // over with no record, so AdmitLoadedClients closes it.
  if (!StoreAccepts(channel->world->store)) {
    delete job;
    HandOver(channel, client);
    return true;
  }
  // A full ring parks one load on the channel. TakeInArrival retries it first and pops no new
  // arrival until it is queued.
  channel->waitingLoad = job;
  channel->waitingLoadClient = client;
  return false;
}

}  // namespace

void TakeInArrival(mapChannel_t* channel) {
  mapChannelList_t* world = channel->world;
  world->owner.Check("TakeInArrival");
  // While the parked load still cannot be queued, this returns early, so later connections stay in
  // the arrival ring in their order.
  if (channel->waitingLoad != nullptr) {
    loadCharacterData_t* job = std::exchange(channel->waitingLoad, nullptr);
    if (!PushLoad(channel, std::exchange(channel->waitingLoadClient, nullptr), job)) return;
  }
  std::shared_ptr<gameClient_t> connection = PopArrival(channel);
  if (!connection) return;
  auto owned = std::make_unique<mapChannelClient_t>();
  mapChannelClient_t* client = owned.get();
  // The connection is marked as served by the world's loop from here on.
  connection->owner.store(&world->loop);
  client->connection = std::move(connection);
  client->id = NextEntityId(&world->entities, kEntityClient);
  client->channel = channel;
  RegisterEntity(&world->entities, client);
  // The client is owned by loading until AdmitLoadedClients moves it; the raw pointer handed to
  // the job relies on that.
  channel->loading.push_back(std::move(owned));
  auto* job = new loadCharacterData_t;
  job->userId = client->connection->userId;
  job->slot = static_cast<std::int32_t>(client->connection->selectedSlot.load());
  // With no store, the client is handed over at once with no record, and admission closes it.
  if (world->store == nullptr) {
    delete job;
    HandOver(channel, client);
    return;
  }
  // A false result needs no handling here: the load is parked, and the next call retries it.
  PushLoad(channel, client, job);
}

void OnCharacterLoaded(void* context, void* jobData) {
  auto* client = static_cast<mapChannelClient_t*>(context);
  auto* job = static_cast<loadCharacterData_t*>(jobData);
  // A failure is only logged. The client still goes through HandOver, and without a result it gets
  // no record and is closed on admission.
  if (job->failed) ms::Log(ms::kError, " A character could not be loaded: %s\r\n", job->error);
  if (job->result != nullptr) {
    // The record is copied out of the job's result into a client-owned object.
    client->characterRecord = std::make_unique<characterRecord_t>(*job->result);
    // A save that has not reached the file yet (the disk was full, say) is
    // newer than what was read.
    characterRecord_t* record = client->characterRecord.get();
    NewerThanStored(WorldOf(client)->saves.get(), record->id, &record->kept, &record->played);
  }
  // This runs on the database thread, so the client reaches the world only through the locked
  // loaded list.
  HandOver(client->channel, client);
}

void AdmitLoadedClients(mapChannel_t* channel) {
  mapChannelList_t* world = channel->world;
  world->owner.Check("AdmitLoadedClients");
  std::vector<mapChannelClient_t*> loaded;
  {
    ms::SpinLockGuard guard(&channel->channelLock);
    // Swapping under the lock keeps it short; the admission work runs on the local copy.
    if (channel->loaded.empty()) return;
    loaded.swap(channel->loaded);
  }
  for (mapChannelClient_t* client : loaded) {
    std::unique_ptr<mapChannelClient_t> owned = TakeOut(&channel->loading, client);
    if (!owned) continue;
    if (!client->characterRecord) {
      // With no record there is no admission. The id is unregistered and the connection closed,
      // and owned destroys the client at continue.
      UnregisterEntity(&world->entities, client->id);
      CloseGameConnection(client->connection.get());
      continue;
    }
    // ServeReadyClient finds the client through this map from a ready socket.
    channel->clientsBySocket[client->connection->socket] = client;
    // A world that a test drives has no readiness set and no writers.
    if (world->ready.size() > 0) {
      // The channel's index within world->channels is passed as the readiness value for this
      // socket.
      world->ready.Add(client->connection->socket, platform::kPollRead,
                       static_cast<std::uint32_t>(channel - world->channels.get()));
    }
    AttachWriter(&world->writers, client->connection);
    // Only the move into clients is locked; the guard ends with each iteration.
    ms::SpinLockGuard guard(&channel->channelLock);
    channel->clients.push_back(std::move(owned));
  }
}

void ServeReadyClient(mapChannel_t* channel, platform::SocketHandle socket) {
  channel->world->owner.Check("ServeReadyClient");
  auto it = channel->clientsBySocket.find(socket);
  if (it == channel->clientsBySocket.end()) return;
  mapChannelClient_t* client = it->second;
  // What the socket holds, a few frames at most, so that one busy client
  // does not hold up the others.
  for (int read = 0; read < kReadsPerPass && !client->leaving; ++read) {
    bool readSomething = false;
    // A failed receive marks the client both leaving and lost, so RemoveClient closes its
    // connection instead of handing it back.
    if (!ReceiveStep(client->connection.get(), receiveRules_t::kWorld, &OnSubMessage, client, &readSomething)) {
      client->leaving = 1;
      client->connectionLost = 1;
    }
    // When nothing was read, the socket is drained for now and the loop stops early.
    if (!readSomething) break;
  }
  // leaving set by a failed read, or by anything handled during the reads, leads to a single
  // removal after the loop.
  if (client->leaving) RemoveClient(channel, client);
}

void FlushClients(mapChannel_t* channel) {
  mapChannelList_t* world = channel->world;
  world->owner.Check("FlushClients");
  // Downwards: a removal moves the last client into the place of the removed.
  // A removal also takes the client's bots out: the index is checked again.
  for (std::size_t i = channel->clients.size(); i-- > 0;) {
    if (i >= channel->clients.size()) continue;
    mapChannelClient_t* client = channel->clients[i].get();
    gameClient_t* connection = client->connection.get();
    if (connection == nullptr) continue;
    // A stalled client is removed even though its socket has not failed; the log gives the bytes
    // still queued.
    if (OutputStalled(connection)) {
      ms::Log(ms::kWarn, " A game client stopped reading; closed with %llu bytes waiting\r\n",
              static_cast<unsigned long long>(connection->outPending.load()));
    } else if (!HasOutput(connection) || FlushOutput(connection) != flushResult_t::kFailed) {
      continue;
    }
    client->leaving = 1;
    client->connectionLost = 1;
    RemoveClient(channel, client);
  }
}

void HandleSubPacket(mapChannelClient_t* client, const std::uint8_t* sub, std::uint32_t size) {
  // Once a client is leaving, later sub-messages of the same frame are ignored. Under 4 bytes
  // there is no 16-bit sub-class at offset 2.
  if (client->leaving || size < 4) return;
  // The little-endian sub-class at offset 2 picks the movement path; anything else is parsed as a
  // method call.
  if (ms::LoadLE16(sub + 2) == kSubClassMovement) {
    HandleMovement(client, sub, size);
    return;
  }
  clientMethodCall_t call;
  // A sub-message that does not parse as a method call is dropped silently.
  if (!ReadClientMethodCall(sub, size, receiveRules_t::kWorld, &call)) return;
  DispatchMethod(client, call.method, call.args, call.n);
}

void RemoveClient(mapChannel_t* channel, mapChannelClient_t* client) {
  mapChannelList_t* world = channel->world;
  world->owner.Check("RemoveClient");
  // Its bots leave the world with it, before it, while it still sees them go.
  if (!IsBot(client)) DismissBots(client);
  gameClient_t* connection = client->connection.get();
  if (client->player && connection != nullptr) {
    ms::Log(ms::kInfo, " Character %s (slot %u) leaves the world\r\n",
            client->player->actor->firstName, static_cast<unsigned>(connection->selectedSlot.load()));
  }
  // Saved before the player is reset further down, so the save still sees the player.
  SavePlayer(client);
  LeaveChatChannels(client);
  UnregisterEntity(&world->entities, client->id);
  if (connection != nullptr) {
    // Mirrors the conditional readiness add in AdmitLoadedClients.
    if (world->ready.size() > 0) world->ready.Remove(connection->socket);
    DetachWriter(connection);
    CountOutput(world, connection);
    // The record goes back to character selection with this lock released.
    ms::SpinLockGuard guard(&connection->worldLock);
    UnindexPlayer(client);
    LeaveGrid(client);
  } else {
    // Without a connection there is no worldLock to take, so the same two steps run unlocked.
    UnindexPlayer(client);
    LeaveGrid(client);
  }
  // Must run before player.reset below, because DropTimedWork uses the player's actor to find
  // pending actions.
  DropTimedWork(channel, client);
  client->player.reset();
  ReleaseClientItems(client);
  std::unique_ptr<mapChannelClient_t> owned;
  if (connection != nullptr) {
    // The socket is copied first, because the connection is handed away or closed and then reset
    // below.
    const platform::SocketHandle socket = connection->socket;
    if (client->connectionLost || world->handBack == nullptr) {
      CloseGameConnection(connection);
    } else {
      world->handBack(world->handBackContext, client->connection);
    }
    client->connection.reset();
    channel->clientsBySocket.erase(socket);
  }
  {
    ms::SpinLockGuard guard(&channel->channelLock);
    // owned is destroyed when the function returns, after the guard is released. The client
    // pointer is invalid from then on.
    owned = TakeOut(&channel->clients, client);
  }
}
