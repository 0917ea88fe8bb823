#include "queue/queue_client.h"

#include <cstring>

namespace mz::queue {
namespace {

std::uint32_t ReadU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void WriteU32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void Close(queueClient_t* client) {
  client->state = kStateClosed;
  client->connection.Close();
}

bool IsKeyAnswer(const std::uint8_t* payload, std::uint32_t length) {
  return length >= 12 && ReadU32(payload) == 8 && std::memcmp(payload + 4, "PUBKEY12", 8) == 0;
}

}  // namespace

void HandleQueueFrame(queueClient_t* client, const std::uint8_t* payload, std::uint32_t length) {
  switch (client->state) {
    case kStateOffered:
      if (IsKeyAnswer(payload, length)) {
        client->state = client->connection.Send(kEncOkFrame, sizeof(kEncOkFrame)) != -1 ? kStateEncrypted : kStateClosed;
      } else {
        client->state = kStateClosed;
      }
      return;
    case kStateEncrypted:
      if (length >= 9 && payload[0] == kTokenOpcode && ReadU32(payload + 1) != 0 && ReadU32(payload + 5) != 0) {
        client->userID = ReadU32(payload + 1);
        client->oneTimeKey = ReadU32(payload + 5);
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
  if (client->connection.Pump() == -1) {
    Close(client);
    return;
  }
  if (client->state == kStateClosed) {
    Close(client);
    return;
  }
  std::uint8_t payload[ms::TcpSocket::kBufferSize] = {};
  std::uint32_t length = 0;
  int got = client->connection.ReceivePacket(payload, &length);
  if (got == -1) {
    // A frame that can never be taken would leave the client stuck forever.
    Close(client);
    return;
  }
  if (client->state == kStateAccepted) {
    if (client->connection.Send(kKeyOfferFrame, sizeof(kKeyOfferFrame)) != -1) client->state = kStateOffered;
    return;
  }
  if (got == 1) HandleQueueFrame(client, payload, length);
}

void BuildRedirect(const ms::SocketAddress& game, std::uint32_t userID, std::uint32_t oneTimeKey,
                   std::uint8_t (&frame)[19]) {
  std::memset(frame, 0, sizeof(frame));
  WriteU32(frame, 15);
  frame[4] = kRedirectOpcode;
  if (game.IsIPv4()) std::memcpy(frame + 5, game.bytes + 4, 4);
  std::uint16_t port = (game.IsIPv4() || game.IsIPv6()) ? game.Port() : 0;
  frame[9] = static_cast<std::uint8_t>(port);
  frame[10] = static_cast<std::uint8_t>(port >> 8);
  WriteU32(frame + 11, userID);
  WriteU32(frame + 15, oneTimeKey);
}

}  // namespace mz::queue
