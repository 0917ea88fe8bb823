// Receiving frames on a game connection: a u32 little-endian payload length
// L, then L bytes enciphered with the connection's session cipher. Only the
// thread that owns the connection at the time reads it.
#pragma once

#include <cstdint>

#include "game/net/frame_walk.h"
#include "game/net/game_client.h"

// One receive pass on a readable connection, by the thread that owns it: at
// most one receive call; when a frame is complete, deciphers it and walks its
// sub-messages. During selection the call takes no more than the current
// frame still lacks (the bytes after a selected character's next prefix are
// the world's); in the world it takes what the socket holds, as much as the
// buffer has room for, and walks every frame that is complete. Returns false when the connection has ended (peer closed,
// receive error, the connection was closed for output, a prefix announcing
// more than the receive buffer holds, or a sub-message length rule).
// `readSomething`, when given, says whether the call took any bytes (false
// when the socket had none).
bool ReceiveStep(gameClient_t* client, receiveRules_t rules, subMessageHandler_t handler, void* context,
                 bool* readSomething = nullptr);
