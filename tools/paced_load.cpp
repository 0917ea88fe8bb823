/*
 * Drives many sessions that are already in the world at a fixed pace for a set time and measures
 * two delays: echo round trips (method 202 called on the session's own actor) and how long one
 * session's movement takes to reach the others. RunPaced makes the sockets non-blocking, drains
 * what entering the world left queued, then deals the sessions round-robin to threads that each
 * run Serve, sending due echoes and moves and reading frames. Movement send times are shared
 * through one ring of atomics per session, so whichever thread reads a relayed move can look up
 * its send time by sequence number. After the threads join, their results are merged and the
 * expected relay count is derived from group sizes.
 */
#include "tools/paced_load.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <unordered_map>

#include "common/byte_order.h"
#include "platform/system.h"
#include "tools/game_frames.h"
#include "tools/value_tree.h"

namespace ms::tools {
namespace {

// A move can be timed only while its slot is unused: after 256 later moves of the same session the
// sequence no longer matches and the relay is skipped.
constexpr std::size_t kRing = 256;  // movement send times kept per session
constexpr std::uint32_t kEchoMethod = 202;

// Send times of one session's movements, by sequence number (from 1).
struct moveRing_t {
  // ns is stored before seq with release and seq is read with acquire, so a reader that sees the
  // matching sequence also sees the time stored before it.
  std::atomic<std::uint32_t> seq[kRing];
  std::atomic<std::uint64_t> ns[kRing];
};

struct shared_t {
  const std::vector<PacedSession>* sessions;
  // Actor id to session index; a movement update names an entity, and this finds whose ring holds
  // its send time.
  std::unordered_map<std::int32_t, std::size_t> byActor;  // read-only while running
  std::unique_ptr<moveRing_t[]> rings;
  std::atomic<bool> sending{true};
  std::atomic<std::uint64_t> delivered{0};
  std::uint64_t timedFromNs = 0;  // sends before it are not timed; set before the threads start
};

struct sessionState_t {
  std::size_t index = 0;
  Bytes in;  // bytes received, not yet a whole frame
  std::uint64_t nextEcho = 0, nextMove = 0;
  std::uint32_t echoSeq = 0, moveSeq = 0;
  // An answer is timed against whichever echo last used slot seq % 64.
  std::uint64_t echoSent[64] = {};  // by echo sequence mod 64
};

struct threadResult_t {
  std::vector<double> echoMs, relayMs;
  std::uint64_t echoesSent = 0, echoesAnswered = 0, movesSent = 0;
  std::vector<std::uint64_t> movesBy;  // per session index
  int errors = 0;
  std::string firstError;

