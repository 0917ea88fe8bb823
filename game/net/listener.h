// The game server's front door: gameListenerThread accepts game connections,
// runs the key exchange with each (handshake.h) and hands every connection
// whose key is established, with its session cipher, to the hand-off hook
// (character selection in the program).
//
// The port binds on the configured game address, 127.0.0.1 by default:
// nothing on this port checks who connects, so exposing it lets anyone who
// reaches it play the account.
//
// Threads: StartGameListener and StopGameListener on the thread that owns the
// record (the main thread); the listener thread alone owns the handshake
// table, so the table has no lock. The hand-off runs on the listener thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "common/accept_backoff.h"
#include "common/clock.h"
#include "common/owner_thread.h"
#include "common/wake_loop.h"
#include "game/net/handshake.h"
#include "platform/socket.h"

// The game server's port unless a setting names another.
inline constexpr std::uint16_t kDefaultGamePort = 8102;
inline constexpr std::uint32_t kHandshakeTableSize = 16;
inline constexpr int kGameListenBacklog = 16;
// A key exchange not done this long after the accept is closed, so that
// silent connections cannot keep the table full.
inline constexpr std::uint32_t kKeyExchangeDeadlineMs = 10000;

// Takes over the socket (and must close it when it cannot keep it).
using handOff_t = void (*)(void* context, platform::SocketHandle socket, const sessionCipher_t& cipher);

struct gameListenerConfig_t {
  std::string address = "127.0.0.1";  // dotted IPv4 to bind
  std::string secondAddress;          // dotted IPv4 to bind as well, same port; empty for none
  std::uint16_t port = kDefaultGamePort;  // 0: one the system picks
  std::uint8_t prime[kPublicValueSize] = {};  // the group's prime, big-endian
  handOff_t handOff = nullptr;
  void* handOffContext = nullptr;
  std::uint32_t keyExchangeDeadlineMs = kKeyExchangeDeadlineMs;
  const ms::Clock* clock = nullptr;  // the deadline's clock; the system's when null
};

struct gameListener_t {
  platform::SocketHandle listenSocket = platform::kInvalidSocket;
  platform::SocketHandle secondSocket = platform::kInvalidSocket;  // with a second address
  std::uint16_t port = 0;  // as bound, host order; 0 while none runs
  int bindError = 0;       // the socket error of a start that could not bind or listen
  bigNum2048_t prime;
  handOff_t handOff = nullptr;
  void* handOffContext = nullptr;
  std::uint32_t keyExchangeDeadlineMs = kKeyExchangeDeadlineMs;
  const ms::Clock* clock = nullptr;

  // Listener thread only. Entries in use are packed at the front.
  handshakeClient_t handshakes[kHandshakeTableSize];
  std::uint32_t handshakeCount = 0;
  ms::AcceptBackoff acceptBackoff{"game"};
  // Accepts that failed for lack of descriptors; read by any thread.
  std::atomic<std::uint32_t> acceptsWithoutDescriptors{0};

  ms::WakeLoop loop;  // a stop ends the listener's wait at once
  ms::OwnerThread owner;
  std::thread thread;
};

// Binds the configured address and port, listens, and starts
// gameListenerThread. False when the listener already runs, the hook is
// missing, or the address cannot be bound; nothing then runs.
bool StartGameListener(gameListener_t* listener, const gameListenerConfig_t& config);
// Stops and joins the listener thread, then closes the listening socket and
// every pending handshake. Does nothing when no listener runs.
void StopGameListener(gameListener_t* listener);

// The thread body: until a stop is asked for, waits up to a second (or up to
// the next key-exchange deadline) for the listening socket or a handshake
// socket to become readable, runs the read steps of the ready handshakes,
// closes those past their deadline and accepts what waits while the table
// has room. With the table full, or for a short while after an accept failed
// for lack of descriptors, new connections wait in the backlog.
void gameListenerThread(gameListener_t* listener);
