// The login protocol's frames, server side.
//
// A frame is a u16 little-endian total length (its own 2 bytes included) and
// a body. Every body but the greeting's is enciphered with the login cipher
// (16-round Blowfish, ECB, each 8-byte block as two little-endian halves).
// An outgoing packet image of n bytes (2 length bytes, opcode, fields; at most
// kMaxImage) is padded with zeros until n - 2 is a multiple of 8 (size p), then
// gets the XOR of its little-endian words from byte 2 on (u32) and four zero
// bytes: p + 8 bytes on the wire.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/blowfish.h"
#include "common/des.h"
#include "router/message.h"

namespace mz::auth {

inline constexpr std::size_t kMaxImage = 114;
inline constexpr std::size_t kMaxFrame = 128;
// 5 + 6 x 16 = 101 bytes fit an image; more entries do not.
inline constexpr std::size_t kMaxListedServers = 6;

enum Opcode : std::uint8_t {
  kGreeting = 0x00,
  kLoginRefused = 0x01,
  kLoginAccepted = 0x03,
  kServerList = 0x04,
  kPlayViaQueue = 0x0C,
  kPlayDirect = 0x0E,
  // client to server
  kLoginRequest = 0x00,
  kServerLoginRequest = 0x02,
  kServerListRequest = 0x05,
};

// The greeting, sent in the clear: 0B 00, 00, 01 0E AD DE, 00 00 00 00.
inline constexpr std::uint8_t kGreetingFrame[11] = {0x0B, 0x00, 0x00, 0x01, 0x0E, 0xAD, 0xDE, 0x00, 0x00, 0x00, 0x00};

// A packet image under construction; Seal turns it into a frame in place.
struct PacketImage {
  std::uint8_t bytes[kMaxFrame] = {};
  std::size_t size = 2;  // the length field is reserved

  void U8(std::uint8_t v) { bytes[size++] = v; }
  void U16(std::uint16_t v);
  void U32(std::uint32_t v);
  void Raw(const std::uint8_t* data, std::size_t length);
  void Zeros(std::size_t count) { size += count; }
};

// Pads, appends checksum and zero word, writes the length and enciphers. The
// image must not exceed kMaxImage bytes. Returns the frame size.
std::size_t SealFrame(const ms::BlowfishContext& cipher, PacketImage* image);

// Images of the server's packets (not yet sealed).
PacketImage LoginRefusedImage();
PacketImage LoginAcceptedImage(std::uint32_t loginKeyA, std::uint32_t loginKeyB);
// At most kMaxListedServers entries of `servers` are listed.
PacketImage ServerListImage(const ServerInfo* servers, std::size_t count);
PacketImage PlayViaQueueImage(std::uint32_t oneTimeKey, std::uint32_t userID, std::uint8_t serverId);
PacketImage PlayDirectImage(const ServerInfo& server, std::uint32_t userID, std::uint32_t oneTimeKey);

// The 16-byte entry of a server in the list.
void WriteServerEntry(const ServerInfo& server, std::uint8_t* out);


// Checks the markers of a deciphered login request body (opcode 0x00, u32 8
// at byte 31, u16 1 at byte 35, at least 37 bytes).
bool IsLoginRequest(const std::uint8_t* body, std::size_t length);
// Deciphers the first 24 bytes of the credentials block (bytes 1 to 30 of the
// body) with DES and splits it into the user name (at most 14 bytes) and the
// password (at most 16), each ending at its first zero byte.
void ReadCredentials(const ms::DesKeySchedule& schedule, std::uint8_t* body, std::string* user,
                     std::string* password);

}  // namespace mz::auth