  // Every error is counted; only the first message is kept.
  void Error(const std::string& e) {
    if (errors++ == 0) firstError = e;
  }
};

const sessionCipher_t* CipherOf(const PacedSession& s) { return s.plain ? nullptr : &s.cipher; }

// Resumes after partial sends on the non-blocking socket; on would-block (or a zero send) it waits
// up to 5 s for writability and gives up if that wait times out or fails.
bool SendWhole(platform::SocketHandle socket, const Bytes& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    int n = platform::SendSocket(socket, bytes.data() + at, static_cast<int>(bytes.size() - at));
    if (n > 0) {
      at += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && !platform::IsWouldBlockError(platform::LastSocketError())) return false;
    platform::PollEntry entry{socket, platform::kPollWrite, 0};
    if (platform::WaitSockets(&entry, 1, 5000) <= 0) return false;
  }
  return true;
}

void HandleFrame(shared_t* shared, sessionState_t* s, const ServerFrame& frame, threadResult_t* out) {
  const std::uint64_t now = platform::MonotonicNs();
  const PacedSession& me = (*shared->sessions)[s->index];
  if (frame.kind == ServerFrameKind::kMovement) {
    // The 32-bit sequence comes back split as SendDue wrote it: m1 holds the low 16 bits and m3
    // the high 16; sequence 70000 arrives as m1 4464, m3 1.
    const std::uint32_t seq = frame.movement.m1 | static_cast<std::uint32_t>(frame.movement.m3) << 16;
    auto it = shared->byActor.find(static_cast<std::int32_t>(frame.movement.entityId));
    if (seq == 0 || it == shared->byActor.end()) return;  // an introduction's position, not a paced move
    moveRing_t& ring = shared->rings[it->second];
    const std::size_t slot = seq % kRing;
    if (ring.seq[slot].load(std::memory_order_acquire) != seq) return;
    const std::uint64_t sent = ring.ns[slot].load(std::memory_order_relaxed);
    // Deliveries during warm-up are counted but not sampled.
    if (sent >= shared->timedFromNs) out->relayMs.push_back(static_cast<double>(now - sent) / 1e6);
    shared->delivered.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // An echo answer is method 202 on this session's own actor, with one value: the sequence the
  // session sent.
  if (frame.method != kEchoMethod || frame.objectId != static_cast<std::uint32_t>(me.actorId)) return;
  Value args;
  if (!DecodeServerValue(frame.args.data(), frame.args.size(), &args) || args.items.size() != 1) return;
  const std::uint32_t seq = static_cast<std::uint32_t>(args.items[0].integer);
  const std::uint64_t sent = s->echoSent[seq % 64];
  if (sent >= shared->timedFromNs) out->echoMs.push_back(static_cast<double>(now - sent) / 1e6);
  ++out->echoesAnswered;
}

// Takes every whole frame out of the session's input. False on a frame that
// does not parse.
bool TakeFrames(shared_t* shared, sessionState_t* s, threadResult_t* out) {
  const PacedSession& me = (*shared->sessions)[s->index];
  std::size_t at = 0;
  while (s->in.size() - at >= 4) {
    // The u32 prefix excludes its own 4 bytes: 20 means a 24-byte frame. An incomplete frame stays
    // in `in` for the next read.
    const std::uint32_t length = LoadLE32(s->in.data() + at) + 4;
    if (length > 8192) return false;
    if (s->in.size() - at < length) break;
    ServerFrame frame;
    const bool parsed = me.plain ? ParseServerFrame(s->in.data() + at, length, &frame)
                                 : DecipherServerFrame(&me.cipher, s->in.data() + at, length, &frame);
    if (!parsed) return false;
    HandleFrame(shared, s, frame, out);
    at += length;
  }
  s->in.erase(s->in.begin(), s->in.begin() + static_cast<std::ptrdiff_t>(at));
  return true;
}

// Reads what is waiting. False when the connection ended.
bool ReadSome(shared_t* shared, sessionState_t* s, threadResult_t* out) {
  const PacedSession& me = (*shared->sessions)[s->index];
  std::uint8_t buffer[16384];
  for (;;) {
    // A completely filled buffer may mean more is waiting, so it reads again; a short read or
    // would-block ends the loop, and a closed connection (0) or any other error returns false.
    int n = platform::ReceiveSocket(me.socket, buffer, sizeof(buffer));
    if (n > 0) {
      s->in.insert(s->in.end(), buffer, buffer + n);
      if (n < static_cast<int>(sizeof(buffer))) break;
      continue;
    }
    if (n < 0 && platform::IsWouldBlockError(platform::LastSocketError())) break;
    return false;
  }
  return TakeFrames(shared, s, out);
}

void SendDue(shared_t* shared, sessionState_t* s, const PacedOptions& o, std::uint64_t now, threadResult_t* out) {
  const PacedSession& me = (*shared->sessions)[s->index];
  if (now >= s->nextEcho) {
    const std::uint32_t seq = ++s->echoSeq;
    Bytes values;
    EncodeClientValue(Tuple({Long(seq)}), &values);
    // The time is taken before sending, so the round trip includes the send.
    s->echoSent[seq % 64] = platform::MonotonicNs();
    if (!SendWhole(me.socket, ClientFrame({ClientMethodCallSub(kEchoMethod, values)}, CipherOf(me)))) {
      out->Error("echo not sent");
    }
    ++out->echoesSent;
    // The schedule advances from its own due time, not from now, so a session that fell behind
    // sends once per pass until it catches up.
    s->nextEcho += static_cast<std::uint64_t>(o.echoPeriodMs) * 1000000u;
  }
  if (now >= s->nextMove) {
    const std::uint32_t seq = ++s->moveSeq;
    moveRing_t& ring = shared->rings[s->index];
    // Time first, then sequence with release, matching the acquire in HandleFrame.
    ring.ns[seq % kRing].store(platform::MonotonicNs(), std::memory_order_relaxed);
    ring.seq[seq % kRing].store(seq, std::memory_order_release);
    // A step of one unit back and forth: the session never leaves its cell.
    ClientMovement m{me.x + static_cast<std::int32_t>(seq % 2) * 256, me.y, me.z,
                     static_cast<std::uint16_t>(seq & 0xFFFF), 0, static_cast<std::uint16_t>(seq >> 16), 0};
    if (!SendWhole(me.socket, ClientFrame({ClientMovementSub(m)}, CipherOf(me)))) out->Error("movement not sent");
    ++out->movesSent;
    ++out->movesBy[s->index];
    s->nextMove += static_cast<std::uint64_t>(o.movePeriodMs) * 1000000u;
  }
}

void Serve(shared_t* shared, std::vector<sessionState_t>* mine, const PacedOptions& o, std::uint64_t endNs,
           std::uint64_t drainEndNs, threadResult_t* out) {
  std::vector<platform::PollEntry> entries(mine->size());
  const std::vector<PacedSession>& sessions = *shared->sessions;
  constexpr std::uint64_t kQuietNs = 500000000u;  // after the sends: nothing for this long ends the drain
  // One wait a millisecond at most: a wait costs in proportion to the
  // sessions it watches, and the load client shares the machine with the
  // server. Arrivals are timed when read, so this adds up to 1 ms to them.
  constexpr std::uint64_t kWaitEveryNs = 1000000u;
  std::uint64_t lastArrival = platform::MonotonicNs();
  std::uint64_t lastWait = 0;
  for (;;) {
    std::uint64_t now = platform::MonotonicNs();
    // A wait less than 1 ms ago means a 1 ms sleep first, keeping waits to about one per
    // millisecond.
    if (now - lastWait < kWaitEveryNs) {
      platform::SleepMilliseconds(1);
      now = platform::MonotonicNs();
    }
    const bool sending = now < endNs;
    // After the sends it ends at the drain deadline, or once more than 0.5 s has passed since the
    // end and nothing has arrived for 0.5 s.
    if (!sending && (now >= drainEndNs || (now > endNs + kQuietNs && now - lastArrival > kQuietNs))) return;
    std::uint64_t next = sending ? endNs : drainEndNs;
    for (sessionState_t& s : *mine) {
      if (sending) SendDue(shared, &s, o, now, out);
      next = std::min({next, s.nextEcho, s.nextMove});
    }
    // Rebuilt every pass because WaitSockets writes the got field.
    for (std::size_t i = 0; i < mine->size(); ++i) entries[i] = {sessions[(*mine)[i].index].socket, platform::kPollRead, 0};
    const std::uint64_t after = platform::MonotonicNs();
    // Truncated to whole milliseconds: 1.9 ms left waits 1 ms; the wait is also capped at 100 ms,
    // and at 10 ms while draining.
    int waitMs = next > after ? static_cast<int>((next - after) / 1000000u) : 0;
    if (!sending) waitMs = std::min(waitMs, 10);
    lastWait = platform::MonotonicNs();
    if (platform::WaitSockets(entries.data(), static_cast<int>(entries.size()), std::min(waitMs, 100)) < 0) {
      out->Error("wait failed");
      return;
    }
    for (std::size_t i = 0; i < mine->size(); ++i) {
      if (entries[i].got == 0) continue;
      lastArrival = platform::MonotonicNs();
      if (!ReadSome(shared, &(*mine)[i], out)) {
        out->Error("connection of actor " + std::to_string(sessions[(*mine)[i].index].actorId) + " ended");
        return;
      }
    }
  }
}

// Reads and drops what the sessions were sent before the paced load (their
// entry into the world: introductions of everyone to everyone) until nothing
// has come for a while, so that the paced load starts on empty queues. False
// when a session ended.
bool Settle(shared_t* shared, std::vector<sessionState_t>* states, threadResult_t* out) {
  // Quiet for 300 ms ends the settling, and so does 30 s in all; frames are still passed to
  // HandleFrame, but into a result that is thrown away.
  constexpr std::uint64_t kQuietNs = 300000000u;
  constexpr std::uint64_t kLongestNs = 30000000000u;
  const std::vector<PacedSession>& sessions = *shared->sessions;
  std::vector<platform::PollEntry> entries(states->size());
  const std::uint64_t begin = platform::MonotonicNs();
  std::uint64_t lastArrival = begin;
  for (;;) {
    const std::uint64_t now = platform::MonotonicNs();
    if (now - lastArrival >= kQuietNs || now - begin >= kLongestNs) return true;
    for (std::size_t i = 0; i < states->size(); ++i) {
      entries[i] = {sessions[(*states)[i].index].socket, platform::kPollRead, 0};
    }
    if (platform::WaitSockets(entries.data(), static_cast<int>(entries.size()), 50) < 0) return false;
    for (std::size_t i = 0; i < states->size(); ++i) {
      if (entries[i].got == 0) continue;
      lastArrival = platform::MonotonicNs();
      if (!ReadSome(shared, &(*states)[i], out)) return false;
    }
  }
}

}  // namespace

// The 64-byte secret holds the actor id and its complement, little-endian, and zeros after them,
// so the cipher depends only on the actor id.
sessionCipher_t FloorSessionCipher(std::uint32_t actorId) {
  std::uint8_t secret[64] = {};
  StoreLE32(secret, actorId);
  StoreLE32(secret + 4, ~actorId);
  return DeriveSessionCipher(secret);
}

std::string DescribeMs(std::vector<double> v) {
  if (v.empty()) return "no samples";
  std::sort(v.begin(), v.end());
  // Nearest rank by rounding q*(n-1): with 5 samples p50 is index 2 and p99 index round(3.96) = 4.
  // The vector is taken by value, so sorting leaves the caller's copy alone.
  auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<std::size_t>(q * (v.size() - 1) + 0.5))]; };
  char text[128];
  std::snprintf(text, sizeof(text), "p50 %.3f ms, p99 %.3f ms, max %.3f ms (%zu samples)", at(0.5), at(0.99),
                v.back(), v.size());
  return text;
}

