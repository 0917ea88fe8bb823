// The client's side of a game connection up to the world: the key exchange
// and session cipher, the hello, and the character-selection calls (list,
// suggest names, create, delete, select), over a blocking loopback socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "game/net/bignum.h"
#include "game/net/session_cipher.h"
#include "tools/blocking_connection.h"
#include "tools/game_frames.h"
#include "tools/value_tree.h"

namespace ms::tools {

// The server's first message: 141, 64, 64, 1 as u32, Ys (64), p (64), g.
struct ServerParameters {
  std::uint8_t publicValue[64];  // Ys as written, left-aligned
  std::uint8_t prime[64];        // big-endian
  std::uint8_t generator;
};
inline constexpr std::size_t kServerParametersSize = 145;
inline constexpr std::size_t kConfirmationMessageSize = 12;

// False when the length or a fixed field differs.
bool ParseServerParameters(const std::uint8_t* message, std::size_t length, ServerParameters* out);
// The client's message: u32 L = 4 + n, u32 n, then the n bytes of Yc.
Bytes ClientPublicMessage(const std::uint8_t* value, std::uint32_t n);
// The client's public value Yc = g^y mod p, big-endian in its significant
// bytes only: the server reads exactly n bytes.
struct ClientPublicValue {
  std::uint8_t bytes[64];
  std::uint32_t length;
};
ClientPublicValue ComputeClientPublic(const ServerParameters& params, const bigNum2048_t& y);
// Z = Ys^y mod p, with Ys read from its first `ysLength` bytes.
bigNum2048_t ClientSharedSecret(const ServerParameters& params, const bigNum2048_t& y, std::size_t ysLength);
// True when the 12-byte confirmation is the u32 8 and a block that deciphers
// to 02 00 "ENC OK".
bool CheckConfirmation(const sessionCipher_t& cipher, const std::uint8_t* message, std::size_t length);
// The session cipher that the confirmation proves. Ys stands left-aligned in
// its field, so zeros at the field's end may be its own bytes or filler; each
// reading is tried. False when none deciphers the confirmation.
bool FinishClientExchange(const ServerParameters& params, const bigNum2048_t& y, const std::uint8_t* confirmation,
                          std::size_t length, sessionCipher_t* out);

// One character-creation request as the client sends it (method 512).
struct AppearanceChoice {
  std::int32_t slot;    // appearance slot, the dict key
  std::int32_t choice;  // creation choice id
  std::vector<std::int64_t> colour;  // four values make a valid request
};
struct CreationRequest {
  std::int32_t slot = 1;
  std::string lastName = "Vantreck";
  std::string firstName;
  std::int32_t gender = 0;
  std::vector<AppearanceChoice> appearance;
  std::int32_t race = 1;
};
// (slot, last name, first name, gender, 0.0, {slot: (choice, (c0, c1, c2, c3))}, race)
Value CreationArguments(const CreationRequest& request);

// Method numbers of the selection protocol.
enum SelectionMethod : std::uint32_t {
  kCallSuggestFirstName = 149,
  kCallSuggestLastName = 516,
  kCallCreate = 512,
  kCallDelete = 513,
  kCallSelect = 523,
  kAnswerList = 413,
  kAnswerSlotObject = 49,
  kAnswerSlotInfo = 41,
  kAnswerFirstName = 77,
  kAnswerLastName = 456,
  kAnswerCreated = 426,
  kAnswerError = 231,
  kAnswerDeleted = 734,
  kAnswerSelected = 366,
  kAnswerSelectedSecond = 134,
  kAnswerEnterWorld = 242,
};

// A received method call with its decoded arguments.
struct ServerCall {
  std::uint32_t objectId = 0;
  std::uint32_t method = 0;
  Value args;
};

// The sixteen slot descriptions of a character list, slot 1 first.
struct CharacterList {
  ServerCall list;                   // 413
  std::vector<ServerCall> slotObjects;  // sixteen 49
  std::vector<ServerCall> slots;        // sixteen 41
};

class GameSession {
 public:
  // Connects to 127.0.0.1:port and runs the key exchange with a fresh random
  // secret. False on any failure or time-out.
  bool Connect(std::uint16_t port, int timeoutMs);
  // The same at `hostOrder`, from the local address `fromHostOrder` (0: any).
  bool Connect(std::uint32_t hostOrder, std::uint16_t port, std::uint32_t fromHostOrder, int timeoutMs);
  // Only the TCP connection; the exchange is then the caller's.
  bool ConnectOnly(std::uint16_t port) { return connection_.ConnectLoopback(port); }
  // The key exchange on a connection made with ConnectOnly, secret y.
  bool Exchange(const bigNum2048_t& y, int timeoutMs);

  BlockingConnection& connection() { return connection_; }
  const sessionCipher_t& cipher() const { return cipher_; }
  void set_cipher(const sessionCipher_t& cipher) { cipher_ = cipher; }

  // One enciphered frame holding the sub-messages.
  bool SendSubs(const std::vector<Bytes>& subs);
  bool SendHello(std::uint32_t value1 = 0x11111111, std::uint32_t value2 = 0x22222222);
  bool Call(std::uint32_t method, const Value& args);

  bool SuggestFirstName(std::int32_t gender) { return Call(kCallSuggestFirstName, Tuple({Int(gender), Int(0)})); }
  bool SuggestLastName() { return Call(kCallSuggestLastName, Tuple({Int(0)})); }
  bool Create(const CreationRequest& request) { return Call(kCallCreate, CreationArguments(request)); }
  bool Delete(std::int32_t slot) { return Call(kCallDelete, Tuple({Int(slot)})); }
  bool Select(std::int32_t slot) { return Call(kCallSelect, Tuple({Int(slot)})); }

  // The next method call from the server, within timeoutMs. False on
  // time-out, close, a malformed frame or arguments that do not decode.
  bool Receive(ServerCall* out, int timeoutMs);
  // The next three parts of a list: 413, sixteen 49 and sixteen 41 in order.
  bool ReceiveCharacterList(CharacterList* out, int timeoutMs);

 private:
  BlockingConnection connection_;
  sessionCipher_t cipher_{};
};

}  // namespace ms::tools
