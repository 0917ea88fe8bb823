/*
 * Delivers world method calls and movement updates to single clients, to the observers of one grid
 * cell, or to every client of a channel. The cell paths look up the cell with FindCell and return
 * early when AnyListener finds no connected observer besides the skipped one. Otherwise they build
 * one frame, add to the world's framesBuilt count and send that frame to each connected observer.
 * The writer-taking wrappers check BlockReady first, then pass the writer's buffer and position as
 * argument bytes to the raw-bytes variants. Of all these paths, only the whole-channel one takes
 * channelLock while it walks the clients.
 */
#include "game/world/broadcast.h"

#include "game/net/frame_sender.h"
#include "game/net/packet_writer.h"
#include "game/world/grid.h"
#include "game/world/map_channel.h"

namespace {

// Whether anyone but `skip` would receive what is sent to the cell's
// observers: a cell seen only by bots costs no frame.
bool AnyListener(const gridCell_t* cell, const mapChannelClient_t* skip) {
  // A null cell has no listeners, so callers return before building any frame.
  if (cell == nullptr) return false;
  for (const mapChannelClient_t* observer : cell->observers) {
    // An observer without a connection is passed over; a single connected observer other than skip
    // is enough to make the frame worth building.
    if (observer != skip && observer->connection) return true;
  }
  return false;
}

// Bumped only on the cell paths, after the frame has built and before it is sent; channel-wide
// calls and SendCallToEach do not count here.
void CountFrame(mapChannel_t* channel) { ++channel->world->framesBuilt; }

// Applies the same filter as AnyListener, so the frame reaches the connected observers that made
// the listener check true.
void SendToObservers(const gridCell_t* cell, const frameBuffer_t& frame, const mapChannelClient_t* skip) {
  if (cell == nullptr) return;
  for (mapChannelClient_t* observer : cell->observers) {
    if (observer != skip && observer->connection) SendFrame(observer->connection.get(), frame);
  }
}

}  // namespace

void SendCall(mapChannelClient_t* client, std::uint32_t objectId, std::uint32_t method, const packetWriter_t& w) {
  // A client with no connection gets nothing, and the writer is passed through without a
  // BlockReady check.
  if (client->connection) SendMethodCallBlock(client->connection.get(), objectId, method, w);
}

void SendMovementTo(mapChannelClient_t* client, const movementUpdate_t& update) {
  if (client->connection) SendMovement(client->connection.get(), update);
}

void SendCallToEach(mapChannelClient_t* const* clients, std::size_t count, std::uint32_t objectId,
                    std::uint32_t method, const packetWriter_t& w) {
  frameBuffer_t frame;
  // The frame is built once, before the loop. A writer that is not ready, or a frame that fails to
  // build, sends nothing to anyone.
  if (!BlockReady(&w) || !BuildMethodCallFrame(&frame, objectId, method, w.buffer, w.position)) return;
  for (std::size_t i = 0; i < count; ++i) {
    if (clients[i]->connection) SendFrame(clients[i]->connection.get(), frame);
  }
}

void BroadcastMovement(mapChannelClient_t* mover, const movementUpdate_t& update) {
  // A mover with no player has no actor and so no cell to broadcast from.
  if (!mover->player) return;
  const actor_t* actor = mover->player->actor.get();
  // The cell comes from the actor's stored cell coordinates, not from the position carried in the
  // update.
  const gridCell_t* cell = FindCell(&mover->channel->grid, actor->cellX, actor->cellZ);
  // Checked before building, so a cell whose only connected observer is the mover costs no frame.
  if (!AnyListener(cell, mover)) return;
  frameBuffer_t frame;
  if (!BuildMovementFrame(&frame, update)) return;
  CountFrame(mover->channel);
  SendToObservers(cell, frame, mover);
}

void SendMethodCallToChannel(mapChannel_t* channel, std::uint32_t objectId, std::uint32_t method,
                             const std::uint8_t* args, std::uint32_t n) {
  frameBuffer_t frame;
  // Unlike the cell paths, there is no listener check and no CountFrame here: the frame is built
  // even when no client has a connection.
  if (!BuildMethodCallFrame(&frame, objectId, method, args, n)) return;
  // Held across all sends, because AdmitLoadedClients and RemoveClient change clients under this
  // same lock.
  ms::SpinLockGuard guard(&channel->channelLock);
  for (const std::unique_ptr<mapChannelClient_t>& client : channel->clients) {
    if (client->connection) SendFrame(client->connection.get(), frame);
  }
}

void SendMethodCallToCellOf(mapChannelClient_t* client, std::uint32_t objectId, std::uint32_t method,
                            const std::uint8_t* args, std::uint32_t n) {
  // With no player there is no actor whose cell could be used, so nothing is sent.
  if (!client->player) return;
  SendMethodCallToCell(client->channel, client->player->actor.get(), objectId, method, args, n);
}

void SendMethodCallToCell(mapChannel_t* channel, const actor_t* actor, std::uint32_t objectId,
                          std::uint32_t method, const std::uint8_t* args, std::uint32_t n) {
  SendMethodCallToCellAt(channel, actor->cellX, actor->cellZ, objectId, method, args, n);
}

void SendMethodCallToCellAt(mapChannel_t* channel, std::int32_t cellX, std::int32_t cellZ,
                            std::uint32_t objectId, std::uint32_t method, const std::uint8_t* args,
                            std::uint32_t n) {
  const gridCell_t* cell = FindCell(&channel->grid, cellX, cellZ);
  // A null skip means every connected observer receives the call, including the client whose
  // action caused it.
  if (!AnyListener(cell, nullptr)) return;
  frameBuffer_t frame;
  if (!BuildMethodCallFrame(&frame, objectId, method, args, n)) return;
  CountFrame(channel);
  SendToObservers(cell, frame, nullptr);
}

void SendToCellExcept(mapChannel_t* channel, const actor_t* actor, const mapChannelClient_t* except,
                      std::uint32_t objectId, std::uint32_t method, const packetWriter_t& w) {
  const gridCell_t* cell = FindCell(&channel->grid, actor->cellX, actor->cellZ);
  frameBuffer_t frame;
  // The listener check comes first, so an empty cell costs neither the BlockReady check nor a
  // frame build.
  if (!AnyListener(cell, except) || !BlockReady(&w) ||
      !BuildMethodCallFrame(&frame, objectId, method, w.buffer, w.position)) {
    return;
  }
  CountFrame(channel);
  SendToObservers(cell, frame, except);
}

void SendToChannel(mapChannel_t* channel, std::uint32_t objectId, std::uint32_t method, const packetWriter_t& w) {
  // w.position serves as the argument length, so exactly the bytes written so far are sent.
  if (BlockReady(&w)) SendMethodCallToChannel(channel, objectId, method, w.buffer, w.position);
}

void SendToCellOf(mapChannelClient_t* client, std::uint32_t objectId, std::uint32_t method,
                  const packetWriter_t& w) {
  if (BlockReady(&w)) SendMethodCallToCellOf(client, objectId, method, w.buffer, w.position);
}

void SendToCell(mapChannel_t* channel, const actor_t* actor, std::uint32_t objectId, std::uint32_t method,
                const packetWriter_t& w) {
  if (BlockReady(&w)) SendMethodCallToCell(channel, actor, objectId, method, w.buffer, w.position);
}

void SendToCellAt(mapChannel_t* channel, std::int32_t cellX, std::int32_t cellZ, std::uint32_t objectId,
                  std::uint32_t method, const packetWriter_t& w) {
  if (BlockReady(&w)) SendMethodCallToCellAt(channel, cellX, cellZ, objectId, method, w.buffer, w.position);
}
