/*
 * Keeps the world's player lookups and chat channels in worldIndexes_t, all under the world lock.
 * Players enter the name and id indexes through IndexPlayer and leave through UnindexPlayer. The
 * name key is the upper-cased first name, so lookups ignore ASCII case. A map's chat channel is
 * created on the first JoinMapChannel and then kept. Clients add and remove their ids in the
 * member lists and record each joined key in their own array, which LeaveChatChannels reads. The
 * file also sends an entering player's full name and the welcome text.
 */
#include "game/world/chat_channels.h"

#include <memory>
#include <string>
#include <unordered_map>

#include "game/net/packet_writer.h"
#include "game/world/broadcast.h"
#include "game/world/map_channel.h"
#include "game/world/world_protocol.h"

namespace {

worldIndexes_t* IndexesOf(const mapChannelClient_t* client) { return &WorldOf(client)->indexes; }

// ASCII a-z raised; at most 255 characters.
std::string UpperName(const char* name) {
  std::string out;
  // Only ASCII a-z change. Two names that match in their first 255 characters share one key.
  for (std::size_t i = 0; name[i] != '\0' && i < 255; ++i) {
    char c = name[i];
    out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  return out;
}

const std::string& Welcome() {
  static const std::string text =
      std::string("Welcome to the Marrowspindle Singleplayer Experience.\nWalk around and feel the nostalgia.\n\n"
                  "Tovrenik\n\nBuild date: ") +
      " " + __DATE__;
  return text;
}

}  // namespace

// For example, map 2 and channel 1 give 242 ^ 128 ^ 1 ^ 2 = 113. The unsigned products wrap, so
// large ids still give a key.
std::uint32_t ChatChannelKey(std::uint32_t m, std::uint32_t v) { return (m * 121u) ^ (v * 128u) ^ v ^ m; }

chatChannel_t* FindChatChannelLocked(worldIndexes_t* indexes, std::uint32_t key) {
  auto it = indexes->chatChannels.find(key);
  return it == indexes->chatChannels.end() ? nullptr : it->second.get();
}

void IndexPlayer(mapChannelClient_t* client) {
  if (!client->player) return;
  worldIndexes_t* indexes = IndexesOf(client);
  ms::SpinLockGuard guard(&indexes->lock);
  // A second player with the same upper-cased name replaces the earlier entry.
  indexes->byName[UpperName(client->player->actor->firstName)] = client;
  indexes->byId[client->id] = client;
}

void UnindexPlayer(mapChannelClient_t* client) {
  if (!client->player) return;
  worldIndexes_t* indexes = IndexesOf(client);
  ms::SpinLockGuard guard(&indexes->lock);
  // A player who entered later under the same name holds the entry now.
  auto it = indexes->byName.find(UpperName(client->player->actor->firstName));
  if (it != indexes->byName.end() && it->second == client) indexes->byName.erase(it);
  indexes->byId.erase(client->id);
}

mapChannelClient_t* FindPlayerByName(worldIndexes_t* indexes, const char* firstName) {
  // The key is built before the lock is taken, so the lock covers only the lookup.
  std::string key = UpperName(firstName);
  ms::SpinLockGuard guard(&indexes->lock);
  auto it = indexes->byName.find(key);
  return it == indexes->byName.end() ? nullptr : it->second;
}

mapChannelClient_t* FindClientByIdLocked(worldIndexes_t* indexes, std::uint64_t clientId) {
  auto it = indexes->byId.find(clientId);
  return it == indexes->byId.end() ? nullptr : it->second;
}

void JoinMapChannel(mapChannelClient_t* client) {
  worldIndexes_t* indexes = IndexesOf(client);
  std::uint32_t map = client->channel->contextId;
  std::uint32_t key = ChatChannelKey(map, 1);
  chatChannel_t* channel = nullptr;
  {
    ms::SpinLockGuard guard(&indexes->lock);
    // A client that already holds kMaxChatChannels keys is not added and gets no reply.
    if (client->chatChannelCount >= kMaxChatChannels) return;
    channel = FindChatChannelLocked(indexes, key);
    if (channel == nullptr) {
      auto created = std::make_unique<chatChannel_t>();
      created->kind = 1;
      created->mapContextId = static_cast<std::int32_t>(map);
      channel = created.get();
      // The map keeps ownership of the channel. The raw pointer stays valid because channels are
      // never removed.
      indexes->chatChannels[key] = std::move(created);
    }
    // The key is recorded under the lock, before the client is added as a member.
    client->chatChannels[client->chatChannelCount++] = key;
  }
  {
    ms::SpinLockGuard guard(&indexes->lock);
    // There is no check for an existing entry, so a second join lists the client id twice.
    channel->members.push_back(client->id);
  }
  SendCall(client, kObjectChat, kMethodChannelJoined, IntArgs({1, static_cast<std::int32_t>(map)}));
}

void LeaveChatChannels(mapChannelClient_t* client) {
  worldIndexes_t* indexes = IndexesOf(client);
  ms::SpinLockGuard guard(&indexes->lock);
  for (std::int32_t i = 0; i < client->chatChannelCount; ++i) {
    chatChannel_t* channel = FindChatChannelLocked(indexes, client->chatChannels[i]);
    if (channel == nullptr) continue;
    // Only the first matching id in each channel is removed. Channels left empty stay in the
    // index.
    for (auto it = channel->members.begin(); it != channel->members.end(); ++it) {
      if (*it == client->id) {
        channel->members.erase(it);
        break;
      }
    }
  }
  // Resetting the count forgets every key, including keys whose channel was not found.
  client->chatChannelCount = 0;
}

void SendWelcome(mapChannelClient_t* client) {
  // The player is read without a null check, so the client must have one.
  const actor_t* actor = client->player->actor.get();
  std::string name = std::string(actor->firstName) + " " + actor->lastName;
  SendCall(client, kObjectChat, kMethodFullName, UnicodeArgs(name.c_str()));
  SendCall(client, kObjectChat, kMethodWelcome, UnicodeArgs(Welcome().c_str()));
}

const char* WelcomeText() { return Welcome().c_str(); }

void ReserveWorldIndexes(worldIndexes_t* indexes) {
  ms::SpinLockGuard guard(&indexes->lock);
  indexes->byName.reserve(2048);
  indexes->byId.reserve(16);
  indexes->chatChannels.reserve(16);
}

std::size_t ChatChannelCount(worldIndexes_t* indexes) {
  ms::SpinLockGuard guard(&indexes->lock);
  return indexes->chatChannels.size();
}
