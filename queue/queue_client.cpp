/*
 * Drives one queue client through a fixed exchange, one received frame per step. It sends the key
 * offer, waits for a key answer, replies "ENC OK", then reads the token packet into userID and
 * oneTimeKey. At that point the client waits for the server to match it. Any unexpected frame or
 * failed send moves the client to kStateClosed. BuildRedirect lays out the frame that sends an
 * admitted client on to the game server.
 */
#include "queue/queue_client.h"

#include "common/byte_order.h"
#include "common/pass_server.h"

#include <cstring>

namespace mz::queue {
namespace {

void Close(queueClient_t* client) {
  client->state = kStateClosed;
  client->connection.Close();
}

bool IsKeyAnswer(const std::uint8_t* payload, std::uint32_t length) {
  // Only the first 12 bytes are checked: a length of 8 followed by the tag. Anything after them is
  // ignored.
  return length >= 12 && ms::LoadLE32(payload) == 8 && std::memcmp(payload + 4, "PUBKEY12", 8) == 0;
}

}  // namespace

void HandleQueueFrame(queueClient_t* client, const std::uint8_t* payload, std::uint32_t length) {
  switch (client->state) {
    case kStateOffered:
      if (IsKeyAnswer(payload, length)) {
        // A failed send of "ENC OK" closes the client rather than leaving it waiting for a token
        // it was never asked for.
        client->state = client->connection.Send(kEncOkFrame, sizeof(kEncOkFrame)) != -1 ? kStateEncrypted : kStateClosed;
      } else {
        client->state = kStateClosed;
      }
      return;
    case kStateEncrypted:
      // Both values must be non-zero; a zero userID or oneTimeKey closes the client.
      if (length >= 9 && payload[0] == kTokenOpcode && ms::LoadLE32(payload + 1) != 0 && ms::LoadLE32(payload + 5) != 0) {
        client->userID = ms::LoadLE32(payload + 1);
        client->oneTimeKey = ms::LoadLE32(payload + 5);
        client->state = kStateWaiting;
      } else {
        client->state = kStateClosed;
      }
      return;
    default:
      client->state = kStateClosed;  // no frame is expected in the other states
      return;
  }
}

void RunQueueClientStep(queueClient_t* client) {
  std::uint8_t payload[ms::TcpSocket::kBufferSize] = {};
  std::uint32_t length = 0;
  // A frame that can never be taken would leave the client stuck forever.
  int got = ms::ReceiveClientPacket(&client->connection, client->state == kStateClosed, payload, &length);
  if (got == -1) {
    Close(client);
    return;
  }
  // The offer goes out once the receive has succeeded, and a frame taken in this same step is not
  // acted on. If the send fails, the state stays Accepted and the offer is tried again on the next
  // step.
  if (client->state == kStateAccepted) {
    if (client->connection.Send(kKeyOfferFrame, sizeof(kKeyOfferFrame)) != -1) client->state = kStateOffered;
    return;
  }
  if (got == 1) HandleQueueFrame(client, payload, length);
}

void BuildRedirect(const ms::SocketAddress& game, std::uint32_t userID, std::uint32_t oneTimeKey,
                   std::uint8_t (&frame)[19]) {
  std::memset(frame, 0, sizeof(frame));
  // 15 is the payload length, the 19 bytes less the 4-byte length field.
  ms::StoreLE32(frame, 15);
  frame[4] = kRedirectOpcode;
  if (game.IsIPv4()) std::memcpy(frame + 5, game.bytes + 4, 4);
  std::uint16_t port = (game.IsIPv4() || game.IsIPv6()) ? game.Port() : 0;
  // The port is written low byte first. For example, 8002 (0x1F42) becomes 0x42 then 0x1F. An IPv6
  // address leaves the four address bytes zero but still sets the port.
  frame[9] = static_cast<std::uint8_t>(port);
  frame[10] = static_cast<std::uint8_t>(port >> 8);
  ms::StoreLE32(frame + 11, userID);
  ms::StoreLE32(frame + 15, oneTimeKey);
}

}  // namespace mz::queue
