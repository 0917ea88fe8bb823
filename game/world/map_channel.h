// The world: one map channel per map, each with the clients in the world on
// that map, the map's visibility grid and its timed work, and the world's
// shared tables (channel lookup, entity registry, player indexes and chat
// channels). One world thread serves every channel. It waits once per sweep
// for any client socket to become readable (or for a wake: an arrival, a
// loaded character, a stop), with a time-out that ends at the next due
// timer; then it serves the channels in order: takes in one arrival, receives
// and dispatches the ready clients, removes leaving clients and runs the
// channel's timers.
//
// Threads: the world thread owns everything below unless noted (a test that
// drives a world claims it for its own thread). Character selection pushes
// arrivals (arrival ring, one producer) and looks channels up; the database
// thread runs OnCharacterLoaded, which hands the loaded client over under
// channelLock. Lock order: the world lock before a connection's send lock; a
// channel's lock before the send locks of its clients.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <list>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/game_rules.h"
#include "common/owner_thread.h"
#include "common/spin_lock.h"
#include "common/wake_loop.h"
#include "game/net/output_writers.h"
#include "game/store/kept_state.h"
#include "game/store/pending_saves.h"
#include "game/world/arrival_ring.h"
#include "game/world/channel_lookup.h"
#include "game/world/chat_channels.h"
#include "game/world/entities.h"
#include "game/world/grid.h"
#include "game/world/keeping.h"
#include "game/world/player.h"
#include "game/world/timed_work.h"
#include "game/world/world_object.h"
#include "game/world/world_random.h"
#include "game/world/world_rules.h"
#include "game/world/world_view.h"
#include "platform/readiness.h"
#include "platform/socket.h"

struct botState_t;
struct characterRecord_t;
struct gameClient_t;
struct mapChannel_t;
struct mapChannelList_t;
struct mapInfo_t;
struct DataInterfaceWorkerThread_t;
struct loadCharacterData_t;

inline constexpr int kMaxChatChannels = 14;
inline constexpr int kInventorySlots = 250;
inline constexpr int kEquipmentSlots = 17;
inline constexpr int kWeaponSlots = 5;
inline constexpr std::size_t kChannelClientReserve = 128;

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
  std::vector<std::uint64_t> unplacedItems;  // made for it, no slot free
  // What is kept of the character: its row, what the last save wrote (or
  // what was loaded), the play time loaded and when this visit began.
  std::uint64_t characterId = 0;
  keptState_t lastSaved;
  playTime_t played;
  std::uint32_t enteredMs = 0;
  std::int64_t numLogins = 0;
  std::int8_t activeWeaponSlot = 0;
  std::uint64_t pendingUseObject = 0;
  std::int32_t pendingUseA = 0, pendingUseB = 0;
  std::uint8_t alwaysFriendly = 0;
  // A bot's behaviour (bots.h); null for a player with a connection. A bot
  // has no connection.
  std::unique_ptr<botState_t> bot;

  mapChannelClient_t();
  ~mapChannelClient_t();
};

struct mapChannel_t {
  const mapInfo_t* map = nullptr;  // null for an id the static table lacks
  std::uint32_t contextId = 0;
  mapChannelList_t* world = nullptr;

  // In the world: polled and dispatched. Written by the world thread under
  // channelLock; read by it without. No fixed cap: reserved for 128, grows.
  std::vector<std::unique_ptr<mapChannelClient_t>> clients;
  std::unordered_map<platform::SocketHandle, mapChannelClient_t*> clientsBySocket;

  arrivalRing_t arrivals;  // connections handed over by character selection

  ms::SpinLock channelLock;
  // Taken in, character load queued; owned here until admitted or released.
  std::vector<std::unique_ptr<mapChannelClient_t>> loading;
  std::vector<mapChannelClient_t*> loaded MS_GUARDED_BY(channelLock);
  // A load the full store ring did not take yet, and its client (in
  // `loading`); tried again before the next arrival is taken in.
  loadCharacterData_t* waitingLoad = nullptr;
  mapChannelClient_t* waitingLoadClient = nullptr;

  std::uint32_t effectTimer = 0;
  std::uint32_t pendingActionTimer = 0;
  std::uint32_t objectTimer = 0;
  std::uint32_t fireTimer = 0;
  std::uint32_t regenTimer = 0;
  std::uint32_t saveTimer = 0;
  std::uint32_t saveSlice = 0;  // the slice the save timer runs next
  std::uint32_t botTimer = 0;   // the bots' step
  std::vector<autoFireEntry_t> autoFire;
  std::vector<std::unique_ptr<channelCallback_t>> channelCallbacks;
  grid_t grid;
  std::uint32_t nextGridUpdate = 0;
  std::vector<pendingAction_t> pendingActions;
  std::vector<std::unique_ptr<objectTimer_t>> objectTimers;
  std::int32_t nextEffectId = 0;
  // The world objects placed on this map; the grid's cells point at them.
  std::vector<std::unique_ptr<worldObject_t>> objects;

