/*
 * Runs the client side of the key exchange and the character-selection traffic. Exchange reads the
 * 145-byte server parameters, sends g^y mod p, then tries each possible length of the server's
 * public value until one gives a cipher that deciphers the 12-byte confirmation. That cipher
 * becomes cipher_, which SendSubs and Receive use for every later frame. One deadline spans both
 * receives of Exchange, and another spans the 33 receives of ReceiveCharacterList.
 */
#include "tools/game_session.h"

#include <chrono>
#include <cstring>

#include "common/byte_order.h"
#include "game/net/handshake.h"

namespace ms::tools {
namespace {

// Clamps to zero, so an expired deadline never passes a negative wait on.
int MsLeft(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

bool ParseServerParameters(const std::uint8_t* message, std::size_t length, ServerParameters* out) {
  // 141 equals the bytes after the first u32: 4 + 4 + 4 + 64 + 64 + 1.
  if (length != kServerParametersSize || LoadLE32(message) != 141 || LoadLE32(message + 4) != 64 ||
      LoadLE32(message + 8) != 64 || LoadLE32(message + 12) != 1) {
    return false;
  }
  // Ys, p and g sit at offsets 16, 80 and 144.
  std::memcpy(out->publicValue, message + 16, 64);
  std::memcpy(out->prime, message + 80, 64);
  out->generator = message[144];
  return true;
}

Bytes ClientPublicMessage(const std::uint8_t* value, std::uint32_t n) {
  Bytes out;
  // For n = 64, the message is 68, 64 and the 64 bytes, 72 bytes in all.
  AppendLE32(&out, 4 + n);
  AppendLE32(&out, n);
  out.insert(out.end(), value, value + n);
  return out;
}

ClientPublicValue ComputeClientPublic(const ServerParameters& params, const bigNum2048_t& y) {
  bigNum2048_t p, g{};
  LoadBigEndian(params.prime, sizeof(params.prime), &p);
  g.bytes[0] = params.generator;
  const bigNum2048_t yc = mz::cipher::DH_DeriveKey(g, y, p);
  ClientPublicValue out{};
  StoreBigEndian(yc, out.bytes, sizeof(out.bytes));
  // length becomes one past the highest index of yc.bytes that holds a non-zero byte.
  out.length = 0;
  for (std::uint32_t i = 0; i < sizeof(yc.bytes); ++i) {
    if (yc.bytes[i] != 0) out.length = i + 1;
  }
  return out;
}

bigNum2048_t ClientSharedSecret(const ServerParameters& params, const bigNum2048_t& y, std::size_t ysLength) {
  bigNum2048_t p, ys;
  LoadBigEndian(params.prime, sizeof(params.prime), &p);
  LoadBigEndian(params.publicValue, ysLength, &ys);
  return mz::cipher::DH_DeriveKey(ys, y, p);
}

bool CheckConfirmation(const sessionCipher_t& cipher, const std::uint8_t* message, std::size_t length) {
  static const std::uint8_t kPlain[8] = {0x02, 0x00, 'E', 'N', 'C', ' ', 'O', 'K'};
  // Exactly one 8-byte block must follow the u32, and it is deciphered in a local copy.
  if (length != kConfirmationMessageSize || LoadLE32(message) != 8) return false;
  std::uint8_t block[8];
  std::memcpy(block, message + 4, 8);
  DecipherPayload(&cipher, block, 8);
  return std::memcmp(block, kPlain, 8) == 0;
}

bool FinishClientExchange(const ServerParameters& params, const bigNum2048_t& y, const std::uint8_t* confirmation,
                          std::size_t length, sessionCipher_t* out) {
  // Longest reading first: a field ending in 00 00 gives shortest 62, so lengths 64, 63 and 62 are
  // tried, and the first that passes wins.
  std::size_t shortest = sizeof(params.publicValue);
  while (shortest > 0 && params.publicValue[shortest - 1] == 0) --shortest;
  for (std::size_t ysLength = sizeof(params.publicValue); ysLength >= shortest && ysLength > 0; --ysLength) {
    sessionCipher_t cipher = SessionCipherOfSecret(ClientSharedSecret(params, y, ysLength));
    if (CheckConfirmation(cipher, confirmation, length)) {
      *out = cipher;
      return true;
    }
  }
  return false;
}

Value CreationArguments(const CreationRequest& request) {
  std::vector<std::pair<Value, Value>> appearance;
  for (const AppearanceChoice& a : request.appearance) {
    std::vector<Value> colour;
    for (std::int64_t c : a.colour) colour.push_back(Long(c));
    appearance.emplace_back(Int(a.slot), Tuple({Int(a.choice), Tuple(std::move(colour))}));
  }
  return Tuple({Int(request.slot), String(request.lastName), String(request.firstName), Int(request.gender),
                Float(0.0), Dict(std::move(appearance)), Int(request.race)});
}

bool GameSession::Connect(std::uint16_t port, int timeoutMs) { return Connect(0x7F000001, port, 0, timeoutMs); }

bool GameSession::Connect(std::uint32_t hostOrder, std::uint16_t port, std::uint32_t fromHostOrder, int timeoutMs) {
  bigNum2048_t y{};
  bigNum2048_t p{};
  p.bytes[63] = 0xFF;  // any 512-bit bound: y only needs 1 < y < p - 1 for the real p
  if (!connection_.Connect(hostOrder, port, fromHostOrder) || !DrawPrivateExponent(p, &y)) return false;
  return Exchange(y, timeoutMs);
}

bool GameSession::Exchange(const bigNum2048_t& y, int timeoutMs) {
  // Set before the first receive, so the confirmation gets only what the parameters left.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::uint8_t first[kServerParametersSize];
  ServerParameters params;
  if (!connection_.ReceiveExact(first, sizeof(first), timeoutMs) ||
      !ParseServerParameters(first, sizeof(first), &params)) {
    return false;
  }
  ClientPublicValue yc = ComputeClientPublic(params, y);
  if (!connection_.SendAll(ClientPublicMessage(yc.bytes, yc.length))) return false;
  std::uint8_t confirmation[kConfirmationMessageSize];
  // cipher_ changes only when the confirmation checks out.
  return connection_.ReceiveExact(confirmation, sizeof(confirmation), MsLeft(deadline)) &&
         FinishClientExchange(params, y, confirmation, sizeof(confirmation), &cipher_);
}

bool GameSession::SendSubs(const std::vector<Bytes>& subs) {
  // An empty frame is reported as failure instead of being sent.
  Bytes frame = ClientFrame(subs, &cipher_);
  return !frame.empty() && connection_.SendAll(frame);
}

bool GameSession::SendHello(std::uint32_t value1, std::uint32_t value2) {
  return SendSubs({ClientHelloSub(value1, value2)});
}

bool GameSession::Call(std::uint32_t method, const Value& args) {
  Bytes values;
  if (!EncodeClientValue(args, &values)) return false;
  return SendSubs({ClientMethodCallSub(method, values)});
}

bool GameSession::Receive(ServerCall* out, int timeoutMs) {
  ServerFrame frame;
  // A movement frame is consumed and makes Receive return false.
  if (!ReceiveServerFrame(connection_.handle(), &cipher_, timeoutMs, &frame) ||
      frame.kind != ServerFrameKind::kMethodCall) {
    return false;
  }
  out->objectId = frame.objectId;
  out->method = frame.method;
  return DecodeServerValue(frame.args.data(), frame.args.size(), &out->args);
}

bool GameSession::ReceiveCharacterList(CharacterList* out, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Sixteen entries each; any wrong method stops the reads and leaves *out partly filled.
  out->slotObjects.assign(16, ServerCall{});
  out->slots.assign(16, ServerCall{});
  if (!Receive(&out->list, timeoutMs) || out->list.method != kAnswerList) return false;
  for (ServerCall& call : out->slotObjects) {
    if (!Receive(&call, MsLeft(deadline)) || call.method != kAnswerSlotObject) return false;
  }
  for (ServerCall& call : out->slots) {
    if (!Receive(&call, MsLeft(deadline)) || call.method != kAnswerSlotInfo) return false;
  }
  return true;
}

}  // namespace ms::tools
