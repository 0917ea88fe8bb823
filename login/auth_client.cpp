/*
 * Builds the login server's record for one connection and runs its side of the login protocol, one
 * frame per step. RunClientStep takes a frame, refuses lengths that are not whole 8-byte blocks,
 * and deciphers the frame with the shared login cipher. It sends the greeting on the first step
 * and otherwise passes the frame to HandleClientFrame, which moves the state forward or to
 * kStateClosed.
 */
#include "login/auth_client.h"

#include <utility>

#include "common/byte_order.h"
#include "common/log.h"
#include "common/pass_server.h"
#include "login/random_source.h"

namespace mz::auth {

authClient_t::~authClient_t() {
  // The password's bytes are overwritten with zeros before the buffer is freed, so the text is not
  // left in released memory.
  password.assign(password.size(), '\0');
  password.clear();
  password.shrink_to_fit();
  userName.clear();
  userName.shrink_to_fit();
}

authClient_t MakeAuthClient(ms::TcpSocket connection, std::uint64_t number, const ms::BlowfishContext* loginCipher,
                            const ms::DesKeySchedule* credentialsCipher) {
  authClient_t client;
  client.connection = std::move(connection);
  client.peer = client.connection.Address();
  client.arrival = client.connection.LocalAddress();
  client.loginCipher = loginCipher;
  client.credentialsCipher = credentialsCipher;
  client.number = number;
  // loginKeyA and loginKeyB must come back in every later list or server-login request (see
  // KeysMatch).
  client.loginKeyA = DrawRandom();
  client.loginKeyB = DrawRandom();
  client.userID = DrawRandom();
  client.oneTimeKey = DrawRandom();
  ms::Log(ms::kInfo, " [client %llu] connection from %s\r\n",
          static_cast<unsigned long long>(number), client.peer.ToString().c_str());
  return client;
}

void SendSealed(authClient_t* client, PacketImage image) {
  std::size_t size = SealFrame(*client->loginCipher, &image);
  client->connection.Send(image.bytes, static_cast<std::uint32_t>(size));
}

namespace {

void Close(authClient_t* client) {
  client->state = kStateClosed;
  client->connection.Close();
}

// Only printable ASCII, space to tilde, counts; an empty string does not, so an empty user name
// also gives the warning.
bool ReadableText(const std::string& text) {
  for (char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return !text.empty();
}

// A login request that does not decipher to one, or whose account does not
// decipher to text, came from a client built with other keys. Which key is
// wrong cannot be told, and neither is ever shown.
void WarnKeysDoNotMatch(authClient_t* client) {
  if (client->keysWarned) return;
  client->keysWarned = true;
  ms::Log(ms::kWarn,
          " [client %llu] its login cannot be read: the login key or the credentials key does not "
          "match this client; see READ-ME\r\n",
          static_cast<unsigned long long>(client->number));
}

// Callers check length >= 10 first, which covers both reads and the server id at byte 9.
bool KeysMatch(const authClient_t& client, const std::uint8_t* body) {
  return ms::LoadLE32(body + 1) == client.loginKeyA && ms::LoadLE32(body + 5) == client.loginKeyB;
}

}  // namespace

void HandleClientFrame(authClient_t* client, std::uint8_t* body, std::uint32_t length) {
  switch (client->state) {
    case kStateGreeted:
      if (!IsLoginRequest(body, length)) {
        WarnKeysDoNotMatch(client);
        client->state = kStateClosed;
        return;
      }
      ReadCredentials(*client->credentialsCipher, body, &client->userName, &client->password);
      // Unreadable text still moves the state on; it only produces the once-per-connection
      // warning.
      if (!ReadableText(client->userName) || !ReadableText(client->password)) WarnKeysDoNotMatch(client);
      client->state = kStateLoginReceived;
      return;
    case kStateLoggedIn:
      // An empty frame is ignored here, as is any opcode other than the two requests.
      if (length == 0) return;
      if (body[0] == kServerListRequest) {
        client->state = (length >= 10 && KeysMatch(*client, body)) ? kStateListRequested : kStateClosed;
      } else if (body[0] == kServerLoginRequest) {
        if (length >= 10 && KeysMatch(*client, body) && body[9] != 0) {
          client->selectedServer = body[9];
          client->state = kStateServerChosen;
        } else {
          client->state = kStateClosed;
        }
      }
      return;
    // Any frame after the final packet closes the client.
    case kStateDone:
      client->state = kStateClosed;
      return;
    default:
      return;  // dropped
  }
}

void RunClientStep(authClient_t* client) {
  std::uint8_t body[ms::TcpSocket::kBufferSize] = {};
  std::uint32_t length = 0;
  // A frame that can never be taken (a length field shorter than itself, a
  // full buffer, a closed peer) would leave the client stuck forever.
  int got = ms::ReceiveClientPacket(&client->connection, client->state == kStateClosed, body, &length);
  if (got == -1) {
    Close(client);
    return;
  }
  if (got == 1) {
    // A length such as 12 is not made of whole 8-byte blocks and closes the client without
    // deciphering.
    if (length % 8 != 0) {
      client->state = kStateClosed;
      return;
    }
    ms::BF_DecryptLogin(client->loginCipher, body, length);
  }
  // The greeting goes out on the first step, and a frame already taken in that step is not acted
  // on; a failed send leaves kStateAccepted, so the next step tries again.
  if (client->state == kStateAccepted) {
    if (client->connection.Send(kGreetingFrame, sizeof(kGreetingFrame)) != -1) client->state = kStateGreeted;
    return;
  }
  if (got == 1) HandleClientFrame(client, body, length);
}

}  // namespace mz::auth
