// The client's side of the game frames: builds the sub-messages a client sends
// (hello, method call, movement update), wraps them in enciphered frames, and
// reads, deciphers and checks the frames the server sends.
//
// Client sub-message layout, offsets from its start: 0 u16 length (the whole
// sub-message), 2 u16 class (0 data, 1 movement), 5 type (2 hello, 12 method
// call). Bytes the server does not read are 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "game/net/frame_builder.h"
#include "game/net/session_cipher.h"
#include "platform/socket.h"

namespace ms::tools {

using Bytes = std::vector<std::uint8_t>;

// Hello (class 0, type 2), 34 bytes: 13 u32 value 1, 18 u32 value 2, 24 the
// version length 8, 25 "1.16.5.0", 33 the byte 42.
Bytes ClientHelloSub(std::uint32_t value1, std::uint32_t value2);

enum class LengthForm { kShortest, kTwoBytes };

// Method call (class 0, type 12): 9 the flag 1, 13 u32 method, 19 the argument
// length n = values + 1 in one byte (below 0x40) or two (0x40 + (n & 0x3F),
// n >> 6), then the block: `leadByte`, which the server skips, and the values
// in the client encoding. kShortest takes one byte when n < 0x40.
Bytes ClientMethodCallSub(std::uint32_t method, const Bytes& values, LengthForm form = LengthForm::kShortest,
                         std::uint8_t leadByte = 0);

// Movement update (class 1), 66 bytes: coordinates as 24-bit big-endian fixed
// point with 8 fraction bits, their bytes at every other offset (x 30/32/34,
// y 38/40/42, z 46/48/50); 54 u16 m1, 58 u8 m2, 61 u16 m3, 64 u16 m4.
struct ClientMovement {
  std::int32_t x, y, z;  // 1/256 units, low 24 bits sent
  std::uint16_t m1;
  std::uint8_t m2;
  std::uint16_t m3;
  std::uint16_t m4;
};
Bytes ClientMovementSub(const ClientMovement& movement);

// A frame of a raw payload: zero bytes pad it to whole blocks, then it is
// enciphered (when `cipher` is not null) and the u32 prefix put before it.
Bytes FrameOfPayload(const Bytes& payload, const sessionCipher_t* cipher);
// A frame of sub-messages: payload byte `firstByte` (the first sub-message
// starts at firstByte mod 9, zero filler between), the sub-messages in order,
// and the padding counted in the last sub-message's length. Empty when
// firstByte mod 9 is 0.
Bytes ClientFrame(const std::vector<Bytes>& subs, const sessionCipher_t* cipher, std::uint8_t firstByte = 1);

enum class ServerFrameKind { kMethodCall, kMovement };

struct ServerFrame {
  ServerFrameKind kind = ServerFrameKind::kMethodCall;
  std::uint32_t objectId = 0;  // method call
  std::uint32_t method = 0;
  Bytes args;                // the argument block, server encoding
  movementUpdate_t movement{};  // movement; x, y, z sign-extended from 24 bits
};

// Parses one whole plaintext server frame, prefix included, checking every
// fixed byte, both lengths, the check byte and the padding. False on any
// difference.
bool ParseServerFrame(const std::uint8_t* frame, std::size_t length, ServerFrame* out);
// Deciphers a copy of an enciphered frame, then parses it.
bool DecipherServerFrame(const sessionCipher_t* cipher, const std::uint8_t* frame, std::size_t length,
                         ServerFrame* out);

// Receives one whole frame, as it came (enciphered), waiting at most
// timeoutMs in all. False on time-out, close, error or a prefix above 8188.
bool ReceiveFrameBytes(platform::SocketHandle socket, int timeoutMs, Bytes* frame);
// ReceiveFrameBytes, then DecipherServerFrame.
bool ReceiveServerFrame(platform::SocketHandle socket, const sessionCipher_t* cipher, int timeoutMs,
                        ServerFrame* out);

}  // namespace ms::tools
