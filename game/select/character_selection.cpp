// The selection table, its thread, the hello and the hand-off to the world.
#include "game/select/character_selection.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/settings.h"
#include "game/net/frame.h"
#include "game/world/channel_lookup.h"
#include "platform/system.h"

namespace {

using clientRef_t = std::shared_ptr<gameClient_t>;

constexpr int kWaitMs = 1000;
constexpr std::uint8_t kHelloType = 2;
constexpr std::uint8_t kMethodCallType = 12;
constexpr std::uint32_t kHelloSize = 34;
constexpr char kClientVersion[] = "1.16.5.0";
constexpr std::uint8_t kHelloMark = 42;

characterSelectionTable_t& Table() {
  static characterSelectionTable_t* table = new characterSelectionTable_t;
  return *table;
}

std::uint32_t LoadU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Closes the connection's socket for good. Under the send lock, so that a
// completion still sending to this record sends to no socket at all, never to
// a later connection that was given the same handle.
void CloseConnection(gameClient_t* client) {
  platform::SocketHandle socket;
  {
    ms::SpinLockGuard guard(&client->sendLock);
    socket = client->socket;
    client->socket = platform::kInvalidSocket;
    client->sendFailed.store(true);
  }
  if (socket != platform::kInvalidSocket) platform::CloseSocket(socket);
}

void Wake(characterSelectionTable_t* table) {
  if (table->wakeWriter == platform::kInvalidSocket) return;
  if (table->wakePending.exchange(true)) return;
  const std::uint8_t byte = 1;
  platform::SendSocket(table->wakeWriter, &byte, 1);
}

// Drains first, then clears: a waker that finds the flag still set sends no
// byte, and the entry it added is seen by the snapshot taken after this. The
// other order can leave the flag set with no byte pending, and every later
// wake is then lost.
void DrainWake(characterSelectionTable_t* table) {
  std::uint8_t bytes[64];
  while (platform::ReceiveSocket(table->wakeReader, bytes, sizeof(bytes)) > 0) {
  }
  table->wakePending.store(false);
}

// False when the table is full.
bool Insert(characterSelectionTable_t* table, clientRef_t client) {
  {
    ms::SpinLockGuard guard(&table->lock);
    if (table->count >= kSelectionTableSize) return false;
    table->entries[table->count++] = std::move(client);
  }
  Wake(table);
  return true;
}

// Selection thread only: the only remover, so an entry of its snapshot is
// still in the table.
void Remove(characterSelectionTable_t* table, const gameClient_t* client) {
  clientRef_t removed;  // may hold the last reference: released after the lock
  ms::SpinLockGuard guard(&table->lock);
  for (std::uint32_t i = 0; i < table->count; ++i) {
    if (table->entries[i].get() != client) continue;
    removed = std::move(table->entries[i]);
    table->count -= 1;
    if (i != table->count) table->entries[i] = std::move(table->entries[table->count]);
    return;
  }
}

bool SelectionMessageHandler(void* context, const std::uint8_t* sub, std::uint32_t size) {
  return HandleSelectionMessage(*static_cast<const clientRef_t*>(context), sub, size);
}

// A connection whose character was selected goes to the arrival ring of its
// map's channel; with no channel, or a full ring, it is closed.
void HandToWorld(const clientRef_t& client) {
  mapChannel_t* channel = FindMapChannel(client->mapId.load());
  if (channel == nullptr || !PushArrival(channel, client)) CloseConnection(client.get());
}

void Serve(characterSelectionTable_t* table, const clientRef_t& client) {
  // Only bytes that came after the selection move the connection: the
  // completion may set the state while this pass still reads the select
  // call itself.
  const bool selectedBefore = client->state.load() == kSelectionEnteringWorld;
  clientRef_t context = client;
  if (!ReceiveStep(client.get(), receiveRules_t::kSelection, SelectionMessageHandler, &context)) {
    Remove(table, client.get());
    CloseConnection(client.get());
    return;
  }
  if (selectedBefore && client->state.load() == kSelectionEnteringWorld) {
    Remove(table, client.get());
    HandToWorld(client);
  }
}

}  // namespace

