// Plaintext server frames: a u32 little-endian payload length L (a multiple
// of 8), then the payload, which starts with 0x01 and holds one sub-message
// that runs to its end. Builders write the plaintext once; the senders
// encipher a copy for each recipient.
#pragma once

#include <cstdint>

// Movement of one entity, positions in 1/256 units held within 24 bits.
struct movementUpdate_t {
  std::uint64_t entityId;
  std::int32_t x, y, z;
  std::uint16_t m1;
  std::uint8_t m2;
  std::uint16_t m3;
  std::uint16_t m4;
};

struct frameBuffer_t {
  std::uint8_t bytes[8192];
  std::uint32_t length;  // whole frame, prefix included
};

// False when the call cannot be framed: a method number of 2^28 or more, or
// arguments that do not fit the frame buffer.
bool BuildMethodCallFrame(frameBuffer_t* frame, std::uint32_t objectId, std::uint32_t method,
                          const std::uint8_t* args, std::uint32_t n);
bool BuildMovementFrame(frameBuffer_t* frame, const movementUpdate_t& update);