bool RunPaced(const std::vector<PacedSession>& sessions, const PacedOptions& o, PacedResult* result) {
  shared_t shared;
  shared.sessions = &sessions;
  shared.rings = std::make_unique<moveRing_t[]>(sessions.size());
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    shared.byActor[sessions[i].actorId] = i;
    // Non-blocking is needed by ReadSome and SendWhole, which treat would-block as "nothing more
    // now".
    platform::SetNonBlocking(sessions[i].socket, true);
    for (std::size_t k = 0; k < kRing; ++k) {
      // Zeroed rings never match: HandleFrame drops sequence 0 first and move sequences start at
      // 1.
      shared.rings[i].seq[k].store(0);
      shared.rings[i].ns[k].store(0);
    }
  }
  std::vector<sessionState_t> states(sessions.size());
  for (std::size_t i = 0; i < sessions.size(); ++i) states[i].index = i;
  {
    threadResult_t settling;
    if (!Settle(&shared, &states, &settling)) {
      result->errors = 1;
      result->firstError = "a session ended before the paced load";
      return false;
    }
  }
  // Called after settling and before the clock for the run starts.
  if (o.onStart) o.onStart();
  // At least one thread and never more threads than sessions.
  const int threadCount = std::max(1, std::min<int>(o.threads, static_cast<int>(sessions.size())));
  std::vector<std::vector<sessionState_t>> split(static_cast<std::size_t>(threadCount));
  const std::uint64_t start = platform::MonotonicNs();
  // Warm-up is kept between 0 and half the run: 10 s with 8000 ms asked gives 5000 ms.
  const std::uint64_t warmupMs = static_cast<std::uint64_t>(std::max(0, std::min(o.warmupMs, o.seconds * 500)));
  shared.timedFromNs = start + warmupMs * 1000000u;
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    sessionState_t& s = states[i];
    // Spread over the periods, so the sessions do not all send at once.
    s.nextEcho = start + (i * 7919u) % static_cast<std::uint64_t>(o.echoPeriodMs) * 1000000u;
    s.nextMove = start + (i * 104729u) % static_cast<std::uint64_t>(o.movePeriodMs) * 1000000u;
    // Sessions are dealt round-robin and moved into their thread's list, leaving `states`
    // moved-from.
    split[i % split.size()].push_back(std::move(s));
  }
  const std::uint64_t endNs = start + static_cast<std::uint64_t>(o.seconds) * 1000000000u;
  const std::uint64_t drainEndNs = endNs + static_cast<std::uint64_t>(o.drainMs) * 1000000u;
  std::vector<threadResult_t> outs(split.size());
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < split.size(); ++t) {
    outs[t].movesBy.assign(sessions.size(), 0);
    threads.emplace_back(Serve, &shared, &split[t], o, endNs, drainEndNs, &outs[t]);
  }
  for (std::thread& t : threads) t.join();

  std::unordered_map<int, std::uint64_t> groupSize;
  for (const PacedSession& s : sessions) ++groupSize[s.group];
  for (const threadResult_t& out : outs) {
    result->echoMs.insert(result->echoMs.end(), out.echoMs.begin(), out.echoMs.end());
    result->relayMs.insert(result->relayMs.end(), out.relayMs.begin(), out.relayMs.end());
    result->echoesSent += out.echoesSent;
    result->echoesAnswered += out.echoesAnswered;
    result->movesSent += out.movesSent;
    for (std::size_t i = 0; i < sessions.size(); ++i) {
      // Each move is expected to reach every other session of its group: 100 moves in a group of 4
      // expect 300 relays.
      result->relaysExpected += out.movesBy[i] * (groupSize[sessions[i].group] - 1);
    }
    if (out.errors > 0 && result->errors == 0) result->firstError = out.firstError;
    result->errors += out.errors;
  }
  // Includes deliveries during warm-up, unlike relayMs.
  result->relaysDelivered = shared.delivered.load();
  return result->errors == 0;
}

}  // namespace ms::tools
