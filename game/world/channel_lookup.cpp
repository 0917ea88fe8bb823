/*
 * Keeps a lock-guarded map from context id to map channel, and a per-channel single-producer,
 * single-consumer ring that passes connections to the world. The ring has kRingSize slots with
 * write and read indices, and one slot always stays empty so that equal indices mean empty. The
 * producer publishes a slot with a release store of write that pairs with the consumer's acquire
 * load, and the consumer frees slots the same way through read.
 */
#include "game/world/channel_lookup.h"

#include "game/world/map_channel.h"

namespace {

constexpr std::int32_t kRingSize = 32;

}  // namespace

mapChannel_t* FindMapChannel(channelLookup_t* lookup, std::uint32_t contextId) {
  ms::SpinLockGuard guard(&lookup->lock);
  auto it = lookup->channels.find(contextId);
  return it == lookup->channels.end() ? nullptr : it->second;
}

void RegisterMapChannel(channelLookup_t* lookup, std::uint32_t contextId, mapChannel_t* channel) {
  ms::SpinLockGuard guard(&lookup->lock);
  lookup->channels[contextId] = channel;
}

void ClearMapChannels(channelLookup_t* lookup) {
  ms::SpinLockGuard guard(&lookup->lock);
  lookup->channels.clear();
}

bool PushArrival(mapChannel_t* channel, std::shared_ptr<gameClient_t> client) {
  arrivalRing_t& ring = channel->arrivals;
  std::int32_t write = ring.write.load(std::memory_order_relaxed);
  std::int32_t next = (write + 1) % kRingSize;
  // The acquire load pairs with PopArrival's release store, so a slot is reused only after the
  // consumer has moved out of it.
  if (next == ring.read.load(std::memory_order_acquire)) return false;
  ring.slots[write] = std::move(client);
  ring.write.store(next, std::memory_order_release);
  // The wake callback runs after every successful push, with no lock held.
  if (ring.wake != nullptr) ring.wake(ring.wakeContext);
  return true;
}

std::shared_ptr<gameClient_t> PopArrival(mapChannel_t* channel) {
  arrivalRing_t& ring = channel->arrivals;
  std::int32_t read = ring.read.load(std::memory_order_relaxed);
  if (read == ring.write.load(std::memory_order_acquire)) return nullptr;
  // Moving out empties the slot, so the ring no longer keeps the connection alive.
  std::shared_ptr<gameClient_t> client = std::move(ring.slots[read]);
  ring.read.store((read + 1) % kRingSize, std::memory_order_release);
  return client;
}
