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

ms::SpinLock* WorldLock();

// key(m, v) = (m * 121) ^ (v * 128) ^ v ^ m in 32-bit unsigned arithmetic; a
// map's own channel is v = 1.
std::uint32_t ChatChannelKey(std::uint32_t mapContextId, std::uint32_t channelNumber);
// The channel of `key`, or null. The caller holds the world lock.
chatChannel_t* FindChatChannelLocked(std::uint32_t key);

// Enters the player's first name and the client's id (method 107).
void IndexPlayer(mapChannelClient_t* client);
// Removes the entry under the player's name and the client's id.
void UnindexPlayer(mapChannelClient_t* client);
// The client whose player has this first name (any case), or null. Takes the
// world lock.
mapChannelClient_t* FindPlayerByName(const char* firstName);
// The client with this entity id, or null. The caller holds the world lock.
mapChannelClient_t* FindClientByIdLocked(std::uint64_t clientId);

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
void ReserveWorldIndexes();
// Empties the indexes and the chat channels. Only while no world runs.
void ResetWorldIndexes();
std::size_t ChatChannelCount();
