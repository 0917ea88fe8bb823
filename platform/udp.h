// Datagram sockets for finding a host on the home network: a listener that
// hears the requests sent to its port (to its address or broadcast) on one
// interface and answers from that interface's address, and the asking side.
// Addresses are IPv4 in network byte order, ports in host order.
//
// Threads: a socket is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/socket.h"

namespace platform {

// Hears datagrams to one port on the interface that holds `local`. On Linux
// it is bound to the wildcard address, the only bind that receives
// broadcasts, and each datagram's arrival interface is read with it; on
// Windows it is bound to `local`, which receives that interface's broadcasts.
struct DatagramListener {
  SocketHandle socket = kInvalidSocket;
  std::uint32_t local = 0;
  int interfaceIndex = 0;  // the interface holding `local` (Linux)
};

// False with the system's error code (0: no interface of this computer holds
// `local`). The socket is non-blocking.
bool OpenDatagramListener(std::uint32_t local, std::uint16_t port, DatagramListener* out, int* error);
void CloseDatagramListener(DatagramListener* listener);

struct Datagram {
  int length = 0;            // bytes placed in the caller's buffer
  bool truncated = false;    // it was longer than the buffer; the rest is gone
  bool onInterface = false;  // it arrived on the interface that holds `local`
  std::uint32_t from = 0;
  std::uint16_t fromPort = 0;
};

// One waiting datagram: 1 taken, 0 none waiting, -1 the socket failed.
int ReceiveDatagram(const DatagramListener& listener, void* buffer, int capacity, Datagram* out);
// Sends an answer whose source is the listener's `local` address and port.
bool AnswerDatagram(const DatagramListener& listener, const void* data, int length, std::uint32_t to,
                    std::uint16_t port);

// The asking side: a non-blocking socket on a port the system picks, allowed
// to send to broadcast addresses.
SocketHandle OpenDatagramSender();
bool SendDatagram(SocketHandle s, const void* data, int length, std::uint32_t to, std::uint16_t port);
// One waiting datagram, as ReceiveDatagram (onInterface is always true).
int ReceiveDatagramOn(SocketHandle s, void* buffer, int capacity, Datagram* out);

// An IPv4 interface that is up and has a broadcast address (loopback has
// none): its name, its address and its network's broadcast address.
struct BroadcastTarget {
  std::string interfaceName;
  std::uint32_t address = 0;
  std::uint32_t broadcast = 0;
};
std::vector<BroadcastTarget> ListBroadcastTargets();

// The computer's name as the system gives it; empty when it gives none.
std::string ComputerName();

}  // namespace platform
