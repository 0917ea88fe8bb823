// The server's side of the key exchange of one game connection, apart from
// its socket: the listener receives the bytes and sends what these steps
// build, so the steps can be driven by tests and the fuzzer without sockets.
//
// Wire format (u32 fields little-endian, numbers big-endian byte strings;
// every message starts with a u32 count of the bytes that follow it):
//   server first message, 145 bytes: 141, 64, 64, 1, Ys (64), p (64), g (1)
//   client message: L, n (at most 64), Yc (n bytes); L + 4 bytes in all
//   confirmation, 12 bytes: 8, then 02 00 "ENC OK" enciphered with the new
//   session cipher (CBC from the initial vector)
#pragma once

#include <cstdint>

#include "game/net/bignum.h"
#include "game/net/session_cipher.h"
#include "platform/socket.h"

inline constexpr std::uint32_t kHandshakeBufferSize = 512;
inline constexpr std::uint32_t kFirstMessageSize = 145;
inline constexpr std::uint32_t kConfirmationSize = 12;
inline constexpr std::uint32_t kPublicValueSize = 64;  // Ys, p and S fields
inline constexpr std::uint8_t kGroupGenerator = 5;

enum handshakeState_t : std::uint32_t {
  kHandshakeNew = 0,
  kHandshakeParametersSent = 1,  // waiting for the client's public value
  kHandshakeEstablished = 2,
};

// One pending key exchange. Zeroed on accept but for the socket.
struct handshakeClient_t {
  platform::SocketHandle socket = platform::kInvalidSocket;
  std::uint8_t receiveBuffer[kHandshakeBufferSize];  // the message, its prefix included
  std::uint32_t received = 0;  // bytes of the current message so far
  std::uint32_t expected = 0;  // prefix + 4, valid once 4 bytes arrived
  bigNum2048_t x;   // the server's secret exponent
  bigNum2048_t ys;  // g^x mod p
  bigNum2048_t yc;  // the client's public value
  bigNum2048_t z;   // Yc^x mod p
  sessionCipher_t cipher;
  std::uint32_t state = kHandshakeNew;
  std::uint32_t acceptedMs = 0;  // tick of the accept; the listener's deadline counts from it
};

// The group's prime from its 64 big-endian bytes.
bigNum2048_t LoadGroupPrime(const std::uint8_t (&prime)[kPublicValueSize]);

// Zeroes the entry, keeps `socket`, draws a fresh x, computes Ys and builds the
// first message; state 1. False when the random device failed.
bool BeginHandshake(handshakeClient_t* entry, platform::SocketHandle socket, const bigNum2048_t& prime,
                    std::uint8_t (&message)[kFirstMessageSize]);
// The same with a given x (tests and the fuzzer).
void BeginHandshakeWith(handshakeClient_t* entry, platform::SocketHandle socket, const bigNum2048_t& prime,
                        const bigNum2048_t& x, std::uint8_t (&message)[kFirstMessageSize]);

// How many bytes the next receive may take: the rest of the prefix, or the
// rest of the message once the prefix is in.
std::uint32_t HandshakeWanted(const handshakeClient_t* entry);

enum class handshakeProgress_t {
  kMore,      // receive again later
  kComplete,  // a whole message is in the buffer
  kRejected,  // the prefix announces more than the buffer holds, or too little
};
// Accounts for `count` bytes just received into the buffer at `received`.
handshakeProgress_t HandshakeReceived(handshakeClient_t* entry, std::uint32_t count);

enum class exchangeResult_t {
  kIgnored,      // n above 64: the entry waits for another message
  kEstablished,  // the confirmation is built; hand the connection off
  kRejected,     // not in state 1, or a message too short for its n bytes
};
// The exchange step on a complete message; resets the receive count.
exchangeResult_t RunExchange(handshakeClient_t* entry, const bigNum2048_t& prime,
                             std::uint8_t (&confirmation)[kConfirmationSize]);

// The session cipher of a shared secret: Z written left-aligned into a 64-byte
// field, as both sides do.
sessionCipher_t SessionCipherOfSecret(const bigNum2048_t& z);
