// The client side of the login protocol: builds every client packet, reads
// every server packet, and drives a connection through a login.
//
// Frames: u16 little-endian total length (its own 2 bytes included), then the
// body. Every body but the greeting's is enciphered with 16-round Blowfish,
// ECB, halves little-endian (the login mapping). The first 24 bytes of the
// credentials block are enciphered with DES under the credentials key first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/blowfish.h"
#include "common/des.h"
#include "common/settings.h"
#include "tools/blocking_connection.h"

namespace ms::tools {

struct LoginCiphers {
  BlowfishContext login;        // keyed with the 20-character key and its NUL
  DesKeySchedule credentials;   // for enciphering
};
LoginCiphers MakeLoginCiphers(const std::string& loginKey, const std::uint8_t (&credentialsKey)[8]);
LoginCiphers MakeLoginCiphers(const Settings& settings);

// Client bodies, plain. The login request is 37 bytes: opcode 0, credentials
// block (user name in 14 bytes, password in 16, zero-padded; the first 24
// bytes DES-enciphered), u32 8, u16 1. Longer names are cut to their field.
std::vector<std::uint8_t> LoginRequestBody(const LoginCiphers& ciphers, const std::string& user,
                                           const std::string& password);
std::vector<std::uint8_t> ServerListRequestBody(std::uint32_t loginKeyA, std::uint32_t loginKeyB);
std::vector<std::uint8_t> ServerLoginRequestBody(std::uint32_t loginKeyA, std::uint32_t loginKeyB,
                                                 std::uint8_t serverId);

// A frame as the client sends it: the body padded with zeros to a multiple of
// 8, checksum and four zero bytes appended, enciphered, length in front.
std::vector<std::uint8_t> SealLoginFrame(const BlowfishContext& cipher, std::vector<std::uint8_t> body);
// A frame of the body exactly as given: whole 8-byte blocks are enciphered, a
// tail is sent as it stands (for malformed frames).
std::vector<std::uint8_t> RawLoginFrame(const BlowfishContext& cipher, std::vector<std::uint8_t> body);

struct ServerEntry {
  std::uint8_t id = 0;
  std::uint8_t address[4] = {};  // network order
  std::uint32_t port = 0;
  std::uint8_t age = 0;
  std::uint8_t pk = 0;
  std::uint16_t current = 0;
  std::uint16_t max = 0;
  std::uint8_t status = 0;
};

struct LoginReply {
  enum Kind { kUnknown, kRefused, kAccepted, kServerList, kPlayViaQueue, kPlayDirect };
  Kind kind = kUnknown;
  std::vector<std::uint8_t> plain;  // the deciphered body
  bool checksumOk = false;          // XOR of the words before the checksum equals it
  std::uint8_t reason = 0;
  std::uint32_t loginKeyA = 0;
  std::uint32_t loginKeyB = 0;
  std::vector<ServerEntry> servers;
  std::uint32_t userID = 0;
  std::uint32_t oneTimeKey = 0;
  std::uint8_t serverId = 0;
  std::uint8_t address[4] = {};  // play direct, network order
  std::uint32_t port = 0;        // play direct
};

// True for the 11-byte greeting 0B 00 00 01 0E AD DE 00 00 00 00.
bool IsGreeting(const std::uint8_t* frame, std::size_t length);
// Deciphers a server body (the frame without its length field) and reads it.
// False when the body is not a multiple of 8, is shorter than its packet, or
// carries an unknown opcode.
bool OpenLoginReply(const BlowfishContext& cipher, const std::uint8_t* body, std::size_t length, LoginReply* out);

// One connection to the login server.
class LoginClient {
 public:
  explicit LoginClient(const LoginCiphers& ciphers) : ciphers_(ciphers) {}

  bool Connect(std::uint16_t port) { return connection_.ConnectLoopback(port); }
  bool Connect(std::uint32_t hostOrder, std::uint16_t port, std::uint32_t fromHostOrder) {
    return connection_.Connect(hostOrder, port, fromHostOrder);
  }
  BlockingConnection& connection() { return connection_; }

  // Reads the 11-byte greeting.
  bool ReadGreeting(int timeoutMs);
  // Reads one whole frame (length field included).
  bool ReadFrame(std::vector<std::uint8_t>* frame, int timeoutMs);
  bool ReadReply(LoginReply* reply, int timeoutMs);
  bool SendFrame(const std::vector<std::uint8_t>& frame) { return connection_.SendAll(frame); }
  bool SendSealed(std::vector<std::uint8_t> body) { return SendFrame(SealLoginFrame(ciphers_.login, std::move(body))); }

  // Sends the login request and reads the answer; loginKeyA/B are kept.
  bool Login(const std::string& user, const std::string& password, LoginReply* reply, int timeoutMs);
  bool RequestServerList(LoginReply* reply, int timeoutMs);
  // Sends the server login request and reads the play packet.
  bool Play(std::uint8_t serverId, LoginReply* reply, int timeoutMs);

  // Login keeps them; a caller that reads the login answer itself sets them.
  void SetLoginKeys(std::uint32_t a, std::uint32_t b) {
    loginKeyA_ = a;
    loginKeyB_ = b;
  }
  std::uint32_t loginKeyA() const { return loginKeyA_; }
  std::uint32_t loginKeyB() const { return loginKeyB_; }

 private:
  LoginCiphers ciphers_;
  BlockingConnection connection_;
  std::uint32_t loginKeyA_ = 0;
  std::uint32_t loginKeyB_ = 0;
};

}  // namespace ms::tools
