// The world's player indexes (by upper-cased first name and by client id),
// the chat channels with their member lists, joining the map's channel, and
// the welcome messages of a player entering the world.
//
// The world lock guards the indexes and the chat channels. It is held only
// for short steps, and never while waiting for anything but a connection's
// send lock. World thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

#include "common/spin_lock.h"

struct mapChannelClient_t;

struct chatChannel_t {
  char name[40] = {};   // empty
  std::int32_t kind = 0;  // 1 for a map's channel
  std::int32_t mapContextId = 0;
  std::int32_t value0 = 0;
  std::int32_t value1 = 1;
  std::list<std::uint64_t> members;  // client ids, in join order
};

struct worldIndexes_t {
  ms::SpinLock lock;  // the world lock
  std::unordered_map<std::string, mapChannelClient_t*> byName MS_GUARDED_BY(lock);
  std::unordered_map<std::uint64_t, mapChannelClient_t*> byId MS_GUARDED_BY(lock);
  // Created on first join, never destroyed while the world runs.
  std::unordered_map<std::uint32_t, std::unique_ptr<chatChannel_t>> chatChannels MS_GUARDED_BY(lock);
};

// key(m, v) = (m * 121) ^ (v * 128) ^ v ^ m in 32-bit unsigned arithmetic; a
// map's own channel is v = 1.
std::uint32_t ChatChannelKey(std::uint32_t mapContextId, std::uint32_t channelNumber);
// The channel of `key`, or null.
chatChannel_t* FindChatChannelLocked(worldIndexes_t* indexes, std::uint32_t key) MS_REQUIRES(indexes->lock);

// Enters the player's first name and the client's id (method 107).
void IndexPlayer(mapChannelClient_t* client);
// Removes the entry under the player's name and the client's id.
void UnindexPlayer(mapChannelClient_t* client);
// The client whose player has this first name (any case), or null. Takes the
// world lock.
mapChannelClient_t* FindPlayerByName(worldIndexes_t* indexes, const char* firstName);
// The client with this entity id, or null.
mapChannelClient_t* FindClientByIdLocked(worldIndexes_t* indexes, std::uint64_t clientId)
    MS_REQUIRES(indexes->lock);

// Joins the chat channel of the client's map (creating it on first use) and
// sends 8 / 10000038. A client in 14 channels joins no more.
void JoinMapChannel(mapChannelClient_t* client);
// Unlinks the client from every channel it joined.
void LeaveChatChannels(mapChannelClient_t* client);

// 8 / 105 (first and last name) then 8 / 769 (the welcome text).
void SendWelcome(mapChannelClient_t* client);
// The welcome text, ending in the build date as the compiler writes it.
const char* WelcomeText();

// Sizes the indexes (name 2048, id 16, chat channels 16).
void ReserveWorldIndexes(worldIndexes_t* indexes);
std::size_t ChatChannelCount(worldIndexes_t* indexes);
