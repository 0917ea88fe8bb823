#include "game/world/map_channel.h"

#include <ctime>
#include <new>

#include "common/log.h"
#include "data/static_tables.h"
#include "game/net/frame_sender.h"
#include "game/net/game_client.h"
#include "game/store/character_jobs.h"
#include "game/world/bots.h"
#include "game/world/channel_clients.h"
#include "game/world/commands.h"
#include "game/world/channel_timers.h"
#include "platform/system.h"

namespace {

// Woken by an arrival on any channel's ring.
void WakeFromRing(void* context) { WakeWorld(static_cast<mapChannelList_t*>(context)); }

void CloseConnection(const std::shared_ptr<gameClient_t>& connection) {
  if (connection) CloseGameConnection(connection.get());
}

bool ArrivalsWaiting(const mapChannel_t* channel) {
  return channel->arrivals.read.load(std::memory_order_acquire) !=
         channel->arrivals.write.load(std::memory_order_acquire);
}

// Frames sent by the connections that left the world, from which on the
// shut-down logs how many sends carried them.
constexpr std::uint64_t kOutputReportFrames = 100000;

// Connections marked for a writer during a sweep that wake it before the
// sweep ends.
constexpr std::uint32_t kEarlyWakeMarks = 64;

// The free pages of the heap go back to the system this often: a crowd's
// introductions make each of its members' output buffers large for a moment,
// and what they give back would otherwise stay resident.
constexpr std::uint32_t kReleaseMemoryPeriodMs = 2000;

// One sweep: take in, wait once on the readiness set and the wake, then
// serve the ready clients and run each channel's timers.
struct sweepState_t {
  std::vector<platform::ReadyEvent> events;
};

void Sweep(mapChannelList_t* world, sweepState_t* state) {
  ApplyPendingRules(world);
  bool moreArrivals = false;
  bool loadWaits = false;
  std::int32_t timeout = -1;
  const std::uint32_t now = platform::TickCountMs();
  for (std::int32_t c = 0; c < world->count; ++c) {
    mapChannel_t* channel = &world->channels[c];
    TakeInArrival(channel);
    AdmitLoadedClients(channel);
    loadWaits = loadWaits || channel->waitingLoad != nullptr;
    moreArrivals = moreArrivals || (ArrivalsWaiting(channel) && channel->waitingLoad == nullptr);
    const std::int32_t delay = NextTimerDelay(channel, now);
    if (delay >= 0 && (timeout < 0 || delay < timeout)) timeout = delay;
  }
  // The tick count is whole milliseconds: waiting one more than the delay
  // wakes with the timer due, rather than just before it and once again.
  if (timeout > 0) timeout += 1;
  // Saves the full ring left waiting are queued again soon.
  const std::int32_t pump = loadWaits ? kSavePumpPeriodMs : NextSavePumpMs(world->saves.get());
  if (pump >= 0 && (timeout < 0 || pump < timeout)) timeout = pump;
  const std::int32_t viewDelay = WorldViewDelay(&world->view, now);
  if (viewDelay >= 0 && (timeout < 0 || viewDelay < timeout)) timeout = viewDelay;
  if (moreArrivals) timeout = 0;

  // What the last sweep queued goes out while this one waits.
  WakeWriters(&world->writers, 1);
  const int n = world->loop.WaitReady(&world->ready, state->events.data(), static_cast<int>(state->events.size()),
                                      timeout);
  if (world->loop.StopRequested()) return;
  RunConsoleLines(world);
  for (int i = 0; i < n; ++i) {
    const platform::ReadyEvent& e = state->events[static_cast<std::size_t>(i)];
    if (e.key < static_cast<std::uint32_t>(world->count) && (e.got & platform::kPollRead) != 0) {
      ServeReadyClient(&world->channels[e.key], e.socket);
      // What one client's messages made for many (a movement for a crowd)
      // starts going out while the others are served.
      WakeWriters(&world->writers, kEarlyWakeMarks);
    }
  }
  for (std::int32_t c = 0; c < world->count; ++c) {
    mapChannel_t* channel = &world->channels[c];
    if (!channel->clients.empty()) RunChannelTimers(channel, platform::TickCountMs());
  }
  WakeWriters(&world->writers, 1);
  if (world->store != nullptr) PumpSaves(world->saves, world->store);
  PublishWorldView(world, platform::TickCountMs(), static_cast<std::int64_t>(std::time(nullptr)));
  if (now - world->memoryReleasedMs >= kReleaseMemoryPeriodMs) {
    world->memoryReleasedMs = now;
    platform::ReleaseFreeMemory();
  }
}

void ReleaseChannel(mapChannel_t* channel) {
  for (const std::unique_ptr<mapChannelClient_t>& client : channel->clients) CloseConnection(client->connection);
  channel->clientsBySocket.clear();
  {
    ms::SpinLockGuard guard(&channel->channelLock);
    channel->clients.clear();
    channel->loaded.clear();
  }
  delete channel->waitingLoad;
  channel->waitingLoad = nullptr;
  channel->waitingLoadClient = nullptr;
  for (const std::unique_ptr<mapChannelClient_t>& client : channel->loading) CloseConnection(client->connection);
  channel->loading.clear();
  while (std::shared_ptr<gameClient_t> connection = PopArrival(channel)) CloseConnection(connection);
}

}  // namespace

