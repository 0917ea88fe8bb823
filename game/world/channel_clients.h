// A client's way through a channel: taken in from the arrival ring, its
// character loaded on the database thread, admitted, served, and removed.
// World thread only, but for OnCharacterLoaded.
#pragma once

#include <cstdint>

#include "platform/socket.h"

struct mapChannel_t;
struct mapChannelClient_t;

// Takes in at most one waiting connection: a new client with its id, entered
// in the registry, its character load queued.
void TakeInArrival(mapChannel_t* channel);
// Completion of the character-load job, on the database thread. Hands the
// client to its channel; with no character the world thread closes the
// connection and releases the client.
void OnCharacterLoaded(void* context, void* jobData);
// Moves loaded clients into `clients`; releases those with no character.
void AdmitLoadedClients(mapChannel_t* channel);
// Receive calls on one ready client in one pass, at most.
inline constexpr int kReadsPerPass = 16;

// Receives on a ready client and dispatches what came; removes it if leaving.
void ServeReadyClient(mapChannel_t* channel, platform::SocketHandle socket);
// Where no writers run (a world a test drives on its own thread): each client
// writes its queued output with one send; a client whose socket failed, or
// who stopped reading (OutputStalled), is removed.
void FlushClients(mapChannel_t* channel);
// One sub-message of a received frame: a movement update or a method call.
void HandleSubPacket(mapChannelClient_t* client, const std::uint8_t* sub, std::uint32_t size);
// Removes a leaving client in the fixed order: chat channels, registry,
// player indexes, grid, timed work, player; then the connection goes back to
// character selection (or is closed when it was lost).
void RemoveClient(mapChannel_t* channel, mapChannelClient_t* client);
