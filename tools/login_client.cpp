/*
 * Builds the login protocol's client bodies and frames and turns enciphered server bodies back
 * into a LoginReply. Every client body goes through SealLoginFrame (zero padding, XOR checksum,
 * Blowfish, length prefix), and LoginClient sends it with SendSealed and reads the answer with
 * ReadFrame and then OpenLoginReply. Login has to run first, or SetLoginKeys be called: an
 * accepted reply stores loginKeyA/B, and RequestServerList and Play send those two keys back,
 * which are otherwise zero.
 */
#include "tools/login_client.h"

#include "common/byte_order.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace ms::tools {
namespace {

// Copies at most `width` bytes and writes no terminator; the zero-filled body supplies the
// padding, so a 14-character user name fills its field with no NUL.
void PutField(std::uint8_t* field, std::size_t width, const std::string& text) {
  std::memcpy(field, text.data(), std::min(width, text.size()));
}

// The length counts its own two bytes, low byte first: a 24-byte body becomes a 26-byte frame
// starting 1A 00.
std::vector<std::uint8_t> WithLength(std::vector<std::uint8_t> body) {
  std::size_t total = body.size() + 2;
  body.insert(body.begin(), {static_cast<std::uint8_t>(total), static_cast<std::uint8_t>(total >> 8)});
  return body;
}

}  // namespace

LoginCiphers MakeLoginCiphers(const std::string& loginKey, const std::uint8_t (&credentialsKey)[8]) {
  LoginCiphers c{};
  c.login.rounds = 16;
  // The key length is one more than the string so that the terminating NUL from c_str() is part of
  // the key.
  BF_SetKey(&c.login, reinterpret_cast<const std::uint8_t*>(loginKey.c_str()), loginKey.size() + 1);
  c.credentials = DES_SetEncryptKey(credentialsKey);
  return c;
}

LoginCiphers MakeLoginCiphers(const Settings& settings) {
  return MakeLoginCiphers(settings.loginKey, settings.credentialsKey);
}

std::vector<std::uint8_t> LoginRequestBody(const LoginCiphers& ciphers, const std::string& user,
                                           const std::string& password) {
  // Layout: byte 0 opcode, 1-14 user, 15-30 password, 31-34 the u32 8, 35-36 the u16 1. The three
  // DES blocks cover bytes 1-24, so the user name and the first 10 bytes of the password are
  // enciphered in place.
  std::vector<std::uint8_t> body(37, 0);
  body[0] = 0x00;
  std::uint8_t* block = body.data() + 1;
  PutField(block, 14, user);
  PutField(block + 14, 16, password);
  for (int i = 0; i < 3; ++i) DES_EncryptBlock(&ciphers.credentials, block + 8 * i, block + 8 * i);
  body[31] = 8;
  body[35] = 1;
  return body;
}

std::vector<std::uint8_t> ServerListRequestBody(std::uint32_t loginKeyA, std::uint32_t loginKeyB) {
  std::vector<std::uint8_t> body{0x05};
  AppendLE32(&body, loginKeyA);
  AppendLE32(&body, loginKeyB);
  // Opcode plus two keys make 9 bytes; the zero byte brings it to 10.
  body.push_back(0);  // 10 bytes at least
  return body;
}

std::vector<std::uint8_t> ServerLoginRequestBody(std::uint32_t loginKeyA, std::uint32_t loginKeyB,
                                                 std::uint8_t serverId) {
  std::vector<std::uint8_t> body{0x02};
  AppendLE32(&body, loginKeyA);
  AppendLE32(&body, loginKeyB);
  body.push_back(serverId);
  return body;
}

// Padding to a multiple of 8 lets the checksum loop read whole words and keeps the sealed body
// block-aligned. Example: a 10-byte body pads to 16, gains checksum and zero word to 24, and goes
// out as a 26-byte frame.
std::vector<std::uint8_t> SealLoginFrame(const BlowfishContext& cipher, std::vector<std::uint8_t> body) {
  while (body.size() % 8 != 0) body.push_back(0);
  std::uint32_t checksum = 0;
  for (std::size_t i = 0; i < body.size(); i += 4) checksum ^= LoadLE32(body.data() + i);
  AppendLE32(&body, checksum);
  AppendLE32(&body, 0);
  BF_EncryptLogin(&cipher, body.data(), body.size());
  return WithLength(std::move(body));
}

std::vector<std::uint8_t> RawLoginFrame(const BlowfishContext& cipher, std::vector<std::uint8_t> body) {
  // Only whole blocks are enciphered: a 13-byte body has its first 8 bytes enciphered and its last
  // 5 sent plain, in a 15-byte frame.
  BF_EncryptLogin(&cipher, body.data(), body.size() - body.size() % 8);
  return WithLength(std::move(body));
}

bool IsGreeting(const std::uint8_t* frame, std::size_t length) {
  static constexpr std::uint8_t kGreeting[11] = {0x0B, 0x00, 0x00, 0x01, 0x0E, 0xAD, 0xDE, 0x00, 0x00, 0x00, 0x00};
  return length == sizeof(kGreeting) && std::memcmp(frame, kGreeting, sizeof(kGreeting)) == 0;
}

