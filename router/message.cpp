/*
 * Validates, reads and builds the JSON bodies of router messages with rapidjson. ClassifyMessage
 * checks the "message" string of a parsed document and, for the known kinds, runs the validators
 * in the anonymous namespace. Those validators accept a missing member but reject one of the wrong
 * JSON type. The FromJson readers then pull fields through ReadUnsigned and ReadBool, which turn
 * anything absent or mistyped into 0 or false. The Build functions fill a Document from its own
 * allocator and serialize it with WriteMessage, while BuildSessionTokenOk edits a received
 * document in place.
 */
#include "router/message.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace mz {
namespace {

using rapidjson::Value;

// A number counts when it fits int64 or uint64, so a double such as 2.5 fails both checks. A
// negative such as -3 passes here but fails the uint64-only OptionalUnsigned.
bool IsInteger(const Value& v) { return v.IsInt64() || v.IsUint64(); }

// A member that is present must have the expected type; a missing one is fine.
bool OptionalInteger(const Value& object, const char* name) {
  auto it = object.FindMember(name);
  return it == object.MemberEnd() || IsInteger(it->value);
}

bool OptionalUnsigned(const Value& object, const char* name) {
  auto it = object.FindMember(name);
  return it == object.MemberEnd() || it->value.IsUint64();
}

bool OptionalBool(const Value& object, const char* name) {
  auto it = object.FindMember(name);
  return it == object.MemberEnd() || it->value.IsBool();
}

bool ValidServer(const Value& server) {
  if (!server.IsObject()) return false;
  // These seven may even be negative; ServerInfoFromJson later wraps and narrows them, so "port":
  // 70000 reads back as 4464 after the uint16 cast.
  for (const char* name : {"id", "port", "current", "max", "age", "pk", "status"}) {
    if (!OptionalInteger(server, name)) return false;
  }
  // "ip" must fit uint64, so a negative address word is refused while a negative port is not.
  return OptionalUnsigned(server, "ip") && OptionalBool(server, "queue");
}

// Shared by "session_token" and "session_token_ok". Only "token" is required, and it must be an
// object; its two keys, "target" and "uid" are all optional.
bool ValidSessionToken(const Value& body) {
  auto target = body.FindMember("target");
  if (target != body.MemberEnd() && !target->value.IsString()) return false;
  if (!OptionalUnsigned(body, "uid")) return false;
  auto token = body.FindMember("token");
  if (token == body.MemberEnd()) return false;
  if (!token->value.IsObject()) return false;
  return OptionalUnsigned(token->value, "userID") && OptionalUnsigned(token->value, "oneTimeKey");
}

// Requires a string "user" on top of everything ValidSessionToken requires, so an account_login
// body without a "token" object is invalid too.
bool ValidAccountLogin(const Value& body) {
  auto user = body.FindMember("user");
  if (user == body.MemberEnd() || !user->value.IsString()) return false;
  return OptionalUnsigned(body, "uid") && OptionalUnsigned(body, "address") && ValidSessionToken(body);
}

}  // namespace

rapidjson::Document ParseMessage(const std::string& text) {
  rapidjson::Document d;
  // Parses by length, and errors are only recorded in the document; ClassifyMessage is where
  // HasParseError gets checked.
  d.Parse(text.c_str(), text.size());
  return d;
}

