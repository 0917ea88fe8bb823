#include "game/net/frame_walk.h"

#include "common/byte_order.h"

namespace {

constexpr std::uint32_t kSelectionLongLength = 4000;

// For an implausibly long length during selection: the offset of the second
// zero 16-bit word (words overlapping, read at every byte offset within the
// payload) minus 2; the length unchanged when there are fewer than two.
std::uint32_t SelectionLength(const std::uint8_t* sub, std::uint32_t remaining, std::uint32_t length) {
  int zeros = 0;
  for (std::uint32_t k = 0; k + 1 < remaining; ++k) {
    if (sub[k] == 0 && sub[k + 1] == 0 && ++zeros == 2) return k - 2;
  }
  return length;
}

}  // namespace

bool WalkPayload(const std::uint8_t* payload, std::uint32_t length, receiveRules_t rules,
                 subMessageHandler_t handler, void* context) {
  if (length == 0) return true;
  std::uint32_t at = payload[0] % 9;
  while (at < length) {
    std::uint32_t remaining = length - at;
    // A length field cut off by the end of the payload, like a length that
    // runs past it, ends the walk of this frame.
    if (remaining < 2) return true;
    const std::uint8_t* sub = payload + at;
    std::uint32_t size = ms::LoadLE16(sub);
    if (rules == receiveRules_t::kSelection) {
      if (size == 43 && remaining == 12) return true;  // passed over; nothing follows it
      if (size > kSelectionLongLength) size = SelectionLength(sub, remaining, size);
      if (size < 4) return false;
    } else if (size == 0) {
      return false;
    }
    if (size > remaining) return true;
    if (!handler(context, sub, size)) return false;
    at += size;
  }
  return true;
}

bool ReadClientMethodCall(const std::uint8_t* sub, std::uint32_t size, receiveRules_t rules,
                          clientMethodCall_t* call) {
  if (size < 20 || ms::LoadLE16(sub + 2) != kSubClassData || sub[5] != kSubTypeMethodCall || sub[9] == 0) {
    return false;
  }
  call->method = ms::LoadLE32(sub + 13);
  std::uint8_t c = sub[19];
  std::uint32_t n;
  std::uint32_t start;
  if (c < 0x40) {
    n = c;
    start = 20;
  } else if (c < 0x80) {
    if (size < 21) return false;
    n = (c & 0x3Fu) + (static_cast<std::uint32_t>(sub[20]) << 6);
    start = 21;
  } else {
    if (rules == receiveRules_t::kSelection) return false;
    n = 0;
    start = 20;
  }
  if (n == 0 && rules == receiveRules_t::kSelection) return false;
  if (n > size - start) return false;
  // The block's first byte is not an argument.
  call->args = sub + start + (n > 0 ? 1 : 0);
  call->n = n > 0 ? n - 1 : 0;
  return true;
}
