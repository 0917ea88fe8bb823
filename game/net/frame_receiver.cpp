#include "game/net/frame_receiver.h"

#include <cstring>

#include "common/byte_order.h"
#include "game/net/session_cipher.h"
#include "platform/socket.h"

namespace {

constexpr std::uint32_t kSelectionIgnoredFrame = 852;  // L = 848, with its prefix

// The result of one receive call: >0 bytes, 0 nothing yet, -1 ended.
int ReceiveSome(gameClient_t* client, std::uint32_t want) {
  int n = platform::ReceiveSocket(client->socket, client->receiveBuffer + client->received, static_cast<int>(want));
  if (n > 0) return n;
  if (n < 0 && platform::IsWouldBlockError(platform::LastSocketError())) return 0;
  return -1;
}

// A frame whose prefix announces more than the receive buffer holds can
// never be taken.
bool FrameFits(std::uint32_t payload) { return payload <= sizeof(gameClient_t::receiveBuffer) - 4; }

bool WalkFrame(gameClient_t* client, std::uint8_t* frame, std::uint32_t payload, receiveRules_t rules,
               subMessageHandler_t handler, void* context) {
  if (rules == receiveRules_t::kSelection && payload + 4 == kSelectionIgnoredFrame) return true;
  // Only whole blocks are enciphered; a tail is not part of any sub-message.
  const std::uint32_t whole = payload & ~7u;
  DecipherPayload(&client->cipher, frame + 4, whole);
  return WalkPayload(frame + 4, whole, rules, handler, context);
}

// The world's pass: one receive of what the socket holds, as much as the
// buffer takes, then every frame that is complete; the start of the next
// frame stays at the front of the buffer.
bool ReceiveWorld(gameClient_t* client, subMessageHandler_t handler, void* context, bool* readSomething) {
  std::uint8_t* buffer = client->receiveBuffer;
  const int n = ReceiveSome(client, static_cast<std::uint32_t>(sizeof(client->receiveBuffer)) - client->received);
  if (n < 0) return false;
  if (readSomething != nullptr) *readSomething = n > 0;
  client->received += static_cast<std::uint32_t>(n);
  std::uint32_t at = 0;
  bool usable = true;
  while (usable && client->received - at >= 4) {
    const std::uint32_t payload = ms::LoadLE32(buffer + at);
    if (!FrameFits(payload)) return false;
    if (client->received - at < payload + 4) break;
    usable = WalkFrame(client, buffer + at, payload, receiveRules_t::kWorld, handler, context);
    at += payload + 4;
  }
  if (at > 0) std::memmove(buffer, buffer + at, client->received - at);
  client->received -= at;
  client->expected = client->received >= 4 ? ms::LoadLE32(buffer) + 4 : 0;
  return usable;
}

}  // namespace

bool ReceiveStep(gameClient_t* client, receiveRules_t rules, subMessageHandler_t handler, void* context,
                 bool* readSomething) {
  if (readSomething != nullptr) *readSomething = false;
  if (client->sendFailed.load(std::memory_order_relaxed)) return false;
  if (rules == receiveRules_t::kWorld) return ReceiveWorld(client, handler, context, readSomething);
  // Selection reads exactly what the current frame still lacks: the bytes
  // after a selected character's next prefix belong to the world.
  std::uint8_t* buffer = client->receiveBuffer;
  if (client->received < 4) {
    int n = ReceiveSome(client, 4 - client->received);
    if (n < 0) return false;
    if (readSomething != nullptr) *readSomething = n > 0;
    client->received += static_cast<std::uint32_t>(n);
    if (client->received == 4) {
      std::uint32_t payload = ms::LoadLE32(buffer);
      if (!FrameFits(payload)) return false;
      client->expected = payload + 4;
      // An empty frame is complete with its prefix; there is nothing to walk.
      if (payload == 0) client->received = 0;
    }
    return true;
  }
  int n = ReceiveSome(client, client->expected - client->received);
  if (n < 0) return false;
  if (readSomething != nullptr) *readSomething = n > 0;
  client->received += static_cast<std::uint32_t>(n);
  if (client->received < client->expected) return true;

  std::uint32_t payload = client->expected - 4;
  client->received = 0;
  client->expected = 0;
  return WalkFrame(client, buffer, payload, rules, handler, context);
}
