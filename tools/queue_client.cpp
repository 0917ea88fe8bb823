/*
 * Builds the client's queue frames and checks the server's payloads, then drives one blocking
 * connection through the key offer, key answer, "ENC OK" and redirect exchange. Every frame is a
 * 4-byte little-endian length followed by the payload. ReadPayload is the one reader that
 * Handshake and ReadRedirect share, and each of them consumes whole frames, so they have to be
 * called in that order on the same connection.
 */
#include "tools/queue_client.h"

#include "common/byte_order.h"

#include <algorithm>
#include <cstring>

namespace ms::tools {
namespace {

// A length field above this fails ReadPayload before any body is read, so a corrupt header can
// neither allocate nor wait for a huge payload.
constexpr std::size_t kMaxPayload = 124;

}  // namespace

std::vector<std::uint8_t> QueueFrame(const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> frame(4 + payload.size());
  StoreLE32(frame.data(), static_cast<std::uint32_t>(payload.size()));
  std::copy(payload.begin(), payload.end(), frame.begin() + 4);
  return frame;
}

std::vector<std::uint8_t> KeyAnswerFrame(std::size_t extra) {
  std::vector<std::uint8_t> payload;
  AppendLE32(&payload, 8);
  for (char c : {'P', 'U', 'B', 'K', 'E', 'Y', '1', '2'}) payload.push_back(static_cast<std::uint8_t>(c));
  // The extra bytes count up from 0xA0; extra = 2 gives a payload of 4 + 8 + 2 = 14 bytes and an
  // 18-byte frame.
  for (std::size_t i = 0; i < extra; ++i) payload.push_back(static_cast<std::uint8_t>(0xA0 + i));
  return QueueFrame(payload);
}

std::vector<std::uint8_t> TokenFrame(std::uint32_t userID, std::uint32_t oneTimeKey) {
  // Brace initialisation makes a single byte 7, not seven zeros; the two u32 values follow, for a
  // 9-byte payload and a 13-byte frame.
  std::vector<std::uint8_t> payload{7};
  AppendLE32(&payload, userID);
  AppendLE32(&payload, oneTimeKey);
  return QueueFrame(payload);
}

bool IsKeyOffer(const std::uint8_t* payload, std::size_t length) {
  return length == 27 && LoadLE32(payload) == 8 && LoadLE32(payload + 4) == 6 && LoadLE32(payload + 8) == 1 &&
         std::memcmp(payload + 12, "PUBKEY12", 8) == 0;
}

bool IsEncOk(const std::uint8_t* payload, std::size_t length) {
  return length == 6 && std::memcmp(payload, "ENC OK", 6) == 0;
}

bool ParseRedirect(const std::uint8_t* payload, std::size_t length, QueueRedirect* out) {
  if (length != 15 || payload[0] != 14) return false;
  std::memcpy(out->address, payload + 1, 4);
  // Low byte first, so bytes 0x39, 0x30 give port 0x3039 = 12345.
  out->port = static_cast<std::uint16_t>(payload[5] | payload[6] << 8);
  out->userID = LoadLE32(payload + 7);
  out->oneTimeKey = LoadLE32(payload + 11);
  return true;
}

bool QueueClient::ReadPayload(std::vector<std::uint8_t>* payload, int timeoutMs) {
  std::uint8_t head[4];
  if (!connection_.ReceiveExact(head, 4, timeoutMs)) return false;
  std::uint32_t length = LoadLE32(head);
  if (length > kMaxPayload) return false;
  payload->assign(length, 0);
  // A zero length yields an empty payload without a second receive.
  return length == 0 || connection_.ReceiveExact(payload->data(), length, timeoutMs);
}

bool QueueClient::Handshake(int timeoutMs) {
  std::vector<std::uint8_t> payload;
  if (!ReadPayload(&payload, timeoutMs) || !IsKeyOffer(payload.data(), payload.size())) return false;
  if (!connection_.SendAll(KeyAnswerFrame())) return false;
  return ReadPayload(&payload, timeoutMs) && IsEncOk(payload.data(), payload.size());
}

bool QueueClient::ReadRedirect(QueueRedirect* redirect, int timeoutMs) {
  std::vector<std::uint8_t> payload;
  return ReadPayload(&payload, timeoutMs) && ParseRedirect(payload.data(), payload.size(), redirect);
}

}  // namespace ms::tools
