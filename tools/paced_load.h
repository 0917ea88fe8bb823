// Sessions already in the world, paced like real clients: every session sends
// an echo (method 202) every 100 ms and a movement update every second, and
// reads everything the server sends it. Measured: the round trip of each echo,
// and the delay of each movement relayed to every other session of the same
// group (sessions of a group stand on one spot of one map, so each sees the
// others). A few threads serve all sessions, each polling its share.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "game/net/session_cipher.h"
#include "platform/socket.h"

namespace ms::tools {

struct PacedSession {
  platform::SocketHandle socket = platform::kInvalidSocket;  // in the world
  sessionCipher_t cipher{};
  std::int32_t actorId = 0;
  std::int32_t x = 0, y = 0, z = 0;  // start position, 1/256 units
  int group = 0;
  // Frames go both ways in the clear (the floor benchmark's program run
  // with --plain).
  bool plain = false;
};

// The session cipher the floor benchmark's program and its load client both
// derive for a connection from its actor id: a benchmark has no key
// exchange, but its frames carry the ciphertext the game server's would.
sessionCipher_t FloorSessionCipher(std::uint32_t actorId);

struct PacedOptions {
  int seconds = 5;
  int threads = 2;
  int echoPeriodMs = 100;
  int movePeriodMs = 1000;
  int drainMs = 3000;  // after the last send, how long answers may still come
  // What was sent in the first this many ms is answered and counted but not
  // timed (at most half the window). Before the window, what the sessions'
  // entry into the world sent them (introductions of everyone to everyone)
  // is read until it stops; the warm-up covers what is still on its way.
  int warmupMs = 2000;
  // Called once as the window starts, after the entry traffic was read.
  std::function<void()> onStart;
};

struct PacedResult {
  std::vector<double> echoMs;   // round trips
  std::vector<double> relayMs;  // movement send to arrival at an observer
  std::uint64_t echoesSent = 0, echoesAnswered = 0;
  std::uint64_t movesSent = 0, relaysExpected = 0, relaysDelivered = 0;
  int errors = 0;
  std::string firstError;
};

// Runs the paced load over the sessions (their sockets are switched to
// non-blocking). False when a session failed; the result holds what was
// measured either way.
bool RunPaced(const std::vector<PacedSession>& sessions, const PacedOptions& options, PacedResult* result);

// "p50 x ms, p99 y ms, max z ms (n samples)".
std::string DescribeMs(std::vector<double> samples);

}  // namespace ms::tools
