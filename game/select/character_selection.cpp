#include "game/select/character_selection.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/byte_order.h"
#include "common/log.h"
#include "common/socket_address.h"
#include "game/net/frame_receiver.h"
#include "game/net/frame_sender.h"
#include "game/net/frame_walk.h"
#include "game/store/character_jobs.h"
#include "game/select/selection_calls.h"
#include "game/world/channel_lookup.h"

namespace {

using clientRef_t = std::shared_ptr<gameClient_t>;

constexpr int kWaitMs = 1000;
constexpr std::uint32_t kHelloSize = 34;
constexpr char kClientVersion[] = "1.16.5.0";
constexpr std::uint8_t kHelloMark = 42;

std::uint32_t NowMs(const characterSelectionTable_t* table) {
  return table->config.clock != nullptr ? table->config.clock->NowMs() : ms::SystemClock()->NowMs();
}

// False when the table is full.
bool Insert(characterSelectionTable_t* table, clientRef_t client) {
  {
    ms::SpinLockGuard guard(&table->lock);
    if (table->count >= kSelectionTableSize) return false;
    table->entries[table->count++] = std::move(client);
  }
  table->loop.Wake();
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

// The logins the login server told since the last look.
void TakeAccountLogins(characterSelectionTable_t* table) {
  if (!table->config.nextLogin) return;
  accountLogin_t login;
  const std::uint32_t now = NowMs(table);
  while (table->config.nextLogin(&login)) NoteAccountLogin(&table->bindings, login, now);
}

std::uint32_t PeerIPv4(platform::SocketHandle socket) {
  ms::SocketAddress peer;
  int length = sizeof(peer.bytes);
  if (!platform::GetPeerAddress(socket, peer.bytes, &length) || !peer.IsIPv4()) return 0;
  return peer.IPv4();
}

struct messageContext_t {
  characterSelectionTable_t* table;
  const clientRef_t* client;
};

bool SelectionMessageHandler(void* context, const std::uint8_t* sub, std::uint32_t size) {
  auto* c = static_cast<messageContext_t*>(context);
  return HandleSelectionMessage(c->table, *c->client, sub, size);
}

// A connection whose character was selected goes to the arrival ring of its
// map's channel; with no channel, or a full ring, it is closed.
void HandToWorld(characterSelectionTable_t* table, const clientRef_t& client) {
  mapChannel_t* channel =
      table->config.channels != nullptr ? FindMapChannel(table->config.channels, client->mapId.load()) : nullptr;
  if (channel == nullptr || !PushArrival(channel, client)) CloseGameConnection(client.get());
}

void Serve(characterSelectionTable_t* table, const clientRef_t& client) {
  table->owner.Check("Serve");
  // Only bytes that came after the selection move the connection: the
  // completion may set the state while this pass still reads the select
  // call itself.
  const bool selectedBefore = client->state.load() == kSelectionEnteringWorld;
  client->lastHeardMs = NowMs(table);
  messageContext_t context{table, &client};
  if (!ReceiveStep(client.get(), receiveRules_t::kSelection, SelectionMessageHandler, &context)) {
    Remove(table, client.get());
    CloseGameConnection(client.get());
    return;
  }
  if (selectedBefore && client->state.load() == kSelectionEnteringWorld) {
    Remove(table, client.get());
    HandToWorld(table, client);
  }
}

// Each connection still in the table writes its output, with one send each;
// `snapshot` receives those that stay. A connection that failed, whose
// client stopped reading or sent nothing for too long, or whose close was
// asked for, is dropped. Those that left the table (for the
// world) are no longer this thread's.
void FlushAll(characterSelectionTable_t* table, std::vector<clientRef_t>* snapshot) {
  snapshot->clear();
  {
    ms::SpinLockGuard guard(&table->lock);
    for (std::uint32_t i = 0; i < table->count; ++i) snapshot->push_back(table->entries[i]);
  }
  // Read after the snapshot: every entry in it heard its last before now.
  const std::uint32_t now = NowMs(table);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < snapshot->size(); ++i) {
    clientRef_t client = (*snapshot)[i];
    bool drop = false;
    if (client->closeRequested.load() || now - client->lastHeardMs >= table->config.idleMs) {
      drop = true;
    } else if (OutputStalled(client.get())) {
      ms::Log(ms::kWarn, " A game client stopped reading; closed with %llu bytes waiting\r\n",
              static_cast<unsigned long long>(client->outPending.load()));
      drop = true;
    } else if (HasOutput(client.get())) {
      drop = FlushOutput(client.get()) == flushResult_t::kFailed;
    }
    if (drop) {
      Remove(table, client.get());
      CloseGameConnection(client.get());
    } else {
      (*snapshot)[kept++] = std::move(client);
    }
  }
  snapshot->resize(kept);
}

}  // namespace

