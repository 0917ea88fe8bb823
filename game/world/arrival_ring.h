// A map channel's arrival ring: 32 slots, read and write indexes advanced
// modulo 32; full when the advanced write index would equal the read index.
// The slot is written before the write index moves (release), and read after
// the index is seen (acquire).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

struct gameClient_t;

struct arrivalRing_t {
  std::shared_ptr<gameClient_t> slots[32];
  std::atomic<std::int32_t> read{0};
  std::atomic<std::int32_t> write{0};
  // Called after a push, to wake the thread that serves the channel.
  void (*wake)(void* context) = nullptr;
  void* wakeContext = nullptr;
};
