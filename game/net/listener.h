// The game server's front door: gameListenerThread accepts game connections,
// runs the key exchange with each (handshake.h) and hands every connection
// whose key is established, with its session cipher, to the hand-off function
// (character selection's AddSelectionEntry in the program).
//
// The port binds on the address of the setting MARROWSPINDLE_GAME_ADDRESS,
// 127.0.0.1 by default: nothing on this port checks who connects, so exposing
// it lets anyone who reaches it play the account.
//
// Threads: StartGameListener and StopGameListener on the main thread. The
// listener thread alone owns the handshake table, so the table has no lock.
// The hand-off runs on the listener thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "game/net/handshake.h"
#include "platform/socket.h"

inline constexpr std::uint16_t kGamePort = 8102;
inline constexpr std::uint32_t kHandshakeTableSize = 16;
inline constexpr int kGameListenBacklog = 16;

// Takes over the socket (and must close it when it cannot keep it).
using handOff_t = void (*)(platform::SocketHandle socket, const sessionCipher_t& cipher);

struct gameListener_t {
  platform::SocketHandle listenSocket = platform::kInvalidSocket;
  std::uint16_t port = 0;  // as bound, host order
  bigNum2048_t prime;
  handOff_t handOff = nullptr;

  // Listener thread only. Entries in use are packed at the front.
  handshakeClient_t handshakes[kHandshakeTableSize];
  std::uint32_t handshakeCount = 0;

  // A byte on wakeWriter ends the listener's wait, so a stop is seen at once.
  platform::SocketHandle wakeReader = platform::kInvalidSocket;
  platform::SocketHandle wakeWriter = platform::kInvalidSocket;
  std::atomic<bool> stopRequested{false};
  std::thread thread;
};

// Binds `port` (0: one the system picks) on the configured game address with
// the configured prime, listens, and starts gameListenerThread. False when the
// listener already runs, or the address cannot be bound; nothing then runs.
bool StartGameListener(std::uint16_t port, handOff_t handOff);
// The bound port of the running listener, 0 when none runs.
std::uint16_t GameListenerPort();
// Stops and joins the listener thread, then closes the listening socket and
// every pending handshake. Does nothing when no listener runs.
void StopGameListener();

// The thread body: until a stop is asked for, waits up to a second for the
// listening socket or a handshake socket to become readable, accepts one
// connection and runs the read steps of the ready handshakes.
void gameListenerThread(gameListener_t* listener);
