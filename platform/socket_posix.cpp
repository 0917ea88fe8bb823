/*
 * POSIX implementation of the socket calls. Each call wraps the BSD call, maps failure to false,
 * -1 or kInvalidSocket, and leaves the code in errno for LastSocketError. SocketHandle holds the
 * int descriptor, and Fd narrows it back. New sockets are made close-on-exec. The waits retry on
 * EINTR and treat poll's hang-up, error and invalid flags as readiness for what was asked.
 * MakeSocketPair uses a Unix-domain pair.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace platform {
namespace {

// Handles made here come from int descriptors, so narrowing returns the original value.
int Fd(SocketHandle s) { return static_cast<int>(s); }

bool SetIntOption(SocketHandle s, int level, int name, int value) {
  return setsockopt(Fd(s), level, name, &value, sizeof(value)) == 0;
}

// Milliseconds are split into the timeval pair; for example, 2500 becomes 2 s and 500000 µs. A
// result of zero means no timeout.
bool SetTimeout(SocketHandle s, int name, int ms) {
  timeval tv{};
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  return setsockopt(Fd(s), SOL_SOCKET, name, &tv, sizeof(tv)) == 0;
}

}  // namespace

// Nothing needs starting on POSIX.
bool StartSockets() { return true; }
int LastSocketError() { return errno; }
// This matches the numbers listed in the header as well as this system's own names for the same
// condition. Those names may share one value.
bool IsWouldBlockError(int code) { return code == 10035 || code == 140 || code == 11 || code == EWOULDBLOCK || code == EAGAIN; }
// A send or receive that hits a timeout set through SO_SNDTIMEO or SO_RCVTIMEO fails with the
// would-block codes, so those codes count as timeouts too.
bool IsTimeoutError(int code) { return IsWouldBlockError(code) || code == ETIMEDOUT; }
bool IsAddressInUseError(int code) { return code == EADDRINUSE; }
bool IsAddressNotAvailableError(int code) { return code == EADDRNOTAVAIL; }
bool IsOutOfDescriptorsError(int code) {
  return code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM;
}

SocketHandle OpenTcpSocket() {
  // SOCK_CLOEXEC keeps the descriptor from passing into programs started by exec.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  return fd < 0 ? kInvalidSocket : static_cast<SocketHandle>(fd);
}

void CloseSocket(SocketHandle s) {
  if (s != kInvalidSocket) close(Fd(s));
}

void ShutdownSocket(SocketHandle s) {
  if (s != kInvalidSocket) shutdown(Fd(s), SHUT_RDWR);
}

bool SetNonBlocking(SocketHandle s, bool on) {
  int flags = fcntl(Fd(s), F_GETFL, 0);
  if (flags < 0) return false;
  // Reading the flags first and changing only one bit keeps the other file status flags.
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return fcntl(Fd(s), F_SETFL, flags) == 0;
}

bool SetReceiveBufferSize(SocketHandle s, int bytes) { return SetIntOption(s, SOL_SOCKET, SO_RCVBUF, bytes); }
bool SetSendBufferSize(SocketHandle s, int bytes) { return SetIntOption(s, SOL_SOCKET, SO_SNDBUF, bytes); }
bool SetNoDelay(SocketHandle s) { return SetIntOption(s, IPPROTO_TCP, TCP_NODELAY, 1); }
bool SetRestartableAddress(SocketHandle s) { return SetIntOption(s, SOL_SOCKET, SO_REUSEADDR, 1); }
bool SetSendTimeout(SocketHandle s, int ms) { return SetTimeout(s, SO_SNDTIMEO, ms); }
bool SetReceiveTimeout(SocketHandle s, int ms) { return SetTimeout(s, SO_RCVTIMEO, ms); }

bool SetLingerZero(SocketHandle s) {
  linger l{};
  l.l_onoff = 1;
  l.l_linger = 0;
  return setsockopt(Fd(s), SOL_SOCKET, SO_LINGER, &l, sizeof(l)) == 0;
}

bool BindSocket(SocketHandle s, const void* address, int length) {
  return bind(Fd(s), static_cast<const sockaddr*>(address), static_cast<socklen_t>(length)) == 0;
}

bool ListenSocket(SocketHandle s, int backlog) { return listen(Fd(s), backlog) == 0; }

SocketHandle AcceptSocket(SocketHandle listener, void* address, int* length) {
  // len starts as the caller's buffer size and comes back as the address size. With a null
  // address, no length pointer is passed, so *length is returned unchanged.
  socklen_t len = length ? static_cast<socklen_t>(*length) : 0;
  int fd = accept4(Fd(listener), static_cast<sockaddr*>(address), address ? &len : nullptr, SOCK_CLOEXEC);
  if (fd < 0) return kInvalidSocket;
  if (length) *length = static_cast<int>(len);
  return static_cast<SocketHandle>(fd);
}

bool ConnectSocket(SocketHandle s, const void* address, int length) {
  return connect(Fd(s), static_cast<const sockaddr*>(address), static_cast<socklen_t>(length)) == 0;
}

bool GetLocalAddress(SocketHandle s, void* address, int* length) {
  // length must be non-null. It is read as the buffer size going in and holds the real size coming
  // out.
  socklen_t len = static_cast<socklen_t>(*length);
  if (getsockname(Fd(s), static_cast<sockaddr*>(address), &len) != 0) return false;
  *length = static_cast<int>(len);
  return true;
}

bool GetPeerAddress(SocketHandle s, void* address, int* length) {
  socklen_t len = static_cast<socklen_t>(*length);
  if (getpeername(Fd(s), static_cast<sockaddr*>(address), &len) != 0) return false;
  *length = static_cast<int>(len);
  return true;
}

int SendSocket(SocketHandle s, const void* data, int length) {
  // MSG_NOSIGNAL suppresses SIGPIPE, so a closed peer makes the send fail with EPIPE instead of
  // raising a signal.
  ssize_t n = send(Fd(s), data, static_cast<size_t>(length), MSG_NOSIGNAL);
  return n < 0 ? -1 : static_cast<int>(n);
}

int ReceiveSocket(SocketHandle s, void* data, int length) {
  ssize_t n = recv(Fd(s), data, static_cast<size_t>(length), 0);
  return n < 0 ? -1 : static_cast<int>(n);
}

int WaitSockets(PollEntry* entries, int count, int timeoutMs) {
  if (count <= 0) return 0;
  // Reused across calls: the game threads wait once per pass.
  thread_local std::vector<pollfd> fds;
  fds.resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    fds[i].fd = Fd(entries[i].socket);
    fds[i].events = static_cast<short>(((entries[i].want & kPollRead) ? POLLIN : 0) |
                                       ((entries[i].want & kPollWrite) ? POLLOUT : 0));
    fds[i].revents = 0;
  }
  int r;
  do {
    r = poll(fds.data(), static_cast<nfds_t>(count), timeoutMs);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return -1;
  int n = 0;
  for (int i = 0; i < count; ++i) {
    const short ev = fds[i].revents;
    // poll reports these flags even when they were not asked for. They set only the bits the entry
    // wanted, so a read-only entry gets just kPollRead.
    const bool ended = (ev & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    std::uint8_t got = 0;
    if ((entries[i].want & kPollRead) && ((ev & POLLIN) || ended)) got |= kPollRead;
    if ((entries[i].want & kPollWrite) && ((ev & POLLOUT) || ended)) got |= kPollWrite;
    entries[i].got = got;
    // n counts entries, not bits: an entry both readable and writable adds 1.
    n += got != 0 ? 1 : 0;
  }
  return n;
}

int WaitWritable(SocketHandle s, int timeoutMs) {
  pollfd p{};
  p.fd = Fd(s);
  p.events = POLLOUT;
  int r;
  do {
    r = poll(&p, 1, timeoutMs);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return -1;
  if (r == 0) return 0;
  // If poll returned 1 without POLLOUT, only an error or hang-up flag was set, and this counts as
  // an error.
  return (p.revents & POLLOUT) ? 1 : -1;
}

bool ParseIPv4(const char* text, std::uint32_t* networkOrder) {
  in_addr a{};
  if (inet_pton(AF_INET, text, &a) != 1) return false;
  *networkOrder = a.s_addr;
  return true;
}

bool ResolveIPv4(const char* host, std::uint32_t* networkOrder) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // Only the first result is used.
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return false;
  *networkOrder = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(found);
  return true;
}

std::vector<std::string> LocalIPv4Addresses() {
  std::vector<std::string> addresses;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return addresses;
  for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    const in_addr address = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr;
    // ntohl puts the first octet in the top byte, so every 127.x.y.z address shifts down to 127
    // and is skipped.
    if ((ntohl(address.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN] = {};
    // An interface appears once for each IPv4 address it has.
    if (inet_ntop(AF_INET, &address, text, sizeof(text)) != nullptr) addresses.push_back(text);
  }
  freeifaddrs(list);
  return addresses;
}

bool ProbeTcp(std::uint32_t networkOrder, std::uint16_t port, int timeoutMs) {
  // The socket is non-blocking so that connect returns at once and the poll below bounds the wait
  // by timeoutMs.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = networkOrder;
  bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) == 0;
  // An immediate success skips the wait. Any error other than EINPROGRESS leaves ok false.
  if (!ok && errno == EINPROGRESS) {
    pollfd p{};
    p.fd = fd;
    p.events = POLLOUT;
    int r;
    do {
      r = poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    int error = 0;
    socklen_t length = sizeof(error);
    // A failed connect also wakes poll, so SO_ERROR must be 0. A time-out makes r 0, which leaves
    // ok false.
    ok = r == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
  }
  close(fd);
  return ok;
}

bool MakeSocketPair(SocketHandle out[2]) {
  int fds[2];
  // A Unix-domain stream pair needs no port and no listener.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
  out[0] = static_cast<SocketHandle>(fds[0]);
  out[1] = static_cast<SocketHandle>(fds[1]);
  return true;
}

}  // namespace platform

namespace platform {
int FamilyIPv4() { return AF_INET; }
int FamilyIPv6() { return AF_INET6; }
}  // namespace platform