mapChannelClient_t::mapChannelClient_t() = default;
mapChannelClient_t::~mapChannelClient_t() = default;

mapChannel_t::~mapChannel_t() = default;

void InitChannel(mapChannel_t* channel, std::uint32_t contextId, std::uint32_t now) {
  channel->contextId = contextId;
  channel->map = FindMapInfo(contextId);
  channel->clients.reserve(kChannelClientReserve);
  channel->clientsBySocket.reserve(kChannelClientReserve);
  channel->effectTimer = now;
  channel->pendingActionTimer = now;
  channel->objectTimer = now;
  channel->fireTimer = now;
  channel->regenTimer = now;
  channel->saveTimer = now;
  channel->botTimer = now;
  ReserveGrid(&channel->grid);
  channel->nextGridUpdate = now + 1000;
}

void InitWorld(mapChannelList_t* world, const std::vector<std::uint32_t>& contextIds, std::uint32_t now) {
  world->count = static_cast<std::int32_t>(contextIds.size());
  world->channels = std::make_unique<mapChannel_t[]>(contextIds.size());
  for (std::size_t i = 0; i < contextIds.size(); ++i) {
    mapChannel_t* channel = &world->channels[i];
    InitChannel(channel, contextIds[i], now);
    channel->world = world;
    channel->arrivals.wake = &WakeFromRing;
    channel->arrivals.wakeContext = world;
    RegisterMapChannel(&world->lookup, contextIds[i], channel);
  }
}

bool StartMapChannels(mapChannelList_t* world, const std::vector<std::uint32_t>& contextIds) {
  if (world->thread.joinable() || world->channels != nullptr) return false;
  if (!world->loop.Open()) return false;
  if (!world->ready.Open() || !world->loop.Watch(&world->ready) ||
      !StartOutputWriters(&world->writers, world->writerThreads)) {
    world->ready.Close();
    world->loop.Close();
    return false;
  }
  InitWorld(world, contextIds, platform::TickCountMs());
  world->thread = std::thread(MapChannelWorker, world);
  return true;
}

void StopMapChannels(mapChannelList_t* world) {
  if (!world->thread.joinable()) return;
  world->loop.RequestStop();
  world->thread.join();
  // A frame queued later (a store completion) wakes no writer that is gone.
  for (std::int32_t c = 0; c < world->count; ++c) {
    for (const std::unique_ptr<mapChannelClient_t>& client : world->channels[c].clients) {
      if (client->connection) DetachWriter(client->connection.get());
    }
  }
  StopOutputWriters(&world->writers);
}

void ReleaseMapChannels(mapChannelList_t* world) {
  StopMapChannels(world);
  ClearMapChannels(&world->lookup);
  for (std::int32_t c = 0; c < world->count; ++c) {
    // Those still in the world at the end (the load client that ends the
    // run with everyone in) count too.
    for (const std::unique_ptr<mapChannelClient_t>& client : world->channels[c].clients) {
      if (client->connection != nullptr) CountOutput(world, client->connection.get());
    }
    ReleaseChannel(&world->channels[c]);
  }
  // After a crowded run (a load test) the log says how the output went out:
  // frames against send calls.
  if (world->outputFrames >= kOutputReportFrames) {
    ms::Log(ms::kInfo, " Game output: %llu frames in %llu sends\r\n",
            static_cast<unsigned long long>(world->outputFrames), static_cast<unsigned long long>(world->outputSends));
  }
  world->channels.reset();
  world->count = 0;
  world->ready.Close();
  world->loop.Close();
}

void CountOutput(mapChannelList_t* world, const gameClient_t* connection) {
  world->outputFrames += connection->framesQueued.load(std::memory_order_relaxed);
  world->outputSends += connection->sendCalls.load(std::memory_order_relaxed);
}

void WakeWorld(mapChannelList_t* world) {
  if (world != nullptr) world->loop.Wake();
}

void MapChannelWorker(mapChannelList_t* world) {
  world->owner.Claim();
  HoldWakes(&world->writers);
  sweepState_t state;
  state.events.resize(256);
  try {
    while (!world->loop.StopRequested()) Sweep(world, &state);
  } catch (const std::bad_alloc&) {
    // The world cannot go on without memory: it stops after a pause (which a
    // stop request ends early); the connections stay until the shut-down.
    ms::Log(ms::kError, " The world ran out of memory and stops\r\n");
    const std::uint32_t start = platform::TickCountMs();
    std::vector<platform::PollEntry> none;
    while (!world->loop.StopRequested() && platform::TickCountMs() - start < 30000) world->loop.Wait(&none, 1000);
  }
  world->owner.Release();
}