std::string WriteMessage(const rapidjson::Value& document) {
  rapidjson::StringBuffer buffer;
  // Writer, not PrettyWriter, emits the compact single-line form with no whitespace.
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  document.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

// Non-objects, missing members and non-integers all give 0, so an explicit 0 cannot be told from
// an absent member. A negative int64 is reinterpreted: -1 becomes 0xFFFFFFFFFFFFFFFF, and a later
// uint32 cast leaves 0xFFFFFFFF.
std::uint64_t ReadUnsigned(const Value& object, const char* name) {
  if (!object.IsObject()) return 0;
  auto it = object.FindMember(name);
  if (it == object.MemberEnd()) return 0;
  if (it->value.IsUint64()) return it->value.GetUint64();
  if (it->value.IsInt64()) return static_cast<std::uint64_t>(it->value.GetInt64());
  return 0;
}

// True only for a JSON true; a missing member, a non-bool such as 1 or a non-object all read as
// false.
bool ReadBool(const Value& object, const char* name) {
  if (!object.IsObject()) return false;
  auto it = object.FindMember(name);
  return it != object.MemberEnd() && it->value.IsBool() && it->value.GetBool();
}

Value ServerInfoToJson(const ServerInfo& info, rapidjson::Document::AllocatorType& a) {
  Value v(rapidjson::kObjectType);
  v.AddMember("id", info.id, a);
  // Only an IPv4 address writes its word here and any other writes 0, while the port below is kept
  // for IPv6 too, so an IPv6 entry goes out as ip 0 with its real port.
  v.AddMember("ip", info.address.IsIPv4() ? info.address.IPv4() : 0u, a);
  int port = (info.address.IsIPv4() || info.address.IsIPv6()) ? info.address.Port() : 0;
  v.AddMember("port", port, a);
  v.AddMember("current", info.current, a);
  v.AddMember("max", info.max, a);
  v.AddMember("age", info.age, a);
  v.AddMember("pk", info.pk, a);
  v.AddMember("status", info.status, a);
  v.AddMember("queue", info.queue, a);
  return v;
}

ServerInfo ServerInfoFromJson(const Value& server) {
  ServerInfo info;
  // The address is built from the port and then given its IPv4 word; both come through
  // ReadUnsigned, so missing members give 0.
  info.address = ms::ParseAddress(nullptr, static_cast<std::uint16_t>(ReadUnsigned(server, "port")));
  info.address.SetIPv4(static_cast<std::uint32_t>(ReadUnsigned(server, "ip")));
  // Each narrowing cast keeps only the low bits, e.g. an "id" of 300 becomes 44.
  info.id = static_cast<std::uint8_t>(ReadUnsigned(server, "id"));
  info.current = static_cast<std::uint16_t>(ReadUnsigned(server, "current"));
  info.max = static_cast<std::uint16_t>(ReadUnsigned(server, "max"));
  info.age = static_cast<std::uint8_t>(ReadUnsigned(server, "age"));
  info.pk = static_cast<std::uint8_t>(ReadUnsigned(server, "pk"));
  info.status = static_cast<std::uint8_t>(ReadUnsigned(server, "status"));
  info.queue = ReadBool(server, "queue");
  return info;
}

// Missing or mistyped keys read as 0, so a token object without "oneTimeKey" yields a key whose
// high 32 bits are zero.
std::uint64_t SessionTokenFromJson(const Value& token) {
  return TokenKey(static_cast<std::uint32_t>(ReadUnsigned(token, "userID")),
                  static_cast<std::uint32_t>(ReadUnsigned(token, "oneTimeKey")));
}

MessageKind ClassifyMessage(const rapidjson::Document& d) {
  // A parse failure and a non-object root are both invalid before any member is looked at.
  if (d.HasParseError() || !d.IsObject()) return MessageKind::kInvalid;
  auto message = d.FindMember("message");
  if (message == d.MemberEnd() || !message->value.IsString()) return MessageKind::kInvalid;
  std::string kind(message->value.GetString(), message->value.GetStringLength());
  if (kind == "server_info") {
    auto server = d.FindMember("server");
    if (server == d.MemberEnd() || !ValidServer(server->value)) return MessageKind::kInvalid;
    return MessageKind::kServerInfo;
  }
  if (kind == "session_token" || kind == "session_token_ok") {
    if (!ValidSessionToken(d)) return MessageKind::kInvalid;
    return kind == "session_token" ? MessageKind::kSessionToken : MessageKind::kSessionTokenOk;
  }
  if (kind == "account_login") {
    return ValidAccountLogin(d) ? MessageKind::kAccountLogin : MessageKind::kInvalid;
  }
  // Any other string names a kind not checked here; it is kOther rather than kInvalid, which keeps
  // it apart from a malformed body.
  return MessageKind::kOther;
}

std::string BuildServerInfoMessage(const ServerInfo& info) {
  rapidjson::Document d(rapidjson::kObjectType);
  auto& a = d.GetAllocator();
  // Literals are stored by reference, which holds because they live for the whole program.
  d.AddMember("message", "server_info", a);
  d.AddMember("server", ServerInfoToJson(info, a), a);
  return WriteMessage(d);
}

std::string BuildSessionTokenMessage(const char* target, std::uint32_t uid, std::uint32_t userID,
                                     std::uint32_t oneTimeKey) {
  rapidjson::Document d(rapidjson::kObjectType);
  auto& a = d.GetAllocator();
  d.AddMember("message", "session_token", a);
  // StringRef keeps the pointer without copying, so target must stay valid until WriteMessage
  // below has run; the document itself ends with this function.
  d.AddMember("target", rapidjson::StringRef(target), a);
  d.AddMember("uid", uid, a);
  Value token(rapidjson::kObjectType);
  token.AddMember("userID", userID, a);
  token.AddMember("oneTimeKey", oneTimeKey, a);
  d.AddMember("token", token, a);
  return WriteMessage(d);
}

std::string BuildAccountLoginMessage(const AccountLogin& login) {
  rapidjson::Document d(rapidjson::kObjectType);
  auto& a = d.GetAllocator();
  d.AddMember("message", "account_login", a);
  d.AddMember("uid", login.uid, a);
  // Unlike the literals, the user name is copied into the document's allocator.
  d.AddMember("user", Value(login.user.c_str(), static_cast<rapidjson::SizeType>(login.user.size()), a), a);
  // Written as an unsigned 32-bit number, the same width AccountLoginFromJson reads back.
  d.AddMember("address", login.address, a);
  Value token(rapidjson::kObjectType);
  token.AddMember("userID", login.userID, a);
  token.AddMember("oneTimeKey", login.oneTimeKey, a);
  d.AddMember("token", token, a);
  return WriteMessage(d);
}

// Reads without validating; a body ClassifyMessage found to be kAccountLogin has each member here
// of the right type or absent. A "token" that is not an object still reads as 0 and 0, because
// ReadUnsigned returns 0 for non-objects.
AccountLogin AccountLoginFromJson(const Value& body) {
  AccountLogin login;
  login.uid = static_cast<std::uint32_t>(ReadUnsigned(body, "uid"));
  auto user = body.FindMember("user");
  if (user != body.MemberEnd() && user->value.IsString()) {
    login.user.assign(user->value.GetString(), user->value.GetStringLength());
  }
  login.address = static_cast<std::uint32_t>(ReadUnsigned(body, "address"));
  auto token = body.FindMember("token");
  if (token != body.MemberEnd()) {
    login.userID = static_cast<std::uint32_t>(ReadUnsigned(token->value, "userID"));
    login.oneTimeKey = static_cast<std::uint32_t>(ReadUnsigned(token->value, "oneTimeKey"));
  }
  return login;
}

std::string BuildSessionTokenOk(rapidjson::Document& d) {
  // Non-const member iterators are not compared here: with C++20 their
  // comparison is ambiguous in the library's headers.
  if (d.HasMember("coordinator")) d.EraseMember(d.FindMember("coordinator"));  // keeps the order of the rest
  auto& a = d.GetAllocator();
  // SetString with the allocator copies the new text. A body with no "message" does not gain one
  // here.
  if (d.HasMember("message")) d["message"].SetString("session_token_ok", a);
  if (d.HasMember("target")) {
    d["target"].SetString("auth_server", a);
  } else {
    // A missing "target" is appended after every member already present.
    d.AddMember("target", "auth_server", a);
  }
  return WriteMessage(d);
}

}  // namespace mz
