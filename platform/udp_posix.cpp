/*
 * Implements the datagram sockets on Linux. A listener binds the wildcard address so that it hears
 * broadcasts, turns on IP_PKTINFO, and compares each datagram's arrival interface with the
 * interface found for `local` at open. Its answers carry a control message that makes `local`
 * their source address. The asking side is a plain non-blocking socket allowed to broadcast.
 * Interfaces and their broadcast addresses come from getifaddrs.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "platform/udp.h"

namespace platform {
namespace {

int Fd(SocketHandle s) { return static_cast<int>(s); }

sockaddr_in MakeAddress(std::uint32_t address, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = address;
  return a;
}

// The index of the interface that holds `local`: the one with that address,
// or the loopback interface when `local` lies in its network (Linux serves
// the whole loopback network there, not only the address it lists). 0: none.
int InterfaceHolding(std::uint32_t local) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return 0;
  int exact = 0, loopback = 0;
  for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    const std::uint32_t address = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
    const std::uint32_t mask =
        i->ifa_netmask != nullptr ? reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr : ~0u;
    if (address == local) {
      exact = static_cast<int>(if_nametoindex(i->ifa_name));
    } else if ((i->ifa_flags & IFF_LOOPBACK) != 0 && (address & mask) == (local & mask)) {
      loopback = static_cast<int>(if_nametoindex(i->ifa_name));
    }
  }
  freeifaddrs(list);
  return exact != 0 ? exact : loopback;
}

// Shared by listener and sender. It returns the 1/0/-1 of ReceiveDatagram and sets `*arrival` to
// the pktinfo interface index, or to 0 when the datagram carries none, as on a sender socket.
int Receive(int fd, void* buffer, int capacity, Datagram* out, int* arrival) {
  sockaddr_in from{};
  iovec data{buffer, static_cast<size_t>(capacity)};
  alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))];
  msghdr message{};
  message.msg_name = &from;
  message.msg_namelen = sizeof(from);
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof(control);
  ssize_t n;
  // A signal that interrupts the call is retried rather than reported as a failure.
  do {
    n = recvmsg(fd, &message, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  // ECONNREFUSED reports an ICMP error left by an earlier send, not a failure of this socket, so
  // it counts as "none waiting".
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNREFUSED ? 0 : -1;
  *arrival = 0;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      in_pktinfo info;
      std::memcpy(&info, CMSG_DATA(c), sizeof(info));
      *arrival = info.ipi_ifindex;
    }
  }
  // Without MSG_TRUNC in the call's flags, n is the number of bytes copied, so it never exceeds
  // capacity; msg_flags says whether the rest was dropped.
  out->length = static_cast<int>(n);
  out->truncated = (message.msg_flags & MSG_TRUNC) != 0;
  out->from = from.sin_addr.s_addr;
  out->fromPort = ntohs(from.sin_port);
  return 1;
}

}  // namespace

bool OpenDatagramListener(std::uint32_t local, std::uint16_t port, DatagramListener* out, int* error) {
  *error = 0;
  // Checked first, so that `*error` stays 0 when no interface holds `local`, as the header
  // promises.
  const int index = InterfaceHolding(local);
  if (index == 0) return false;
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_UDP);
  const int on = 1;
  // SO_REUSEADDR: a second program on this computer may answer too; each
  // gets every broadcast.
  const sockaddr_in any = MakeAddress(htonl(INADDR_ANY), port);
  // The options must be set before bind for SO_REUSEADDR to let a second program bind the same
  // port. errno then belongs to whichever call failed first.
  if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
      setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof(on)) != 0 ||
      bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof(any)) != 0) {
    *error = errno;
    if (fd >= 0) close(fd);
    return false;
  }
  out->socket = static_cast<SocketHandle>(fd);
  out->local = local;
  out->interfaceIndex = index;
  return true;
}

void CloseDatagramListener(DatagramListener* listener) {
  if (listener->socket != kInvalidSocket) close(Fd(listener->socket));
  listener->socket = kInvalidSocket;
}

int ReceiveDatagram(const DatagramListener& listener, void* buffer, int capacity, Datagram* out) {
  int arrival = 0;
  const int r = Receive(Fd(listener.socket), buffer, capacity, out, &arrival);
  if (r == 1) out->onInterface = arrival == listener.interfaceIndex;
  return r;
}

bool AnswerDatagram(const DatagramListener& listener, const void* data, int length, std::uint32_t to,
                    std::uint16_t port) {
  sockaddr_in target = MakeAddress(to, port);
  iovec body{const_cast<void*>(data), static_cast<size_t>(length)};
  // Zeroed, so the in_pktinfo's ipi_ifindex stays 0 and routing picks the outgoing interface; only
  // the source address is forced.
  alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
  msghdr message{};
  message.msg_name = &target;
  message.msg_namelen = sizeof(target);
  message.msg_iov = &body;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof(control);
  cmsghdr* c = CMSG_FIRSTHDR(&message);
  c->cmsg_level = IPPROTO_IP;
  c->cmsg_type = IP_PKTINFO;
  c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
  in_pktinfo info{};
  info.ipi_spec_dst.s_addr = listener.local;  // the source address of the answer
  std::memcpy(CMSG_DATA(c), &info, sizeof(info));
  // True only when the whole datagram went out. MSG_NOSIGNAL keeps a failed send from raising
  // SIGPIPE.
  return sendmsg(Fd(listener.socket), &message, MSG_DONTWAIT | MSG_NOSIGNAL) == length;
}

SocketHandle OpenDatagramSender() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_UDP);
  const int on = 1;
  if (fd < 0) return kInvalidSocket;
  if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) != 0) {
    close(fd);
    return kInvalidSocket;
  }
  return static_cast<SocketHandle>(fd);
}

bool SendDatagram(SocketHandle s, const void* data, int length, std::uint32_t to, std::uint16_t port) {
  const sockaddr_in target = MakeAddress(to, port);
  return sendto(Fd(s), data, static_cast<size_t>(length), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&target),
                sizeof(target)) == length;
}

int ReceiveDatagramOn(SocketHandle s, void* buffer, int capacity, Datagram* out) {
  int arrival = 0;
  const int r = Receive(Fd(s), buffer, capacity, out, &arrival);
  if (r == 1) out->onInterface = true;
  return r;
}

std::vector<BroadcastTarget> ListBroadcastTargets() {
  std::vector<BroadcastTarget> targets;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return targets;
  for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    // Loopback lacks IFF_BROADCAST, so it is skipped here. An interface with several IPv4
    // addresses yields one entry per address.
    if ((i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_BROADCAST) == 0 || i->ifa_broadaddr == nullptr) continue;
    BroadcastTarget t;
    t.interfaceName = i->ifa_name;
    t.address = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
    t.broadcast = reinterpret_cast<const sockaddr_in*>(i->ifa_broadaddr)->sin_addr.s_addr;
    targets.push_back(t);
  }
  freeifaddrs(list);
  return targets;
}

std::string ComputerName() {
  char name[256] = {};
  // The buffer is zeroed and one byte is held back, so the result is terminated even if the name
  // is cut short.
  if (gethostname(name, sizeof(name) - 1) != 0) return std::string();
  return name;
}

}  // namespace platform
