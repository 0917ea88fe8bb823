// One game connection. It has three owners in turn: the listener's handshake
// table, the character-selection table, and one map channel. The record stays
// at one address for its whole life (owners hold std::shared_ptr), so store
// completions on the database thread never write into another connection.
//
// Lock order: a channel's lock before the send locks of its clients; the world
// lock before a connection's send lock. No sender holds two send locks.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/spin_lock.h"
#include "game/net/packet_reader.h"
#include "game/net/packet_writer.h"
#include "game/net/session_cipher.h"
#include "platform/socket.h"

struct gameClient_t {
  platform::SocketHandle socket = platform::kInvalidSocket;
  ms::SpinLock sendLock;   // held while one thread enciphers, sends and counts a frame
  ms::SpinLock worldLock;  // used by the map-channel worker
  std::uint8_t receiveBuffer[8192];  // one incoming frame, length prefix included
  std::uint32_t received = 0;        // bytes of the current frame so far
  std::uint32_t expected = 0;        // prefix + 4, valid once 4 bytes arrived
  std::uint32_t helloValues[2] = {0, 0};
  std::uint64_t userId = 0;          // 1 after the hello
  char userName[20] = {};            // account user name, NUL-terminated
  sessionCipher_t cipher{};
  std::atomic<std::uint32_t> bytesSent{0};  // all frames sent, prefixes included; wraps
  std::atomic<std::uint32_t> state{0};      // 0 new, 1 list sent, 3 entering the world
  std::atomic<std::uint32_t> mapId{0};
  std::atomic<std::uint32_t> selectedSlot{0};
  // Set by a sender whose frame could not go out whole; the socket is then
  // shut down (not closed), later sends do nothing, and the owner's next
  // ReceiveStep reports the connection ended so the owner closes it.
  std::atomic<bool> sendFailed{false};
  packetWriter_t writer{};  // answers built on the selection thread
  packetReader_t reader{};  // arguments of the current call
};
