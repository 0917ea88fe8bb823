// Method calls and movement from the world to its clients: to one client, to
// the observers of a grid cell, or to a whole channel. Each builds its frame
// once and sends a copy to every recipient. World thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/net/frame_builder.h"

struct actor_t;
struct mapChannel_t;
struct mapChannelClient_t;
struct packetWriter_t;

// The writer's block as a call to one client. A failed or unfinished block
// sends nothing. With the ready blocks of packet_writer.h a small call reads
// as one line: SendCall(client, kObjectService, kMethodGone, IntArgs({id})).
void SendCall(mapChannelClient_t* client, std::uint32_t objectId, std::uint32_t method, const packetWriter_t& w);
// The movement frame of one update to one client.
void SendMovementTo(mapChannelClient_t* client, const movementUpdate_t& update);
// The call's frame to each listed client that has a connection.
void SendCallToEach(mapChannelClient_t* const* clients, std::size_t count, std::uint32_t objectId,
                    std::uint32_t method, const packetWriter_t& w);

// Observers of the cell of the mover's actor, the mover left out.
void BroadcastMovement(mapChannelClient_t* mover, const movementUpdate_t& update);
// Every client of the channel (under channelLock).
void SendMethodCallToChannel(mapChannel_t* channel, std::uint32_t objectId, std::uint32_t method,
                             const std::uint8_t* args, std::uint32_t n);
// Observers of the cell of the client's player, the client included.
void SendMethodCallToCellOf(mapChannelClient_t* client, std::uint32_t objectId, std::uint32_t method,
                            const std::uint8_t* args, std::uint32_t n);
// Observers of the cell the actor was last placed in.
void SendMethodCallToCell(mapChannel_t* channel, const actor_t* actor, std::uint32_t objectId,
                          std::uint32_t method, const std::uint8_t* args, std::uint32_t n);
// Observers of one cell (where a world object stands).
void SendMethodCallToCellAt(mapChannel_t* channel, std::int32_t cellX, std::int32_t cellZ,
                            std::uint32_t objectId, std::uint32_t method, const std::uint8_t* args,
                            std::uint32_t n);

// The same taking a writer; a failed or unfinished block sends nothing.
void SendToChannel(mapChannel_t* channel, std::uint32_t objectId, std::uint32_t method, const packetWriter_t& w);
void SendToCellOf(mapChannelClient_t* client, std::uint32_t objectId, std::uint32_t method,
                  const packetWriter_t& w);
void SendToCell(mapChannel_t* channel, const actor_t* actor, std::uint32_t objectId, std::uint32_t method,
                const packetWriter_t& w);
// Observers of the actor's cell but `except` (null: all of them).
void SendToCellExcept(mapChannel_t* channel, const actor_t* actor, const mapChannelClient_t* except,
                      std::uint32_t objectId, std::uint32_t method, const packetWriter_t& w);
void SendToCellAt(mapChannel_t* channel, std::int32_t cellX, std::int32_t cellZ, std::uint32_t objectId,
                  std::uint32_t method, const packetWriter_t& w);
