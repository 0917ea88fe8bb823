// Reads what a game connection sends, standing in for the connection's owner
// where the test thread is that owner: between reads from the client's end
// it writes the connection's queued output itself, one send at a time, as
// the owner's pass would.
#pragma once

#include <chrono>
#include <cstdint>

#include "common/byte_order.h"
#include "game/net/frame_sender.h"
#include "platform/socket.h"
#include "tools/game_frames.h"

namespace ms::test {

class FlushingReader {
 public:
  FlushingReader(gameClient_t* connection, platform::SocketHandle peer) : connection_(connection), peer_(peer) {}

  // The next whole frame as it came (enciphered), within timeoutMs. False on
  // time-out or when the peer's end closed.
  bool NextBytes(tools::Bytes* frame, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      if (TakeFrame(frame)) return true;
      if (connection_ != nullptr && HasOutput(connection_)) FlushOutput(connection_);
      const bool more = connection_ != nullptr && HasOutput(connection_);
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      std::uint8_t ready = 0;
      const int waitMs = more ? 1 : static_cast<int>(std::min<long long>(left.count(), 20));
      if (platform::WaitReadable(&peer_, 1, &ready, waitMs) <= 0) continue;
      std::uint8_t buffer[16384];
      const int n = platform::ReceiveSocket(peer_, buffer, sizeof(buffer));
      if (n <= 0) return TakeFrame(frame);
      in_.insert(in_.end(), buffer, buffer + n);
    }
  }

  bool Next(const sessionCipher_t* cipher, tools::ServerFrame* out, int timeoutMs) {
    tools::Bytes frame;
    return NextBytes(&frame, timeoutMs) && tools::DecipherServerFrame(cipher, frame.data(), frame.size(), out);
  }

 private:
  bool TakeFrame(tools::Bytes* frame) {
    if (in_.size() < 4) return false;
    const std::size_t length = LoadLE32(in_.data()) + 4;
    if (in_.size() < length) return false;
    frame->assign(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(length));
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(length));
    return true;
  }

  gameClient_t* connection_;
  platform::SocketHandle peer_;
  tools::Bytes in_;
};

}  // namespace ms::test
