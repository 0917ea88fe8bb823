/*
 * Winsock implementation of the socket calls. OpenTcpSocket and LocalIPv4Addresses first run
 * StartSockets, which calls WSAStartup a single time through std::call_once. Error codes come from
 * WSAGetLastError. WaitSockets uses WSAPoll and WaitWritable uses select. MakeSocketPair builds a
 * connected loopback TCP pair through a temporary listener. LocalIPv4Addresses finds the
 * computer's addresses by resolving its own host name.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/socket.h"

namespace platform {
namespace {

// SOCKET is a pointer-sized unsigned integer, so the cast keeps every handle, and INVALID_SOCKET
// and kInvalidSocket are both all ones.
SOCKET S(SocketHandle s) { return static_cast<SOCKET>(s); }

bool SetIntOption(SocketHandle s, int level, int name, int value) {
  return setsockopt(S(s), level, name, reinterpret_cast<const char*>(&value), sizeof(value)) == 0;
}

bool SetTimeout(SocketHandle s, int name, int ms) {
  // Winsock takes these timeouts as a DWORD of milliseconds, not as a timeval.
  DWORD v = static_cast<DWORD>(ms);
  return setsockopt(S(s), SOL_SOCKET, name, reinterpret_cast<const char*>(&v), sizeof(v)) == 0;
}

}  // namespace

bool StartSockets() {
  static std::once_flag once;
  // ok is set inside call_once, and every caller reads it after call_once returns. All callers
  // therefore see the single result, including a failure, which is never retried.
  static bool ok = false;
  std::call_once(once, [] {
    WSADATA data;
    ok = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  });
  return ok;
}

int LastSocketError() { return WSAGetLastError(); }
bool IsWouldBlockError(int code) { return code == 10035 || code == 140 || code == 11; }
bool IsTimeoutError(int code) { return IsWouldBlockError(code) || code == WSAETIMEDOUT; }
// With SO_EXCLUSIVEADDRUSE a port held by another socket can also answer
// WSAEACCES.
bool IsAddressInUseError(int code) { return code == WSAEADDRINUSE || code == WSAEACCES; }
bool IsAddressNotAvailableError(int code) { return code == WSAEADDRNOTAVAIL; }
bool IsOutOfDescriptorsError(int code) { return code == WSAEMFILE || code == WSAENOBUFS; }

SocketHandle OpenTcpSocket() {
  StartSockets();
  // If startup failed, socket() fails and the result becomes kInvalidSocket.
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  return s == INVALID_SOCKET ? kInvalidSocket : static_cast<SocketHandle>(s);
}

void CloseSocket(SocketHandle s) {
  if (s != kInvalidSocket) closesocket(S(s));
}

void ShutdownSocket(SocketHandle s) {
  if (s != kInvalidSocket) shutdown(S(s), SD_BOTH);
}

bool SetNonBlocking(SocketHandle s, bool on) {
  u_long mode = on ? 1 : 0;
  // FIONBIO sets the mode directly, so there are no other flags to read and keep.
  return ioctlsocket(S(s), FIONBIO, &mode) == 0;
}

bool SetReceiveBufferSize(SocketHandle s, int bytes) { return SetIntOption(s, SOL_SOCKET, SO_RCVBUF, bytes); }
bool SetSendBufferSize(SocketHandle s, int bytes) { return SetIntOption(s, SOL_SOCKET, SO_SNDBUF, bytes); }
bool SetNoDelay(SocketHandle s) { return SetIntOption(s, IPPROTO_TCP, TCP_NODELAY, 1); }
bool SetRestartableAddress(SocketHandle s) { return SetIntOption(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, 1); }
bool SetSendTimeout(SocketHandle s, int ms) { return SetTimeout(s, SO_SNDTIMEO, ms); }
bool SetReceiveTimeout(SocketHandle s, int ms) { return SetTimeout(s, SO_RCVTIMEO, ms); }

bool SetLingerZero(SocketHandle s) {
  linger l{};
  l.l_onoff = 1;
  l.l_linger = 0;
  return setsockopt(S(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof(l)) == 0;
}

bool BindSocket(SocketHandle s, const void* address, int length) {
  return bind(S(s), static_cast<const sockaddr*>(address), length) == 0;
}

bool ListenSocket(SocketHandle s, int backlog) { return listen(S(s), backlog) == 0; }

SocketHandle AcceptSocket(SocketHandle listener, void* address, int* length) {
  // Winsock's length is already an int, so the caller's pointer is passed straight through and
  // updated in place. With a null address, no length is passed.
  SOCKET s = accept(S(listener), static_cast<sockaddr*>(address), address ? length : nullptr);
  return s == INVALID_SOCKET ? kInvalidSocket : static_cast<SocketHandle>(s);
}

bool ConnectSocket(SocketHandle s, const void* address, int length) {
  return connect(S(s), static_cast<const sockaddr*>(address), length) == 0;
}

bool GetLocalAddress(SocketHandle s, void* address, int* length) {
  // The call reads *length as the buffer size and rewrites it with the real size.
  return getsockname(S(s), static_cast<sockaddr*>(address), length) == 0;
}

bool GetPeerAddress(SocketHandle s, void* address, int* length) {
  return getpeername(S(s), static_cast<sockaddr*>(address), length) == 0;
}

int SendSocket(SocketHandle s, const void* data, int length) {
  // There is no MSG_NOSIGNAL here because Windows raises no signal on a closed peer.
  int n = send(S(s), static_cast<const char*>(data), length, 0);
  return n == SOCKET_ERROR ? -1 : n;
}

int ReceiveSocket(SocketHandle s, void* data, int length) {
  int n = recv(S(s), static_cast<char*>(data), length, 0);
  return n == SOCKET_ERROR ? -1 : n;
}

int WaitSockets(PollEntry* entries, int count, int timeoutMs) {
  if (count <= 0) return 0;
  // Reused across calls: the game threads wait once per pass.
  thread_local std::vector<WSAPOLLFD> fds;
  fds.resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    fds[i].fd = S(entries[i].socket);
    // The normal-data flags stand for read and write readiness.
    fds[i].events = static_cast<SHORT>(((entries[i].want & kPollRead) ? POLLRDNORM : 0) |
                                       ((entries[i].want & kPollWrite) ? POLLWRNORM : 0));
    fds[i].revents = 0;
  }
  // Unlike the POSIX form, this wait has no EINTR retry loop.
  int r = WSAPoll(fds.data(), static_cast<ULONG>(count), timeoutMs);
  if (r == SOCKET_ERROR) return -1;
  int n = 0;
  for (int i = 0; i < count; ++i) {
    const SHORT ev = fds[i].revents;
    // Hang-up, error and invalid-socket flags map onto the wanted bits in the same way as in the
    // POSIX form.
    const bool ended = (ev & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    std::uint8_t got = 0;
    if ((entries[i].want & kPollRead) && ((ev & POLLRDNORM) || ended)) got |= kPollRead;
    if ((entries[i].want & kPollWrite) && ((ev & POLLWRNORM) || ended)) got |= kPollWrite;
    entries[i].got = got;
    n += got != 0 ? 1 : 0;
  }
  return n;
}

int WaitWritable(SocketHandle s, int timeoutMs) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(S(s), &set);
  timeval tv{};
  tv.tv_sec = timeoutMs / 1000;
  tv.tv_usec = (timeoutMs % 1000) * 1000;
  // Winsock ignores the first argument. A negative timeoutMs passes null, which waits without
  // limit; for example, 1500 ms becomes 1 s and 500000 µs.
  int r = select(0, nullptr, &set, nullptr, timeoutMs >= 0 ? &tv : nullptr);
  if (r == SOCKET_ERROR) return -1;
  // The set holds only one socket, so any positive count means that socket is writable.
  return r > 0 ? 1 : 0;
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

// The addresses of the computer's own name: the sockets library alone knows
// them, with no other system library to load.
std::vector<std::string> LocalIPv4Addresses() {
  std::vector<std::string> addresses;
  StartSockets();
  char name[256] = {};
  // Passing size - 1 keeps the zeroed last byte as a terminator even when the name fills the
  // buffer.
  if (gethostname(name, sizeof(name) - 1) != 0) return addresses;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  // Only IPv4 results are requested, and the loop below drops the loopback ones.
  if (getaddrinfo(name, nullptr, &hints, &found) != 0) return addresses;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const in_addr address = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
    // ntohl puts the first octet in the top byte, so every 127.x.y.z address shifts to 127 and is
    // skipped.
    if ((ntohl(address.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &address, text, sizeof(text)) == nullptr) continue;
    // The resolver can list one address more than once, so a linear search drops repeats.
    if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) addresses.push_back(text);
  }
  freeaddrinfo(found);
  return addresses;
}

bool ProbeTcp(std::uint32_t networkOrder, std::uint16_t port, int timeoutMs) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return false;
  u_long on = 1;
  // The socket is non-blocking so that connect returns WSAEWOULDBLOCK and the poll below bounds
  // the wait by timeoutMs.
  ioctlsocket(s, FIONBIO, &on);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = networkOrder;
  bool ok = connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) == 0;
  if (!ok && WSAGetLastError() == WSAEWOULDBLOCK) {
    WSAPOLLFD p{};
    p.fd = s;
    p.events = POLLOUT;
    int error = 0;
    int length = sizeof(error);
    // POLLOUT and a zero SO_ERROR are both required. A time-out makes WSAPoll return 0, which
    // leaves ok false.
    ok = WSAPoll(&p, 1, timeoutMs) == 1 && (p.revents & POLLOUT) != 0 &&
         getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) == 0 && error == 0;
  }
  closesocket(s);
  return ok;
}

bool ParseIPv4(const char* text, std::uint32_t* networkOrder) {
  in_addr a{};
  if (inet_pton(AF_INET, text, &a) != 1) return false;
  *networkOrder = a.s_addr;
  return true;
}

bool MakeSocketPair(SocketHandle out[2]) {
  SocketHandle listener = OpenTcpSocket();
  if (listener == kInvalidSocket) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  int len = sizeof(a);
  // The blocking connect returns once the connection sits in the backlog of 1, so accept then
  // takes it without waiting.
  bool ok = BindSocket(listener, &a, sizeof(a)) && ListenSocket(listener, 1) &&
            GetLocalAddress(listener, &a, &len);
  SocketHandle client = ok ? OpenTcpSocket() : kInvalidSocket;
  ok = ok && client != kInvalidSocket && ConnectSocket(client, &a, sizeof(a));
  SocketHandle server = ok ? AcceptSocket(listener, nullptr, nullptr) : kInvalidSocket;
  // The listener is closed whether or not the pair was made; only the two connected ends remain.
  CloseSocket(listener);
  if (!ok || server == kInvalidSocket) {
    // CloseSocket ignores kInvalidSocket, so this also works when the client was never opened.
    CloseSocket(client);
    return false;
  }
  // TCP_NODELAY sends small writes, such as a one-byte wake-up, at once instead of holding them
  // back.
  SetNoDelay(client);
  SetNoDelay(server);
  // out[0] is the connecting end and out[1] the accepted end.
  out[0] = client;
  out[1] = server;
  return true;
}

}  // namespace platform

namespace platform {
int FamilyIPv4() { return AF_INET; }
int FamilyIPv6() { return AF_INET6; }
}  // namespace platform
