/*
 * Implements the same datagram sockets on Winsock. A listener binds `local` itself, so it receives
 * only that interface's traffic and broadcasts, and plain sendto from it answers from `local`.
 * onInterface is therefore always true and interfaceIndex is unused. Sockets are made non-blocking
 * with FIONBIO. Broadcast addresses are computed from each unicast address's on-link prefix, as
 * reported by GetAdaptersAddresses.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include "platform/udp.h"

namespace platform {
namespace {

SOCKET S(SocketHandle s) { return static_cast<SOCKET>(s); }

sockaddr_in MakeAddress(std::uint32_t address, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = address;
  return a;
}

std::string Utf8(const wchar_t* text) {
  if (text == nullptr) return std::string();
  // The first call only measures the size, including the terminator; a size of 1 or less means an
  // empty string or a failed conversion.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return std::string();
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], size, nullptr, nullptr);
  // Drops the terminator that the conversion wrote into the string.
  out.resize(static_cast<std::size_t>(size - 1));
  return out;
}

SOCKET OpenUdp() {
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  u_long on = 1;
  if (s != INVALID_SOCKET && ioctlsocket(s, FIONBIO, &on) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

// Returns 1/0/-1 as ReceiveDatagram. WSAEMSGSIZE means the buffer was filled with the first
// `capacity` bytes and the rest was discarded, so it is reported as a truncated datagram of length
// capacity.
int Receive(SOCKET s, void* buffer, int capacity, Datagram* out) {
  sockaddr_in from{};
  int fromLength = sizeof(from);
  const int n = recvfrom(s, static_cast<char*>(buffer), capacity, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
  out->truncated = false;
  if (n == SOCKET_ERROR) {
    const int error = WSAGetLastError();
    // A port unreachable report for an earlier send surfaces as a reset.
    if (error == WSAEWOULDBLOCK || error == WSAECONNRESET) return 0;
    if (error != WSAEMSGSIZE) return -1;
    out->truncated = true;
    out->length = capacity;
  } else {
    out->length = n;
  }
  out->from = from.sin_addr.s_addr;
  out->fromPort = ntohs(from.sin_port);
  out->onInterface = true;
  return 1;
}

}  // namespace

bool OpenDatagramListener(std::uint32_t local, std::uint16_t port, DatagramListener* out, int* error) {
  *error = 0;
  // Winsock must be started before any socket call; both opening functions call this first.
  if (!StartSockets()) return false;
  SOCKET s = OpenUdp();
  // Bound to the address itself: it receives what that interface receives,
  // broadcasts included, and answers from it.
  const sockaddr_in at = MakeAddress(local, port);
  if (s == INVALID_SOCKET || bind(s, reinterpret_cast<const sockaddr*>(&at), sizeof(at)) != 0) {
    *error = WSAGetLastError();
    if (s != INVALID_SOCKET) closesocket(s);
    return false;
  }
  out->socket = static_cast<SocketHandle>(s);
  out->local = local;
  // Unused here: the bind to `local` already limits the socket to that interface.
  out->interfaceIndex = 0;
  return true;
}

void CloseDatagramListener(DatagramListener* listener) {
  if (listener->socket != kInvalidSocket) closesocket(S(listener->socket));
  listener->socket = kInvalidSocket;
}

int ReceiveDatagram(const DatagramListener& listener, void* buffer, int capacity, Datagram* out) {
  return Receive(S(listener.socket), buffer, capacity, out);
}

bool AnswerDatagram(const DatagramListener& listener, const void* data, int length, std::uint32_t to,
                    std::uint16_t port) {
  return SendDatagram(listener.socket, data, length, to, port);
}

SocketHandle OpenDatagramSender() {
  if (!StartSockets()) return kInvalidSocket;
  SOCKET s = OpenUdp();
  const BOOL on = TRUE;
  if (s == INVALID_SOCKET) return kInvalidSocket;
  if (setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof(on)) != 0) {
    closesocket(s);
    return kInvalidSocket;
  }
  return static_cast<SocketHandle>(s);
}

bool SendDatagram(SocketHandle s, const void* data, int length, std::uint32_t to, std::uint16_t port) {
  const sockaddr_in target = MakeAddress(to, port);
  return sendto(S(s), static_cast<const char*>(data), length, 0, reinterpret_cast<const sockaddr*>(&target),
                sizeof(target)) == length;
}

int ReceiveDatagramOn(SocketHandle s, void* buffer, int capacity, Datagram* out) {
  return Receive(S(s), buffer, capacity, out);
}

std::vector<BroadcastTarget> ListBroadcastTargets() {
  std::vector<BroadcastTarget> targets;
  // On ERROR_BUFFER_OVERFLOW, GetAdaptersAddresses writes the size it needs into `size`, so each
  // retry resizes to that. After three overflows the list is given up as empty.
  ULONG size = 16 * 1024;
  std::vector<unsigned char> storage;
  ULONG result = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
    storage.resize(size);
    result = GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                  nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(storage.data()), &size);
  }
  if (result != NO_ERROR) return targets;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(storage.data()); a != nullptr; a = a->Next) {
    if (a->OperStatus != IfOperStatusUp || a->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
    for (IP_ADAPTER_UNICAST_ADDRESS* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
      if (u->Address.lpSockaddr == nullptr || u->Address.lpSockaddr->sa_family != AF_INET) continue;
      const std::uint8_t prefix = u->OnLinkPrefixLength;
      if (prefix == 0 || prefix > 30) continue;  // no broadcast address of its own
      BroadcastTarget t;
      t.interfaceName = Utf8(a->FriendlyName);
      t.address = reinterpret_cast<const sockaddr_in*>(u->Address.lpSockaddr)->sin_addr.s_addr;
      const std::uint32_t hostBits = 0xFFFFFFFFu >> prefix;
      t.broadcast = t.address | htonl(hostBits);
      targets.push_back(t);
    }
  }
  return targets;
}

std::string ComputerName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  // `size` goes in as the buffer's length in characters and comes back as the name's length.
  if (!GetComputerNameW(name, &size)) return std::string();
  return Utf8(name);
}

}  // namespace platform