void characterSelectionThread(characterSelectionTable_t* table) {
  std::vector<clientRef_t> snapshot;
  std::vector<platform::SocketHandle> sockets;
  std::vector<std::uint8_t> ready;
  while (!table->stopRequested.load()) {
    snapshot.clear();
    sockets.assign(1, table->wakeReader);
    {
      ms::SpinLockGuard guard(&table->lock);
      for (std::uint32_t i = 0; i < table->count; ++i) {
        snapshot.push_back(table->entries[i]);
        sockets.push_back(table->entries[i]->socket);
      }
    }
    ready.assign(sockets.size(), 0);
    // Without the table lock: an entry added meanwhile wakes this wait.
    int count = platform::WaitReadable(sockets.data(), static_cast<int>(sockets.size()), ready.data(), kWaitMs);
    if (count < 0) {
      platform::SleepMilliseconds(1);
      continue;
    }
    if (ready[0]) DrainWake(table);
    for (std::size_t i = 1; i < sockets.size(); ++i) {
      if (ready[i]) Serve(table, snapshot[i - 1]);
    }
  }
}

bool StartCharacterSelection() {
  characterSelectionTable_t& table = Table();
  if (table.thread.joinable() || !platform::StartSockets()) return false;
  platform::SocketHandle wake[2];
  if (!platform::MakeSocketPair(wake)) return false;
  platform::SetNonBlocking(wake[0], true);
  platform::SetNonBlocking(wake[1], true);
  table.wakeReader = wake[0];
  table.wakeWriter = wake[1];
  table.wakePending.store(false);
  table.stopRequested.store(false);
  table.thread = std::thread(characterSelectionThread, &table);
  return true;
}

void StopCharacterSelection() {
  characterSelectionTable_t& table = Table();
  if (!table.thread.joinable()) return;
  table.stopRequested.store(true);
  const std::uint8_t byte = 1;
  platform::SendSocket(table.wakeWriter, &byte, 1);
  table.thread.join();

  std::vector<clientRef_t> left;
  {
    ms::SpinLockGuard guard(&table.lock);
    for (std::uint32_t i = 0; i < table.count; ++i) left.push_back(std::move(table.entries[i]));
    table.count = 0;
  }
  for (const clientRef_t& client : left) CloseConnection(client.get());
  platform::CloseSocket(table.wakeReader);
  platform::CloseSocket(table.wakeWriter);
  table.wakeReader = platform::kInvalidSocket;
  table.wakeWriter = platform::kInvalidSocket;
}

void AddSelectionEntry(platform::SocketHandle socket, const sessionCipher_t& cipher) {
  auto client = std::make_shared<gameClient_t>();
  client->socket = socket;
  client->cipher = cipher;
  if (!Insert(&Table(), client)) CloseConnection(client.get());
}

void ReturnToSelection(std::shared_ptr<gameClient_t> client) {
  if (!client) return;
  client->state.store(kSelectionListed);
  if (!Insert(&Table(), client)) {
    CloseConnection(client.get());
    return;
  }
  SendCharacterList(client);
}

std::uint32_t SelectionEntryCount() {
  characterSelectionTable_t& table = Table();
  ms::SpinLockGuard guard(&table.lock);
  return table.count;
}

bool HandleSelectionMessage(const std::shared_ptr<gameClient_t>& client, const std::uint8_t* sub,
                            std::uint32_t size) {
  // Class and type must both be there to tell what the sub-message is.
  if (size < 6 || (sub[2] | sub[3] << 8) != 0) return true;
  if (sub[5] == kMethodCallType) {
    clientMethodCall_t call;
    if (ReadClientMethodCall(sub, size, receiveRules_t::kSelection, &call)) {
      HandleSelectionCall(client, call.method, call.args, call.n);
    }
    return true;
  }
  if (sub[5] != kHelloType) return true;

  if (size < kHelloSize) return false;
  if (sub[24] != sizeof(kClientVersion) - 1 || std::memcmp(sub + 25, kClientVersion, sizeof(kClientVersion) - 1) != 0) {
    return false;
  }
  if (sub[33] != kHelloMark) return false;
  client->helloValues[0] = LoadU32(sub + 13);
  client->helloValues[1] = LoadU32(sub + 18);
  const std::string& user = ms::CurrentSettings().accountUser;
  std::memset(client->userName, 0, sizeof(client->userName));
  std::memcpy(client->userName, user.data(), std::min(user.size(), sizeof(client->userName) - 1));
  client->userId = 1;
  client->state.store(kSelectionListed);
  SendCharacterList(client);
  return true;
}
