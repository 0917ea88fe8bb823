// Sub-messages and method calls from a client in the world: a player on a
// channel with another player beside it, fed arbitrary input. The first byte
// picks the way in: even, the rest is one sub-message for HandleSubPacket;
// odd, the next byte picks a method of the world and the rest is its
// argument block for DispatchMethod. After each input the grid is brought
// up to date, the channel's timers run a quarter second on, and a logout is
// undone so the client stays in the world. The first player starts with a
// few items (a stack, armour and a weapon on page 1, a loaded template on
// page 5, ammunition on page 2, a loaded weapon in the active slot) and a
// control point in view; the second player stands in view.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "data/static_tables.h"
#include "game/net/frame_builder.h"
#include "game/net/frame_receiver.h"
#include "game/net/frame_sender.h"
#include "game/net/frame_walk.h"
#include "game/net/game_client.h"
#include "game/net/session_cipher.h"
#include "game/store/character_jobs.h"
#include "game/world/channel_clients.h"
#include "game/world/channel_timers.h"
#include "game/world/chat_channels.h"
#include "game/world/control_point.h"
#include "game/world/dispatch.h"
#include "game/world/entities.h"
#include "game/world/items.h"
#include "game/world/map_channel.h"
#include "game/world/visibility.h"
#include "platform/socket.h"

namespace {

constexpr std::uint32_t kMethods[] = {2,   26,  43,  107, 127, 136, 164, 170, 201, 202,      204, 255,
                                      343, 352, 354, 410, 472, 498, 506, 507, 514,      515, 522, 530,
                                      531, 532, 549, 550, 578, 753, 759, 820, 10000034, 10000040, 12345};

struct fuzzPlayer_t {
  platform::SocketHandle peer = platform::kInvalidSocket;  // the client's end, drained
  mapChannelClient_t* client = nullptr;
};

struct fuzzWorld_t {
  mapChannelList_t world;  // one channel, driven by the fuzzer's thread
  mapChannel_t* channel = nullptr;
  fuzzPlayer_t players[2];
  int inputs = 0;
  std::uint32_t now = 0;  // a quarter second passes with each input
};

fuzzWorld_t* world = nullptr;

// Writes the player's output, as its owner would, and drops what arrives.
void Drain(fuzzPlayer_t* player) {
  std::uint8_t buffer[4096];
  for (int i = 0; i < 64 && FlushOutput(player->client->connection.get()) == flushResult_t::kMore; ++i) {
    while (platform::ReceiveSocket(player->peer, buffer, sizeof(buffer)) > 0) {
    }
  }
  while (platform::ReceiveSocket(player->peer, buffer, sizeof(buffer)) > 0) {
  }
}

void AddPlayer(fuzzPlayer_t* player, const char* name, float x) {
  platform::SocketHandle pair[2];
  if (!platform::MakeSocketPair(pair)) __builtin_trap();
  platform::SetNonBlocking(pair[1], true);
  player->peer = pair[1];
  auto connection = std::make_shared<gameClient_t>();
  connection->socket = pair[0];
  std::uint8_t secret[64] = {1, 2, 3};
  connection->cipher = DeriveSessionCipher(secret);
  PrepareGameSocket(pair[0]);

  auto record = std::make_unique<characterRecord_t>();
  std::snprintf(record->data.name, sizeof(record->data.name), "%s", name);
  std::snprintf(record->data.lastName, sizeof(record->data.lastName), "Fuzz");
  record->data.x = x;
  record->data.contextId = 1220;
  mapChannel_t* channel = world->channel;
  auto owned = std::make_unique<mapChannelClient_t>();
  mapChannelClient_t* client = owned.get();
  client->connection = connection;
  client->id = NextEntityId(&world->world.entities, kEntityClient);
  client->channel = channel;
  client->characterRecord = std::move(record);
  RegisterEntity(&world->world.entities, client);
  channel->clients.push_back(std::move(owned));
  channel->clientsBySocket[connection->socket] = client;
  DispatchMethod(client, 107, nullptr, 0);
  player->client = client;
  Drain(player);
}

void AddTemplates() {
  itemTemplate_t* stack = AddItemTemplateForTest(900000, 77000);
  stack->category = 1;
  stack->maxStack = 20;
  itemTemplate_t* armor = AddItemTemplateForTest(900001, 3663);
  armor->category = 1;
  armor->kind = kTemplateKindArmor;
  armor->armorValue = 50;
  itemTemplate_t* weapon = AddItemTemplateForTest(900002, 629);
  weapon->category = 1;
  weapon->kind = kTemplateKindWeapon;
  weapon->clipSize = 30;
  weapon->fireMode = 1;
  weapon->fireAction = 133;
  weapon->ammoPerShot = 1;
  weapon->damageMin = 5;
  weapon->damageMax = 15;
  weapon->ammoTemplate = 900003;
  itemTemplate_t* ammo = AddItemTemplateForTest(900003, 77003);
  ammo->category = 2;
  ammo->maxStack = 100;
}

void Give(mapChannelClient_t* client, std::uint32_t templateId, std::int32_t count) {
  item_t* item = CreateItem(&world->world, templateId, count);
  if (item != nullptr) AddToInventory(client, item);
}

void Build() {
  world = new fuzzWorld_t;
  InitWorld(&world->world, {1220}, 0);
  world->channel = &world->world.channels[0];
  AddPlayer(&world->players[0], "Fuzzer", 0);
  AddPlayer(&world->players[1], "Watcher", 30);
  mapChannelClient_t* client = world->players[0].client;
  Give(client, 900000, 5);  // item 4098, slot 0
  Give(client, 900001, 1);  // 4114, slot 1
  Give(client, 900002, 1);  // 4130, slot 2
  Give(client, 8, 3);       // 4146, slot 200
  Give(client, 900003, 40);  // 4162, slot 50: ammunition
  if (item_t* gun = CreateItem(&world->world, 900002, 1)) {  // 4178, the active weapon slot
    gun->ammo = 10;
    PutInSlot(client, kContainerWeapons, gun->id, 0);
  }
  SpawnControlPoint(client);  // object 4099
  for (fuzzPlayer_t& player : world->players) Drain(&player);
}

// Grid cells are never freed while a channel lives; start over now and then
// so a long run does not grow without bound.
void TearDown() {
  for (fuzzPlayer_t& player : world->players) {
    player.client->leaving = player.client->connectionLost = 1;
    RemoveClient(world->channel, player.client);
    platform::CloseSocket(player.peer);
  }
  delete world;
  world = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (world == nullptr) {
    platform::StartSockets();
    LoadStaticTables();
    AddTemplates();
    Build();
  }
  if (size > 8192) return 0;  // more than one receive buffer never reaches the world
  mapChannelClient_t* client = world->players[0].client;
  if (size >= 1 && (data[0] & 1) == 0) {
    HandleSubPacket(client, data + 1, static_cast<std::uint32_t>(size - 1));
  } else if (size >= 2) {
    std::uint32_t method = kMethods[data[1] % (sizeof(kMethods) / sizeof(kMethods[0]))];
    DispatchMethod(client, method, data + 2, static_cast<std::uint32_t>(size - 2));
  }
  client->leaving = 0;
  client->logoutRequested = 0;
  UpdateGrid(world->channel);
  world->now += 250;
  RunChannelTimers(world->channel, world->now);
  for (fuzzPlayer_t& player : world->players) Drain(&player);
  if (++world->inputs == 4096) TearDown();
  return 0;
}
