// One connected client of the queue server and its client step. Nothing on
// this connection is enciphered. Frames are a u32 little-endian length of the
// bytes that follow, then the payload (at most 124 bytes).
//
// Server to client: key offer (31 bytes), "ENC OK" (10 bytes), redirect (19
// bytes). Client to server: key answer (u32 8, "PUBKEY12", anything after),
// token packet (u8 7, u32 userID, u32 oneTimeKey; both non-zero).
#pragma once

#include <cstdint>

#include "common/socket_address.h"
#include "common/tcp_socket.h"

namespace mz::queue {

enum : std::uint32_t {
  kStateAccepted = 0,     // key offer not sent yet
  kStateOffered = 1,      // waiting for the key answer
  kStateEncrypted = 2,    // "ENC OK" sent; waiting for the token packet
  kStateWaiting = 3,      // waiting until the pair is in the token table
  kStateFound = 4,
  kStateFoundNext = 5,
  kStateAdmitted = 6,     // redirect not sent yet
  kStateRedirected = 7,   // removed on the next pass
  kStateClosed = 8,       // socket error or unexpected frame; removed
};

// The whole key offer frame: u32 27, u32 8, u32 6, u32 1, "PUBKEY12", and a
// 7-byte placeholder where a public key would stand.
inline constexpr std::uint8_t kKeyOfferFrame[31] = {
    0x1B, 0, 0, 0, 0x08, 0, 0, 0, 0x06, 0, 0, 0, 0x01, 0, 0, 0,
    'P', 'U', 'B', 'K', 'E', 'Y', '1', '2', 'Q', 'U', 'I', 'L', 'T', 'E', 'X'};
inline constexpr std::uint8_t kEncOkFrame[10] = {0x06, 0, 0, 0, 'E', 'N', 'C', ' ', 'O', 'K'};
inline constexpr std::uint8_t kRedirectOpcode = 14;
inline constexpr std::uint8_t kTokenOpcode = 7;

struct queueClient_t {
  ms::TcpSocket connection;  // header size 4, 128-byte buffers
  ms::SocketAddress arrival; // this computer's address that the client reached
  std::uint32_t state = kStateAccepted;
  std::uint64_t number = 0;
  std::uint32_t userID = 0;
  std::uint32_t oneTimeKey = 0;
  std::uint32_t acceptedMs = 0;      // tick of the accept
  std::uint32_t waitingSinceMs = 0;  // tick when its pair was first looked for
  bool waited = false;               // its pair was looked for (and the warning logged)
};

// Pump, at most one frame taken and acted on by state.
void RunQueueClientStep(queueClient_t* client);
// Acts on one payload (states 1 to 8).
void HandleQueueFrame(queueClient_t* client, const std::uint8_t* payload, std::uint32_t length);

// The 19-byte redirect frame to `game` with the pair.
void BuildRedirect(const ms::SocketAddress& game, std::uint32_t userID, std::uint32_t oneTimeKey,
                   std::uint8_t (&frame)[19]);

}  // namespace mz::queue
