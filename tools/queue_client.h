// The client side of the queue protocol: frames are a u32 little-endian count
// of the bytes that follow, then the payload; nothing is enciphered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/blocking_connection.h"

namespace ms::tools {

// Client frames (length field included).
std::vector<std::uint8_t> QueueFrame(const std::vector<std::uint8_t>& payload);
// u32 8, "PUBKEY12", then `extra` bytes of key material the server ignores.
std::vector<std::uint8_t> KeyAnswerFrame(std::size_t extra = 0);
std::vector<std::uint8_t> TokenFrame(std::uint32_t userID, std::uint32_t oneTimeKey);

struct QueueRedirect {
  std::uint8_t address[4] = {};  // network order
  std::uint16_t port = 0;
  std::uint32_t userID = 0;
  std::uint32_t oneTimeKey = 0;
};

// Payload readers (the length field removed).
bool IsKeyOffer(const std::uint8_t* payload, std::size_t length);  // 27 bytes
bool IsEncOk(const std::uint8_t* payload, std::size_t length);     // "ENC OK"
bool ParseRedirect(const std::uint8_t* payload, std::size_t length, QueueRedirect* out);  // 15 bytes

class QueueClient {
 public:
  bool Connect(std::uint32_t hostOrder, std::uint16_t port, std::uint32_t fromHostOrder = 0) {
    return connection_.Connect(hostOrder, port, fromHostOrder);
  }
  bool Connect(std::uint16_t port) { return connection_.ConnectLoopback(port); }
  BlockingConnection& connection() { return connection_; }

  // One whole frame's payload; false on time-out, close or a payload over 124 bytes.
  bool ReadPayload(std::vector<std::uint8_t>* payload, int timeoutMs);
  // Key offer, key answer, "ENC OK".
  bool Handshake(int timeoutMs);
  bool SendToken(std::uint32_t userID, std::uint32_t oneTimeKey) {
    return connection_.SendAll(TokenFrame(userID, oneTimeKey));
  }
  bool ReadRedirect(QueueRedirect* redirect, int timeoutMs);

 private:
  BlockingConnection connection_;
};

}  // namespace ms::tools
