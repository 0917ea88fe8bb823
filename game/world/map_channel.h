// Map channels: one per map, each with the clients in the world on that map,
// the map's visibility grid and its timed work. One world thread serves every
// channel. It waits once per sweep for any client socket to become readable
// (or for a wake: an arrival, a loaded character, a stop), with a time-out
// that ends at the next due timer; then it serves the channels in order: takes
// in one arrival, receives and dispatches the ready clients, removes leaving
// clients and runs the channel's timers.
//
// Threads: the world thread owns everything below unless noted. Character
// selection pushes arrivals (arrival ring, one producer); the database thread
// runs OnCharacterLoaded, which hands the loaded client over under
// channelLock. Lock order: the world lock before a connection's send lock; a
// channel's lock before the send locks of its clients.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/spin_lock.h"
#include "game/world/arrival_ring.h"
#include "game/world/grid.h"
#include "game/world/player.h"
#include "game/world/timed_work.h"
#include "platform/socket.h"

struct characterRecord_t;
struct gameClient_t;
struct mapChannel_t;
struct mapChannelList_t;
struct mapInfo_t;

inline constexpr int kMaxChatChannels = 14;
inline constexpr int kInventorySlots = 250;
inline constexpr int kEquipmentSlots = 17;
inline constexpr int kWeaponSlots = 5;
inline constexpr std::size_t kChannelClientReserve = 128;

// Timer periods, milliseconds.
inline constexpr std::uint32_t kEffectPeriod = 500;
inline constexpr std::uint32_t kPendingActionPeriod = 100;
inline constexpr std::uint32_t kObjectTimerPeriod = 100;
inline constexpr std::uint32_t kFirePeriod = 100;
inline constexpr std::uint32_t kRegenPeriod = 1000;
inline constexpr std::uint32_t kGridUpdatePeriod = 300;

// One client in the world; a fresh record each time a connection enters.
struct mapChannelClient_t {
  std::uint64_t id = 0;  // entity id, kind 1
  std::shared_ptr<gameClient_t> connection;  // owned while in the world
  std::unique_ptr<playerState_t> player;     // from method 107 on
  mapChannel_t* channel = nullptr;
  // The loaded character; written by the database thread before the client
  // is handed over under channelLock, released once the player exists.
  std::unique_ptr<characterRecord_t> characterRecord;
  std::uint8_t logoutRequested = 0;
  std::uint64_t logoutTick = 0;
  std::uint8_t leaving = 0;
  std::uint8_t connectionLost = 0;
  std::int32_t chatChannelCount = 0;
  std::uint32_t chatChannels[kMaxChatChannels] = {};
  std::uint64_t inventory[kInventorySlots] = {};  // 5 pages of 50
  std::uint64_t equipment[kEquipmentSlots] = {};
  std::uint64_t weaponSlots[kWeaponSlots] = {};
  std::int8_t activeWeaponSlot = 0;
  std::uint64_t pendingUseObject = 0;
  std::int32_t pendingUseA = 0, pendingUseB = 0;
  std::uint8_t alwaysFriendly = 0;

  mapChannelClient_t();
  ~mapChannelClient_t();
};

struct mapChannel_t {
  const mapInfo_t* map = nullptr;  // null for an id the static table lacks
  std::uint32_t contextId = 0;
  mapChannelList_t* list = nullptr;

  // In the world: polled and dispatched. Written by the world thread under
  // channelLock; read by it without. No fixed cap: reserved for 128, grows.
  std::vector<mapChannelClient_t*> clients;
  std::unordered_map<platform::SocketHandle, mapChannelClient_t*> clientsBySocket;

  arrivalRing_t arrivals;  // connections handed over by character selection

  ms::SpinLock channelLock;
  // Taken in, character load queued; owned here until admitted or released.
  std::vector<mapChannelClient_t*> loading;
  std::vector<mapChannelClient_t*> loaded;  // guarded by channelLock

  std::uint32_t effectTimer = 0;
  std::uint32_t pendingActionTimer = 0;
  std::uint32_t objectTimer = 0;
  std::uint32_t fireTimer = 0;
  std::uint32_t regenTimer = 0;
  std::vector<autoFireEntry_t> autoFire;
  std::vector<channelCallback_t*> channelCallbacks;
  grid_t grid;
  std::uint32_t nextGridUpdate = 0;
  std::vector<pendingAction_t> pendingActions;
  std::vector<objectTimer_t*> objectTimers;
  std::int32_t nextEffectId = 0;

  mapChannel_t() = default;
  mapChannel_t(const mapChannel_t&) = delete;
  mapChannel_t& operator=(const mapChannel_t&) = delete;
  ~mapChannel_t();
};

struct mapChannelList_t {
  std::unique_ptr<mapChannel_t[]> channels;  // static map table order
  std::int32_t count = 0;

  // Wakes the world thread's wait: a byte written to wakeWriter makes
  // wakeReader readable. wakePending keeps at most one byte in flight.
  platform::SocketHandle wakeReader = platform::kInvalidSocket;
  platform::SocketHandle wakeWriter = platform::kInvalidSocket;
  std::atomic<bool> wakePending{false};
  std::atomic<bool> stopRequested{false};
  std::thread thread;
};

// Creates one channel per context id, registers each in the channel lookup and
// starts the world thread. False when the world already runs or its wake
// socket pair cannot be made. Main thread.
bool StartMapChannels(const std::vector<std::uint32_t>& contextIds);
// Asks the world thread to stop and joins it. The channels stay until
// ReleaseMapChannels, so that load completions still queued on the database
// thread find their clients. Main thread.
void StopMapChannels();
// Closes every connection of the world, releases the channels, empties the
// channel lookup, the entity registry, the player indexes and the chat
// channels. After StopMapChannels and after the database worker has stopped.
void ReleaseMapChannels();
// The running world, or null.
mapChannelList_t* CurrentWorld();

// The thread body: sweeps until a stop is asked for.
void MapChannelWorker(mapChannelList_t* list);
// Wakes the world thread's wait. Any thread.
void WakeWorld(mapChannelList_t* list);

// Completion of the character-load job, on the database thread. Hands the
// client to its channel; with no character the world thread closes the
// connection and releases the client.
void OnCharacterLoaded(void* context, void* jobData);

// Parts of a sweep; world thread (tests drive them directly).
void InitChannel(mapChannel_t* channel, std::uint32_t contextId, std::uint32_t now);
// Takes in at most one waiting connection: a new client with its id, entered
// in the registry, its character load queued.
void TakeInArrival(mapChannel_t* channel);
// Moves loaded clients into `clients`; releases those with no character.
void AdmitLoadedClients(mapChannel_t* channel);
// Receives on a ready client and dispatches what came; removes it if leaving.
void ServeReadyClient(mapChannel_t* channel, platform::SocketHandle socket);
void HandleSubPacket(mapChannelClient_t* client, const std::uint8_t* sub, std::uint32_t size);
void RemoveClient(mapChannel_t* channel, mapChannelClient_t* client);

void RunChannelTimers(mapChannel_t* channel, std::uint32_t now);
// Milliseconds until the channel's next timer is due (0 when one is due or
// behind); -1 for a channel with no clients, whose timers do not run.
std::int32_t NextTimerDelay(const mapChannel_t* channel, std::uint32_t now);
// Drops the channel's timed entries that refer to the client or its actor.
void DropTimedWork(mapChannel_t* channel, mapChannelClient_t* client);
