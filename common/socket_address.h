// A socket address record large enough for any address family. The program
// uses the IPv4 form: family (u16, host order) at byte 0, port (network order)
// at byte 2, IPv4 address (network order) at byte 4, the rest zero.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace ms {

// 127.0.0.1 in host order.
inline constexpr std::uint32_t kLoopbackIPv4 = 0x7F000001;

struct SocketAddress {
  std::uint8_t bytes[128] = {};

  std::uint16_t Family() const;
  bool IsIPv4() const;
  bool IsIPv6() const;
  std::uint16_t Port() const;  // host order
  void SetPort(std::uint16_t port);
  // The IPv4 address as a 32-bit number in host order (127.0.0.1 is 0x7F000001).
  std::uint32_t IPv4() const;
  void SetIPv4(std::uint32_t hostOrder);
  // An IPv4 address on this computer's loopback (127.0.0.0/8).
  bool IsLoopback() const { return IsIPv4() && (IPv4() >> 24) == 127; }
  // "a.b.c.d:port"; "0.0.0.0:0" for a record that is not IPv4.
  std::string ToString() const;
  // Bytes of the IPv4 form that the socket calls take.
  static constexpr int kIPv4Length = 16;
};

// "a.b.c.d" of an IPv4 address in host order.
std::string DottedIPv4(std::uint32_t hostOrder);

// Zeroed record of family IPv4 with the port; the address parsed from dotted
// text, or 0.0.0.0 when the text is not an IPv4 address.
SocketAddress ParseAddress(const char* text, std::uint16_t port);

}  // namespace ms
