#include "game/world/channel_lookup.h"

#include <unordered_map>

#include "common/spin_lock.h"
#include "game/world/map_channel.h"

namespace {

// Filled at start-up by the world, read by character selection at hand-off.
ms::SpinLock lookupLock;
std::unordered_map<std::uint32_t, mapChannel_t*>& Channels() {  // guarded by lookupLock
  static std::unordered_map<std::uint32_t, mapChannel_t*> channels;
  return channels;
}

constexpr std::int32_t kRingSize = 32;

}  // namespace

mapChannel_t* FindMapChannel(std::uint32_t contextId) {
  ms::SpinLockGuard guard(&lookupLock);
  auto it = Channels().find(contextId);
  return it == Channels().end() ? nullptr : it->second;
}

void RegisterMapChannel(std::uint32_t contextId, mapChannel_t* channel) {
  ms::SpinLockGuard guard(&lookupLock);
  Channels()[contextId] = channel;
}

void ClearMapChannels() {
  ms::SpinLockGuard guard(&lookupLock);
  Channels().clear();
}

bool PushArrival(mapChannel_t* channel, std::shared_ptr<gameClient_t> client) {
  arrivalRing_t& ring = channel->arrivals;
  std::int32_t write = ring.write.load(std::memory_order_relaxed);
  std::int32_t next = (write + 1) % kRingSize;
  if (next == ring.read.load(std::memory_order_acquire)) return false;
  ring.slots[write] = std::move(client);
  ring.write.store(next, std::memory_order_release);
  if (ring.wake != nullptr) ring.wake(ring.wakeContext);
  return true;
}

std::shared_ptr<gameClient_t> PopArrival(mapChannel_t* channel) {
  arrivalRing_t& ring = channel->arrivals;
  std::int32_t read = ring.read.load(std::memory_order_relaxed);
  if (read == ring.write.load(std::memory_order_acquire)) return nullptr;
  std::shared_ptr<gameClient_t> client = std::move(ring.slots[read]);
  ring.read.store((read + 1) % kRingSize, std::memory_order_release);
  return client;
}
