// Sockets as the rest of the program sees them: plain handles and small calls
// that report success as a value. Error codes are sorted here into
// "would block" and fatal; nothing outside platform/ includes the system
// socket headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

using SocketHandle = std::uintptr_t;
inline constexpr SocketHandle kInvalidSocket = ~SocketHandle{0};

// Starts the sockets library (version 2.2 on Windows) once per process; later
// calls do nothing. Safe to call from several threads.
bool StartSockets();

int LastSocketError();
// 10035 (the system's "would block"), 140 and 11 (the runtime's EWOULDBLOCK and
// EAGAIN) mean nothing happened and the call may be repeated.
bool IsWouldBlockError(int code);
bool IsTimeoutError(int code);
// Another socket holds the address (EADDRINUSE, WSAEADDRINUSE).
bool IsAddressInUseError(int code);
// The address to bind is not one of this computer's (EADDRNOTAVAIL,
// WSAEADDRNOTAVAIL).
bool IsAddressNotAvailableError(int code);
// The process or the system has no descriptor (or buffer) left for a new
// socket: EMFILE, ENFILE, ENOBUFS, ENOMEM; WSAEMFILE, WSAENOBUFS. An accept
// that fails so leaves the connection waiting in the backlog.
bool IsOutOfDescriptorsError(int code);

SocketHandle OpenTcpSocket();  // IPv4 stream socket, TCP
void CloseSocket(SocketHandle s);
// Ends both directions without releasing the handle, so that the thread that
// owns the socket sees it closed and releases it itself.
void ShutdownSocket(SocketHandle s);

bool SetNonBlocking(SocketHandle s, bool on);
bool SetReceiveBufferSize(SocketHandle s, int bytes);
bool SetSendBufferSize(SocketHandle s, int bytes);
bool SetLingerZero(SocketHandle s);  // a close resets the connection at once
bool SetNoDelay(SocketHandle s);
// A listener that binds its port again right after a stop or a crash, while
// connections of the old one wait out their time: SO_REUSEADDR on POSIX. On
// Windows, where SO_REUSEADDR would let another program bind the same port
// and take connections, SO_EXCLUSIVEADDRUSE instead (a port freed by a stop
// binds again there without it).
bool SetRestartableAddress(SocketHandle s);
// A blocking send gives up after this long (milliseconds).
bool SetSendTimeout(SocketHandle s, int milliseconds);
bool SetReceiveTimeout(SocketHandle s, int milliseconds);

// Addresses are socket address records (the IPv4 form) of `length` bytes.
bool BindSocket(SocketHandle s, const void* address, int length);
bool ListenSocket(SocketHandle s, int backlog);
// Returns kInvalidSocket when nothing was accepted. `address` may be null.
SocketHandle AcceptSocket(SocketHandle listener, void* address, int* length);
bool ConnectSocket(SocketHandle s, const void* address, int length);
bool GetLocalAddress(SocketHandle s, void* address, int* length);
bool GetPeerAddress(SocketHandle s, void* address, int* length);

// One send or receive call. Send never raises a signal on a closed peer.
// Results: bytes moved, or -1 (see LastSocketError); a receive of 0 means the
// peer has closed its side.
int SendSocket(SocketHandle s, const void* data, int length);
int ReceiveSocket(SocketHandle s, void* data, int length);

// One socket of a wait: what the caller waits for, and what came.
inline constexpr std::uint8_t kPollRead = 1;   // readable, closed or failed
inline constexpr std::uint8_t kPollWrite = 2;  // can take more bytes
struct PollEntry {
  SocketHandle socket;
  std::uint8_t want;  // kPollRead, kPollWrite or both
  std::uint8_t got;   // set by the wait
};

// Waits until at least one entry is ready for what it wants, or the time-out
// (milliseconds, -1 without limit) has passed. A socket that has closed or
// failed counts as readable (and as writable when that is wanted), so that
// its owner's next call sees the end. Returns the number of ready entries, 0
// on time-out, -1 on error. An empty set returns 0 at once.
int WaitSockets(PollEntry* entries, int count, int timeoutMs);
// The same for readability alone: ready[i] is 1 for each readable socket.
inline int WaitReadable(const SocketHandle* sockets, int count, std::uint8_t* ready, int timeoutMs) {
  if (count <= 0) return 0;
  std::vector<PollEntry> entries(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) entries[i] = {sockets[i], kPollRead, 0};
  int n = WaitSockets(entries.data(), count, timeoutMs);
  for (int i = 0; i < count; ++i) ready[i] = n > 0 && entries[i].got != 0 ? 1 : 0;
  return n;
}
// Waits until the socket can take more bytes: 1 ready, 0 time-out, -1 error.
int WaitWritable(SocketHandle s, int timeoutMs);

// Dotted IPv4 text to the address in network byte order.
bool ParseIPv4(const char* text, std::uint32_t* networkOrder);
// A host name or dotted text to its first IPv4 address, network byte order.
// False when it names none (or the name service fails).
bool ResolveIPv4(const char* host, std::uint32_t* networkOrder);
// This computer's IPv4 addresses other than the loopback ones, in dotted
// form (what a home-network address may be set to). Empty when it has none,
// or they cannot be read.
std::vector<std::string> LocalIPv4Addresses();
// True when a TCP connection to the address (network order) and port is
// accepted within `timeoutMs`; the connection is closed again at once.
bool ProbeTcp(std::uint32_t networkOrder, std::uint16_t port, int timeoutMs);

// A connected pair of loopback TCP sockets; used to wake a thread that waits in
// WaitReadable, and by tests.
bool MakeSocketPair(SocketHandle out[2]);

}  // namespace platform

namespace platform {
// Address family numbers of the system, for reading socket address records.
int FamilyIPv4();
int FamilyIPv6();
}  // namespace platform
