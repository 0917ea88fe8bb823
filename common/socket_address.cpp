/*
 * Reads and writes the fields of the IPv4 byte record of SocketAddress and turns addresses to and
 * from dotted text. Port and address bytes stay in network order, so the record goes to the socket
 * calls as it is.
 */
#include "common/socket_address.h"

#include <cstdio>

#include "common/byte_order.h"
#include "platform/socket.h"

namespace ms {

std::uint16_t SocketAddress::Family() const {
  std::uint16_t f;
  std::memcpy(&f, bytes, 2);
  return f;
}

bool SocketAddress::IsIPv4() const { return Family() == platform::FamilyIPv4(); }
bool SocketAddress::IsIPv6() const { return Family() == platform::FamilyIPv6(); }

// Port bytes are big-endian: 0x1F 0x90 at bytes 2 and 3 give 8080.
std::uint16_t SocketAddress::Port() const { return static_cast<std::uint16_t>(bytes[2] << 8 | bytes[3]); }

void SocketAddress::SetPort(std::uint16_t port) {
  bytes[2] = static_cast<std::uint8_t>(port >> 8);
  bytes[3] = static_cast<std::uint8_t>(port);
}

std::uint32_t SocketAddress::IPv4() const { return LoadBE32(bytes + 4); }

void SocketAddress::SetIPv4(std::uint32_t v) {
  StoreBE32(bytes + 4, v);
}

std::string SocketAddress::ToString() const {
  char text[32];
  if (!IsIPv4()) return "0.0.0.0:0";
  std::snprintf(text, sizeof(text), "%u.%u.%u.%u:%u", bytes[4], bytes[5], bytes[6], bytes[7], Port());
  return text;
}

SocketAddress ParseAddress(const char* text, std::uint16_t port) {
  SocketAddress a;
  std::uint16_t family = static_cast<std::uint16_t>(platform::FamilyIPv4());
  std::memcpy(a.bytes, &family, 2);
  a.SetPort(port);
  std::uint32_t network = 0;
  // When the text does not parse, bytes 4-7 keep their zeros, which read as 0.0.0.0.
  if (text && platform::ParseIPv4(text, &network)) std::memcpy(a.bytes + 4, &network, 4);
  return a;
}

}  // namespace ms

namespace ms {

std::string DottedIPv4(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof(text), "%u.%u.%u.%u", (v >> 24) & 0xFF, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
  return text;
}

}  // namespace ms