bool OpenLoginReply(const BlowfishContext& cipher, const std::uint8_t* body, std::size_t length, LoginReply* out) {
  *out = LoginReply{};
  // 16 is the least a body can be: one block of fields plus the checksum and zero word.
  if (length < 16 || length % 8 != 0) return false;
  out->plain.assign(body, body + length);
  std::uint8_t* p = out->plain.data();
  BF_DecryptLogin(&cipher, p, length);
  std::size_t fields = length - 8;  // before the checksum
  std::uint32_t checksum = 0;
  for (std::size_t i = 0; i < fields; i += 4) checksum ^= LoadLE32(p + i);
  // checksumOk is only recorded; a bad checksum does not make the call return false.
  out->checksumOk = checksum == LoadLE32(p + fields) && LoadLE32(p + fields + 4) == 0;
  switch (p[0]) {
    case 0x01:
      out->kind = LoginReply::kRefused;
      out->reason = p[1];
      return true;
    case 0x03:
      if (fields < 9) return false;
      out->kind = LoginReply::kAccepted;
      out->loginKeyA = LoadLE32(p + 1);
      out->loginKeyB = LoadLE32(p + 5);
      return true;
    case 0x04: {
      // Entries start at byte 3 and take 16 bytes each; byte 2 is not read. Two servers need 3 +
      // 32 = 35 bytes of fields.
      std::size_t count = p[1];
      if (3 + 16 * count > fields) return false;
      out->kind = LoginReply::kServerList;
      for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* e = p + 3 + 16 * i;
        ServerEntry entry;
        entry.id = e[0];
        std::memcpy(entry.address, e + 1, 4);
        entry.port = LoadLE32(e + 5);
        entry.age = e[9];
        entry.pk = e[10];
        entry.current = static_cast<std::uint16_t>(e[11] | e[12] << 8);
        entry.max = static_cast<std::uint16_t>(e[13] | e[14] << 8);
        entry.status = e[15];
        out->servers.push_back(entry);
      }
      return true;
    }
    case 0x0C:
      if (fields < 10) return false;
      out->kind = LoginReply::kPlayViaQueue;
      out->oneTimeKey = LoadLE32(p + 1);
      out->userID = LoadLE32(p + 5);
      out->serverId = p[9];
      return true;
    case 0x0E:
      if (fields < 17) return false;
      out->kind = LoginReply::kPlayDirect;
      std::memcpy(out->address, p + 1, 4);
      out->port = LoadLE32(p + 5);
      out->userID = LoadLE32(p + 9);
      out->oneTimeKey = LoadLE32(p + 13);
      return true;
    default:
      return false;
  }
}

bool LoginClient::ReadGreeting(int timeoutMs) {
  std::uint8_t frame[11];
  // The greeting has no length field, so exactly 11 bytes are read and compared whole.
  return connection_.ReceiveExact(frame, sizeof(frame), timeoutMs) && IsGreeting(frame, sizeof(frame));
}

bool LoginClient::ReadFrame(std::vector<std::uint8_t>* frame, int timeoutMs) {
  std::uint8_t head[2];
  if (!connection_.ReceiveExact(head, 2, timeoutMs)) return false;
  // The length includes the two header bytes: 1A 00 means 26 in all, 24 still to read. A value
  // below 2 cannot hold its own header and is rejected; exactly 2 is an empty body and reads
  // nothing more.
  std::size_t total = static_cast<std::size_t>(head[0] | head[1] << 8);
  if (total < 2) return false;
  frame->assign(total, 0);
  (*frame)[0] = head[0];
  (*frame)[1] = head[1];
  return total == 2 || connection_.ReceiveExact(frame->data() + 2, total - 2, timeoutMs);
}

bool LoginClient::ReadReply(LoginReply* reply, int timeoutMs) {
  std::vector<std::uint8_t> frame;
  // The length field is stripped before deciphering, since OpenLoginReply expects the body alone.
  return ReadFrame(&frame, timeoutMs) && OpenLoginReply(ciphers_.login, frame.data() + 2, frame.size() - 2, reply);
}

bool LoginClient::Login(const std::string& user, const std::string& password, LoginReply* reply, int timeoutMs) {
  if (!SendSealed(LoginRequestBody(ciphers_, user, password))) return false;
  if (!ReadReply(reply, timeoutMs)) return false;
  // A refused reply still returns true and leaves the earlier keys in place, so the caller has to
  // check reply->kind.
  if (reply->kind == LoginReply::kAccepted) {
    loginKeyA_ = reply->loginKeyA;
    loginKeyB_ = reply->loginKeyB;
  }
  return true;
}

bool LoginClient::RequestServerList(LoginReply* reply, int timeoutMs) {
  return SendSealed(ServerListRequestBody(loginKeyA_, loginKeyB_)) && ReadReply(reply, timeoutMs);
}

bool LoginClient::Play(std::uint8_t serverId, LoginReply* reply, int timeoutMs) {
  return SendSealed(ServerLoginRequestBody(loginKeyA_, loginKeyB_, serverId)) && ReadReply(reply, timeoutMs);
}

}  // namespace ms::tools
