// JSON bodies of router messages: one compact object whose "message" member
// names its kind. Kinds: "server_info" (start-up to the login server),
// "session_token" (login server to queue server) and "session_token_ok"
// (the queue server's answer), and "account_login" (login server to the
// game server while friends may join: who logged in, from where, with which
// token pair).
#pragma once

#include <cstdint>
#include <string>

#include <rapidjson/document.h>

#include "common/socket_address.h"

namespace mz {

// A game server entry that the login server offers.
struct ServerInfo {
  std::uint8_t id = 0;
  ms::SocketAddress address;
  std::uint16_t current = 0;
  std::uint16_t max = 0;
  std::uint8_t age = 0;
  std::uint8_t pk = 0;
  std::uint8_t status = 0;
  bool queue = false;
};

// Token pair as one key: userID in the low half, oneTimeKey in the high half.
inline std::uint64_t TokenKey(std::uint32_t userID, std::uint32_t oneTimeKey) {
  return static_cast<std::uint64_t>(oneTimeKey) << 32 | userID;
}

rapidjson::Document ParseMessage(const std::string& text);
std::string WriteMessage(const rapidjson::Value& document);

rapidjson::Value ServerInfoToJson(const ServerInfo& info, rapidjson::Document::AllocatorType& allocator);
ServerInfo ServerInfoFromJson(const rapidjson::Value& server);
std::uint64_t SessionTokenFromJson(const rapidjson::Value& token);

// A successful login, told to the game side so that a game connection can be
// bound to the account that let it in.
struct AccountLogin {
  std::uint32_t uid = 0;
  std::string user;          // the account's name, printable ASCII
  std::uint32_t address = 0; // the client's IPv4 address, host order
  std::uint32_t userID = 0;
  std::uint32_t oneTimeKey = 0;
};

enum class MessageKind { kInvalid, kOther, kServerInfo, kSessionToken, kSessionTokenOk, kAccountLogin };

// The kind of a parsed body. kInvalid: it did not parse, has no string
// "message", or a member of a known kind has another JSON type than its kind
// gives; receivers skip such bodies.
MessageKind ClassifyMessage(const rapidjson::Document& document);

// Builders for the three kinds.
std::string BuildServerInfoMessage(const ServerInfo& info);
std::string BuildSessionTokenMessage(const char* target, std::uint32_t uid, std::uint32_t userID,
                                     std::uint32_t oneTimeKey);
// Turns a received "session_token" body into its "session_token_ok" answer:
// drops "coordinator", renames the message, targets "auth_server", keeps the rest.
std::string BuildSessionTokenOk(rapidjson::Document& sessionToken);

std::string BuildAccountLoginMessage(const AccountLogin& login);
// The fields of a body that ClassifyMessage found to be kAccountLogin.
AccountLogin AccountLoginFromJson(const rapidjson::Value& body);

// Reading members: a missing member reads as 0 (or false); wider numbers keep
// their low bits.
std::uint64_t ReadUnsigned(const rapidjson::Value& object, const char* name);
bool ReadBool(const rapidjson::Value& object, const char* name);

}  // namespace mz
