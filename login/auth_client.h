// One connected client of the login server and the client step that runs its
// side of the login protocol. Used only by the login server thread.
#pragma once

#include <cstdint>
#include <string>

#include "common/blowfish.h"
#include "common/des.h"
#include "common/socket_address.h"
#include "common/tcp_socket.h"
#include "login/login_packet.h"

namespace mz::auth {

// Login states.
enum : std::uint32_t {
  kStateAccepted = 0,        // greeting not sent yet
  kStateGreeted = 1,         // waiting for the login request
  kStateLoginReceived = 2,   // login check not started
  kStateChecking = 3,        // login check running, or login refused
  kStateLoggedIn = 4,        // waiting for a list or server login request
  kStateListRequested = 5,
  kStateServerChosen = 6,    // token not announced yet
  kStateTokenAnnounced = 7,  // waiting for its confirmation
  kStateTokenConfirmed = 8,  // final packet not sent yet
  kStateDone = 9,            // final packet sent; removed on the next pass
  kStateClosed = 10,         // socket error or protocol violation; removed
};

inline constexpr std::uint32_t kNoUid = 0xFFFFFFFF;

struct authClient_t {
  authClient_t() = default;
  authClient_t(authClient_t&&) = default;
  authClient_t& operator=(authClient_t&&) = default;
  ~authClient_t();

  ms::TcpSocket connection;  // header size 2, 128-byte buffers
  ms::SocketAddress peer;    // all zero when it could not be read
  ms::SocketAddress arrival; // this computer's address that the client reached
  std::uint32_t state = kStateAccepted;
  // The server's ciphers, shared by every client.
  const ms::BlowfishContext* loginCipher = nullptr;
  const ms::DesKeySchedule* credentialsCipher = nullptr;
  std::uint64_t number = 0;
  std::uint32_t acceptedMs = 0;  // tick of the accept
  std::uint32_t uid = kNoUid;
  std::string userName;
  std::string password;  // never logged
  std::uint32_t loginKeyA = 0;
  std::uint32_t loginKeyB = 0;
  std::uint32_t userID = 0;
  std::uint32_t oneTimeKey = 0;
  std::uint8_t selectedServer = 0;
  bool keysWarned = false;  // the key-mismatch warning is given once per connection
};

// A new client record for an accepted connection: peer address, the four
// random draws (loginKeyA, loginKeyB, userID, oneTimeKey), and the log line.
authClient_t MakeAuthClient(ms::TcpSocket connection, std::uint64_t number, const ms::BlowfishContext* loginCipher,
                            const ms::DesKeySchedule* credentialsCipher);

// Pump, at most one frame taken, deciphered and acted on by state. A failed
// socket or a violation leaves the client in kStateClosed with its socket
// closed.
void RunClientStep(authClient_t* client);

// Acts on one frame body that is already deciphered (step 4 of the client
// step, for states 1 to 10; state 0's greeting is sent by RunClientStep).
void HandleClientFrame(authClient_t* client, std::uint8_t* body, std::uint32_t length);

// Seals the image and sends it; a send error shows up on a later Pump.
void SendSealed(authClient_t* client, PacketImage image);

}  // namespace mz::auth