void characterSelectionThread(characterSelectionTable_t* table) {
  table->owner.Claim();
  std::vector<clientRef_t> snapshot;
  std::vector<platform::PollEntry> entries;
  while (!table->loop.StopRequested()) {
    // The logins are taken every pass, so that their mailbox stays short
    // while no game connection comes.
    if (table->config.homeNetwork) TakeAccountLogins(table);
    // Output queued since the last pass (a completion's answers) goes first.
    FlushAll(table, &snapshot);
    entries.clear();
    for (const clientRef_t& client : snapshot) entries.push_back({client->socket, WaitFlags(client.get()), 0});
    // Without the table lock: an entry added meanwhile wakes this wait.
    if (table->loop.Wait(&entries, kWaitMs) > 0) {
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if ((entries[i].got & platform::kPollRead) != 0) Serve(table, snapshot[i]);
      }
    }
  }
  table->owner.Release();
}

bool StartCharacterSelection(characterSelectionTable_t* table, const selectionConfig_t& config) {
  if (table->thread.joinable() || !table->loop.Open()) return false;
  table->config = config;
  table->thread = std::thread(characterSelectionThread, table);
  return true;
}

void StopCharacterSelection(characterSelectionTable_t* table) {
  if (!table->thread.joinable()) return;
  table->loop.RequestStop();
  table->thread.join();

  std::vector<clientRef_t> left;
  {
    ms::SpinLockGuard guard(&table->lock);
    for (std::uint32_t i = 0; i < table->count; ++i) left.push_back(std::move(table->entries[i]));
    table->count = 0;
  }
  for (const clientRef_t& client : left) CloseGameConnection(client.get());
  table->loop.Close();
}

void AddSelectionEntry(void* context, platform::SocketHandle socket, const sessionCipher_t& cipher) {
  auto* table = static_cast<characterSelectionTable_t*>(context);
  auto client = std::make_shared<gameClient_t>();
  client->socket = socket;
  client->cipher = cipher;
  client->owner.store(&table->loop);
  client->lastHeardMs = NowMs(table);
  if (!Insert(table, client)) CloseGameConnection(client.get());
}

void ReturnToSelection(void* context, std::shared_ptr<gameClient_t> client) {
  auto* table = static_cast<characterSelectionTable_t*>(context);
  if (!client) return;
  client->state.store(kSelectionListed);
  client->owner.store(&table->loop);
  client->lastHeardMs = NowMs(table);
  if (!Insert(table, client)) {
    CloseGameConnection(client.get());
    return;
  }
  SendCharacterList(table, client);
}

std::uint32_t SelectionEntryCount(characterSelectionTable_t* table) {
  ms::SpinLockGuard guard(&table->lock);
  return table->count;
}

bool HandleSelectionMessage(characterSelectionTable_t* table, const std::shared_ptr<gameClient_t>& client,
                            const std::uint8_t* sub, std::uint32_t size) {
  // Class and type must both be there to tell what the sub-message is.
  if (size < 6 || ms::LoadLE16(sub + 2) != kSubClassData) return true;
  if (sub[5] == kSubTypeMethodCall) {
    clientMethodCall_t call;
    if (ReadClientMethodCall(sub, size, receiveRules_t::kSelection, &call)) {
      HandleSelectionCall(table, client, call.method, call.args, call.n);
    }
    return true;
  }
  if (sub[5] != kSubTypeHello) return true;

  if (size < kHelloSize) return false;
  if (sub[24] != sizeof(kClientVersion) - 1 || std::memcmp(sub + 25, kClientVersion, sizeof(kClientVersion) - 1) != 0) {
    return false;
  }
  if (sub[33] != kHelloMark) return false;
  client->helloValues[0] = ms::LoadLE32(sub + 13);
  client->helloValues[1] = ms::LoadLE32(sub + 18);
  std::string user = table->config.accountUser;
  std::uint64_t userId = kBuiltInUserId;
  if (table->config.homeNetwork) {
    // A connection keeps the account it was bound to; a repeated hello only
    // asks for the list again.
    if (client->userId != 0) {
      userId = client->userId;
      user = client->userName;
    } else {
      TakeAccountLogins(table);
      const std::uint32_t address = PeerIPv4(client->socket);
      const accountLogin_t* login =
          BindHello(&table->bindings, client->helloValues[0], client->helloValues[1], address, NowMs(table));
      if (login == nullptr) {
        ms::Log(ms::kWarn, " A game connection from %s matches no login; closed\r\n", ms::DottedIPv4(address).c_str());
        return false;
      }
      userId = login->uid;
      user = login->user;
    }
  }
  std::memset(client->userName, 0, sizeof(client->userName));
  std::memcpy(client->userName, user.data(), std::min(user.size(), sizeof(client->userName) - 1));
  client->userId = userId;
  client->state.store(kSelectionListed);
  SendCharacterList(table, client);
  return true;
}
