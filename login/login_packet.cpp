/*
 * Writes login-protocol packets into a PacketImage, with integers low byte first, and seals them
 * for sending. SealFrame pads the body, appends an XOR checksum and a zero word, writes the frame
 * length into the first two bytes and enciphers the rest with Blowfish. It also recognises the
 * client's login request and reads its user name and password after deciphering them in place with
 * DES.
 */
#include "login/login_packet.h"

#include "common/byte_order.h"

#include <cstring>

namespace mz::auth {

void PacketImage::U16(std::uint16_t v) {
  // Low byte first: 0x1234 is written as 34 12.
  bytes[size++] = static_cast<std::uint8_t>(v);
  bytes[size++] = static_cast<std::uint8_t>(v >> 8);
}

void PacketImage::U32(std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[size++] = static_cast<std::uint8_t>(v >> (8 * i));
}

void PacketImage::Raw(const std::uint8_t* data, std::size_t length) {
  std::memcpy(bytes + size, data, length);
  size += length;
}

std::size_t SealFrame(const ms::BlowfishContext& cipher, PacketImage* image) {
  std::size_t p = image->size;
  while ((p - 2) % 8 != 0) image->bytes[p++] = 0;
  std::uint32_t checksum = 0;
  for (std::size_t i = 2; i < p; i += 4) checksum ^= ms::LoadLE32(image->bytes + i);
  image->size = p;
  image->U32(checksum);
  // The checksum and zero word add 8 bytes, keeping the enciphered part in whole blocks; the
  // example ends at size 26, which becomes the length field and counts its own two bytes.
  image->U32(0);
  image->bytes[0] = static_cast<std::uint8_t>(image->size);
  image->bytes[1] = static_cast<std::uint8_t>(image->size >> 8);
  ms::BF_EncryptLogin(&cipher, image->bytes + 2, image->size - 2);
  return image->size;
}

PacketImage LoginRefusedImage() {
  PacketImage image;
  image.U8(kLoginRefused);
  image.U8(2);  // reason: wrong user name or password
  return image;
}

PacketImage LoginAcceptedImage(std::uint32_t loginKeyA, std::uint32_t loginKeyB) {
  PacketImage image;
  image.U8(kLoginAccepted);
  image.U32(loginKeyA);
  image.U32(loginKeyB);
  image.Zeros(29);
  return image;
}

void WriteServerEntry(const ServerInfo& server, std::uint8_t* out) {
  const ms::SocketAddress& a = server.address;
  out[0] = server.id;
  if (a.IsIPv4()) {
    std::memcpy(out + 1, a.bytes + 4, 4);  // network order as it stands
  } else {
    std::memset(out + 1, 0, 4);
  }
  std::uint32_t port = (a.IsIPv4() || a.IsIPv6()) ? a.Port() : 0;
  for (int i = 0; i < 4; ++i) out[5 + i] = static_cast<std::uint8_t>(port >> (8 * i));
  out[9] = server.age;
  out[10] = server.pk;
  out[11] = static_cast<std::uint8_t>(server.current);
  out[12] = static_cast<std::uint8_t>(server.current >> 8);
  out[13] = static_cast<std::uint8_t>(server.max);
  out[14] = static_cast<std::uint8_t>(server.max >> 8);
  out[15] = server.status;
}

PacketImage ServerListImage(const ServerInfo* servers, std::size_t count) {
  // Each entry takes 16 bytes after the 3-byte header.
  if (count > kMaxListedServers) count = kMaxListedServers;
  PacketImage image;
  image.U8(kServerList);
  image.U8(static_cast<std::uint8_t>(count));
  image.U8(0);
  for (std::size_t i = 0; i < count; ++i) {
    WriteServerEntry(servers[i], image.bytes + image.size);
    image.size += 16;
  }
  return image;
}

PacketImage PlayViaQueueImage(std::uint32_t oneTimeKey, std::uint32_t userID, std::uint8_t serverId) {
  PacketImage image;
  image.U8(kPlayViaQueue);
  image.U32(oneTimeKey);
  image.U32(userID);
  image.U8(serverId);
  return image;
}

PacketImage PlayDirectImage(const ServerInfo& server, std::uint32_t userID, std::uint32_t oneTimeKey) {
  std::uint8_t entry[16];
  WriteServerEntry(server, entry);
  PacketImage image;
  image.U8(kPlayDirect);
  image.Raw(entry + 1, 4);  // address, network order
  image.Raw(entry + 5, 4);  // port, u32
  image.U32(userID);
  image.U32(oneTimeKey);
  return image;
}

bool IsLoginRequest(const std::uint8_t* body, std::size_t length) {
  // Bytes 1 to 30 hold the enciphered credentials, the user name in 14 bytes and then the password
  // in 16; a 32-bit 8 and a 16-bit 1 follow at offsets 31 and 35.
  return length >= 37 && body[0] == kLoginRequest && ms::LoadLE32(body + 31) == 8 && ms::LoadLE16(body + 35) == 1;
}

namespace {

std::string FieldText(const std::uint8_t* field, std::size_t width) {
  std::size_t n = 0;
  while (n < width && field[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(field), n);
}

}  // namespace

void ReadCredentials(const ms::DesKeySchedule& schedule, std::uint8_t* body, std::string* user,
                     std::string* password) {
  std::uint8_t* block = body + 1;
  for (int i = 0; i < 3; ++i) ms::DES_DecryptBlock(&schedule, block + 8 * i, block + 8 * i);
  *user = FieldText(block, 14);
  *password = FieldText(block + 14, 16);
}

}  // namespace mz::auth