  mapChannel_t() = default;
  mapChannel_t(const mapChannel_t&) = delete;
  mapChannel_t& operator=(const mapChannel_t&) = delete;
  ~mapChannel_t();
};

// Gives a connection that logged out of the world back to character
// selection, which takes it over (or closes it). Called on the world thread.
using handBack_t = void (*)(void* context, std::shared_ptr<gameClient_t> connection);

// Lines typed into the program's window wait here for the world thread,
// which runs them at its next sweep; beyond kMaxConsoleLines a line is
// refused. The hook makes a copy of the database now (set by the owner, may
// be null).
inline constexpr std::size_t kMaxConsoleLines = 64;
struct worldConsole_t {
  ms::SpinLock lock;
  std::deque<std::string> lines MS_GUARDED_BY(lock);
  void (*backup)(void* context) = nullptr;
  void* context = nullptr;
  // Files of the program that an export never writes over (the settings,
  // the log); set before the world starts.
  std::vector<std::string> programFiles;
};

// The world's record, owned by the game server.
struct mapChannelList_t {
  std::unique_ptr<mapChannel_t[]> channels;  // static map table order
  std::int32_t count = 0;

  channelLookup_t lookup;  // read by character selection at hand-off
  entityRegistry_t entities;
  worldIndexes_t indexes;  // player indexes and chat channels, under the world lock
  worldRandom_t random;
  DataInterfaceWorkerThread_t* store = nullptr;
  // A changed player is saved within this long. Set before the world starts.
  std::uint32_t savePeriodMs = kDefaultSavePeriodMs;
  // The rules in force; replaced whole between two sweeps. World thread.
  ms::GameRules rules;
  worldRules_t ruleState;
  // Saves not yet written; shared with the write jobs, which may outlive the
  // world record.
  std::shared_ptr<pendingSaves_t> saves = std::make_shared<pendingSaves_t>();
  handBack_t handBack = nullptr;
  void* handBackContext = nullptr;
  worldConsole_t console;
  // The copy the host page reads (world_view.h).
  worldView_t view;
  // Output of the connections that left the world (and those still in it at
  // the end): frames queued and send calls made, over their lives. World
  // thread.
  std::uint64_t outputFrames = 0, outputSends = 0;
  // Frames the cell and movement broadcasts built (each once for all its
  // recipients); a broadcast nobody with a connection would receive builds
  // none. World thread.
  std::uint64_t framesBuilt = 0;
  // When the world thread last gave the allocator's free pages back (what
  // a burst's output buffers left in the heap). World thread.
  std::uint32_t memoryReleasedMs = 0;

  ms::WakeLoop loop;
  ms::OwnerThread owner;
  std::thread thread;
  // The sockets of the clients in the world and the wake, each client's
  // under its channel's index. World thread.
  platform::ReadinessSet ready;
  // Write the clients' output; started with the world thread.
  outputWriters_t writers;
  std::uint32_t writerThreads = 2;
};

inline bool IsBot(const mapChannelClient_t* client) { return client->bot != nullptr; }

// The world's record of a client in it.
inline mapChannelList_t* WorldOf(const mapChannelClient_t* client) { return client->channel->world; }

// Creates one channel per context id (in order) and registers each in the
// channel lookup; the thread is not started. Owner's thread.
void InitWorld(mapChannelList_t* world, const std::vector<std::uint32_t>& contextIds, std::uint32_t now);
// InitWorld, then the world thread. False when the world already runs or its
// wake cannot be made. Main thread.
bool StartMapChannels(mapChannelList_t* world, const std::vector<std::uint32_t>& contextIds);
// Asks the world thread to stop and joins it. The channels stay until the
// record goes (or ReleaseMapChannels), so that load completions still queued
// on the database thread find their clients. Main thread.
void StopMapChannels(mapChannelList_t* world);
// Closes every connection of the world and releases the channels and the
// world's tables. After StopMapChannels and after the database worker has
// stopped.
void ReleaseMapChannels(mapChannelList_t* world);

// The thread body: sweeps until a stop is asked for.
void MapChannelWorker(mapChannelList_t* world);
// Wakes the world thread's wait. Any thread.
void WakeWorld(mapChannelList_t* world);
// Adds what the connection queued and sent to the world's output figures, as
// it leaves the world.
void CountOutput(mapChannelList_t* world, const gameClient_t* connection);

void InitChannel(mapChannel_t* channel, std::uint32_t contextId, std::uint32_t now);
