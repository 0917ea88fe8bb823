#include "game/world/chat_channels.h"

#include <memory>
#include <string>
#include <unordered_map>

#include "game/net/packet_writer.h"
#include "game/world/broadcast.h"
#include "game/world/map_channel.h"

namespace {

ms::SpinLock worldLock;

// Guarded by worldLock.
struct worldIndexes_t {
  std::unordered_map<std::string, mapChannelClient_t*> byName;
  std::unordered_map<std::uint64_t, mapChannelClient_t*> byId;
  std::unordered_map<std::uint32_t, std::unique_ptr<chatChannel_t>> chatChannels;
};

worldIndexes_t& Indexes() {
  static worldIndexes_t indexes;
  return indexes;
}

// ASCII a-z raised; at most 255 characters.
std::string UpperName(const char* name) {
  std::string out;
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

ms::SpinLock* WorldLock() { return &worldLock; }

std::uint32_t ChatChannelKey(std::uint32_t m, std::uint32_t v) { return (m * 121u) ^ (v * 128u) ^ v ^ m; }

chatChannel_t* FindChatChannelLocked(std::uint32_t key) {
  auto it = Indexes().chatChannels.find(key);
  return it == Indexes().chatChannels.end() ? nullptr : it->second.get();
}

void IndexPlayer(mapChannelClient_t* client) {
  if (!client->player) return;
  ms::SpinLockGuard guard(&worldLock);
  Indexes().byName[UpperName(client->player->actor->firstName)] = client;
  Indexes().byId[client->id] = client;
}

void UnindexPlayer(mapChannelClient_t* client) {
  if (!client->player) return;
  ms::SpinLockGuard guard(&worldLock);
  Indexes().byName.erase(UpperName(client->player->actor->firstName));
  Indexes().byId.erase(client->id);
}

mapChannelClient_t* FindPlayerByName(const char* firstName) {
  std::string key = UpperName(firstName);
  ms::SpinLockGuard guard(&worldLock);
  auto it = Indexes().byName.find(key);
  return it == Indexes().byName.end() ? nullptr : it->second;
}

mapChannelClient_t* FindClientByIdLocked(std::uint64_t clientId) {
  auto it = Indexes().byId.find(clientId);
  return it == Indexes().byId.end() ? nullptr : it->second;
}

void JoinMapChannel(mapChannelClient_t* client) {
  std::uint32_t map = client->channel->contextId;
  std::uint32_t key = ChatChannelKey(map, 1);
  chatChannel_t* channel = nullptr;
  {
    ms::SpinLockGuard guard(&worldLock);
    if (client->chatChannelCount >= kMaxChatChannels) return;
    channel = FindChatChannelLocked(key);
    if (channel == nullptr) {
      auto created = std::make_unique<chatChannel_t>();
      created->kind = 1;
      created->mapContextId = static_cast<std::int32_t>(map);
      channel = created.get();
      Indexes().chatChannels[key] = std::move(created);
    }
    client->chatChannels[client->chatChannelCount++] = key;
  }
  {
    ms::SpinLockGuard guard(&worldLock);
    channel->members.push_back(client->id);
  }
  packetWriter_t w;
  StartBlock(&w);
  BeginTuple(&w);
  WriteInt(&w, 1);
  WriteInt(&w, static_cast<std::int32_t>(map));
  EndTuple(&w);
  SendCall(client, kObjectChat, 10000038, w);
}

void LeaveChatChannels(mapChannelClient_t* client) {
  ms::SpinLockGuard guard(&worldLock);
  for (std::int32_t i = 0; i < client->chatChannelCount; ++i) {
    chatChannel_t* channel = FindChatChannelLocked(client->chatChannels[i]);
    if (channel == nullptr) continue;
    for (auto it = channel->members.begin(); it != channel->members.end(); ++it) {
      if (*it == client->id) {
        channel->members.erase(it);
        break;
      }
    }
  }
  client->chatChannelCount = 0;
}

void SendWelcome(mapChannelClient_t* client) {
  const actor_t* actor = client->player->actor.get();
  std::string name = std::string(actor->firstName) + " " + actor->lastName;
  packetWriter_t w;
  StartBlock(&w);
  BeginTuple(&w);
  WriteUnicode(&w, name.c_str());
  EndTuple(&w);
  SendCall(client, kObjectChat, 105, w);
  StartBlock(&w);
  BeginTuple(&w);
  WriteUnicode(&w, Welcome().c_str());
  EndTuple(&w);
  SendCall(client, kObjectChat, 769, w);
}

const char* WelcomeText() { return Welcome().c_str(); }

void ReserveWorldIndexes() {
  ms::SpinLockGuard guard(&worldLock);
  Indexes().byName.reserve(2048);
  Indexes().byId.reserve(16);
  Indexes().chatChannels.reserve(16);
}

void ResetWorldIndexes() {
  ms::SpinLockGuard guard(&worldLock);
  Indexes().byName.clear();
  Indexes().byId.clear();
  Indexes().chatChannels.clear();
}

std::size_t ChatChannelCount() {
  ms::SpinLockGuard guard(&worldLock);
  return Indexes().chatChannels.size();
}
