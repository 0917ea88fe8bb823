/*
 * Runs load mode, which fills the world with sessions on the game port and times their round
 * trips. RunLoad either hands off to the floor benchmark, or enters sessions in two stages: first
 * one per character slot, one at a time, then the rest in parallel through EnterAll. After that it
 * takes one of two paths: the paced path in RunPacedLoad and RunPacedSessions, or free-running
 * threads that echo and move for o.seconds while sessions 0 and 1 time movement relayed between
 * them. Samples gathers timings and errors from every thread under its mutex, and only the first
 * error's text reaches the report.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include "common/mutex.h"
#include <set>
#include <thread>
#include <vector>

#include "common/byte_order.h"
#include "tools/blocking_connection.h"
#include "tools/headless/load.h"
#include "tools/headless/server_usage.h"
#include "tools/headless/world_client.h"
#include "tools/paced_load.h"

namespace ms::headless {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kTimeoutMs = 10000;

// Shared by the load threads; later errors are only counted, so the report names the first one.
struct Samples {
  ms::Mutex mutex;
  std::vector<double> echoMs MS_GUARDED_BY(mutex);
  std::vector<double> movementMs MS_GUARDED_BY(mutex);
  int errors MS_GUARDED_BY(mutex) = 0;
  std::string firstError MS_GUARDED_BY(mutex);
  std::set<std::int32_t> maps;  // main thread only

  void Error(const std::string& e) {
    ms::MutexLock guard(&mutex);
    // The post-increment makes only the very first call store its message.
    if (errors++ == 0) firstError = e;
  }
  std::string FirstError() {
    ms::MutexLock guard(&mutex);
    return firstError;
  }
};

// Fractional milliseconds, e.g. 1500 microseconds gives 1.5.
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }


// Connects, lists, and enters the world with the character of `slot`.
bool Enter(WorldClient* c, const Options& o, int slot, bool createIfEmpty) {
  tools::CharacterList list;
  if (!c->Connect(0x7F000001, o.gamePort, kTimeoutMs) || !c->HelloAndList(&list, kTimeoutMs)) return false;
  // The name is "Loader" plus a letter counted from 'a' by slot, so slot 1 gives "Loaderb" and
  // slot 2 "Loaderc".
  if (createIfEmpty && SlotIsEmpty(list, slot) &&
      !c->Create(slot, "Loader" + std::string(1, static_cast<char>('a' + slot)), kTimeoutMs)) {
    return false;
  }
  return c->SelectAndEnter(slot, kTimeoutMs);
}

// Sessions enter a few at a time: the listener keeps 16 key exchanges
// pending at most, and selection 512 connections.
constexpr int kSetupWorkers = 8;

// Indices start at `slots` because RunLoad has already entered the first `slots` sessions itself;
// session i uses slot 1 + i % slots, so with 3 slots session 5 takes slot 3. After any failure,
// workers stop claiming indices, and all are joined before the result.
bool EnterAll(const Options& o, std::vector<std::unique_ptr<WorldClient>>* clients, int slots, Samples* samples) {
  std::atomic<int> next{slots};
  std::atomic<int> failed{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kSetupWorkers; ++w) {
    workers.emplace_back([&] {
      // The atomic `next++` hands each index to exactly one worker.
      for (int i = next++; i < o.clients && failed == 0; i = next++) {
        WorldClient* c = (*clients)[static_cast<std::size_t>(i)].get();
        if (!Enter(c, o, 1 + i % slots, false)) {
          samples->Error(c->error());
          ++failed;
        }
      }
    });
  }
  for (auto& t : workers) t.join();
  return failed == 0;
}

// Paced sessions of one map stand in kSpots groups this far apart (units),
// out of each other's view: a stand-in for as many maps, which the shipped
// tables do not offer. Group g stands g spots east of the start.
constexpr std::int32_t kSpotApart = 400;

// `start` is reset in onStart, so wall time covers only the measured window. CPU share is the
// CPU-second delta over wall time, e.g. 0.5 s over 5 s gives 10 %. The per-message figure divides
// that delta by echoes answered plus relays delivered. The usage line needs both readings to
// succeed, and all step lines print before any failure.
bool RunPacedSessions(const Options& o, Reporter* r, const std::vector<tools::PacedSession>& sessions) {
  tools::PacedOptions options;
  options.seconds = o.seconds;
  options.threads = o.threads;
  ServerUsage before, after;
  bool usage = false;
  auto start = Clock::now();
  // The server's work for the window alone, not for the entry before it.
  options.onStart = [&] {
    usage = ReadServerUsage(&before);
    start = Clock::now();
  };
  tools::PacedResult result;
  bool ok = tools::RunPaced(sessions, options, &result);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  r->Step("load paced echo 202", tools::DescribeMs(result.echoMs) + ", " + std::to_string(result.echoesAnswered) +
                                     " of " + std::to_string(result.echoesSent) + " answered");
  r->Step("load paced movement relay", tools::DescribeMs(result.relayMs) + ", " +
                                           std::to_string(result.relaysDelivered) + " of " +
                                           std::to_string(result.relaysExpected) + " delivered");
  if (usage && ReadServerUsage(&after)) {
    char text[160];
    const double messages = static_cast<double>(result.echoesAnswered + result.relaysDelivered);
    std::snprintf(text, sizeof(text), "CPU %.1f %% of a core, resident memory %.1f MiB, %.2f us CPU per message",
                  100.0 * (after.cpuSeconds - before.cpuSeconds) / wall,
                  static_cast<double>(after.residentKiB) / 1024.0,
                  messages > 0 ? 1e6 * (after.cpuSeconds - before.cpuSeconds) / messages : 0.0);
    r->Step("load server", text);
  }
  if (!ok) return r->Fail("load", std::to_string(result.errors) + " errors, first: " + result.firstError);
  return true;
}

bool RunPacedLoad(const Options& o, Reporter* r, std::vector<std::unique_ptr<WorldClient>>* clients) {
  std::vector<tools::PacedSession> sessions;
  for (std::size_t i = 0; i < clients->size(); ++i) {
    WorldClient* c = (*clients)[i].get();
    // Session i stands at spot i % maps, moved east by spot * 400 * 256 position units; with 3
    // maps, session 4 gets spot 1 and x = startX + 102400. The group mapId * 64 + spot keeps equal
    // spots on different maps apart while spots stay below 64.
    const int spot = static_cast<int>(i % static_cast<std::size_t>(o.maps));
    tools::PacedSession s;
    s.socket = c->session().connection().handle();
    s.cipher = c->session().cipher();
    s.actorId = c->actorId();
    s.x = c->startX() + spot * kSpotApart * 256;
    s.y = c->startY();
    s.z = c->startZ();
    s.group = c->mapId() * 64 + spot;
    // Spot-0 sessions stay where they entered; any other session is moved first, and a failed move
    // ends setup.
    if (spot > 0 && !c->Move(s.x, s.y, s.z)) return r->Fail("load setup", c->error());
    sessions.push_back(s);
  }
  if (o.maps > 1) {
    // The world moves players between grid cells once a second; the
    // introductions at the new spots are over before the measurement.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    r->Step("load setup", "sessions in " + std::to_string(o.maps) + " groups " + std::to_string(kSpotApart) +
                              " units apart");
  }
  return RunPacedSessions(o, r, sessions);
}

// The floor benchmark's program: connections each naming its group and actor
// id (u32 little-endian each, in the clear) before its first frame.
bool RunFloorLoad(const Options& o, Reporter* r) {
  // The vector owns the sockets and outlives RunPacedSessions, whose sessions hold only handles.
  std::vector<tools::BlockingConnection> connections(static_cast<std::size_t>(o.clients));
  std::vector<tools::PacedSession> sessions;
  for (int i = 0; i < o.clients; ++i) {
    tools::BlockingConnection& c = connections[static_cast<std::size_t>(i)];
    tools::PacedSession s;
    s.plain = o.plain;
    // Actor ids count up from 0x1000, and the cipher is derived from the actor id unless the
    // session is plain.
    s.actorId = 0x1000 + i;
    if (!s.plain) s.cipher = tools::FloorSessionCipher(static_cast<std::uint32_t>(s.actorId));
    s.group = i % o.maps;
    // Eight bytes: the group in the first four, the actor id in the last four.
    std::uint8_t join[8];
    StoreLE32(join, static_cast<std::uint32_t>(s.group));
    StoreLE32(join + 4, static_cast<std::uint32_t>(s.actorId));
    if (!c.ConnectLoopback(o.gamePort) || !c.SendAll(join, sizeof(join))) {
      return r->Fail("load setup", "floor connection " + std::to_string(i) + " failed");
    }
    s.socket = c.handle();
    sessions.push_back(s);
  }
  r->Step("load setup", std::to_string(o.clients) + " floor sessions in " + std::to_string(o.maps) + " group(s)");
  return RunPacedSessions(o, r, sessions);
}
}  // namespace

// Floor mode skips world entry entirely; otherwise every session must enter before any measurement
// starts.
bool RunLoad(const Options& o, Reporter* r) {
  if (o.floor) return RunFloorLoad(o, r);
  Samples samples;
  // Slots are clamped to 1..16: maps 0 gives 1, and maps 20 gives 16.
  const int slots = std::max(1, std::min(o.maps, 16));
  // One session per slot creates its character first, so the others find it.
  std::vector<std::unique_ptr<WorldClient>> clients;
  for (int i = 0; i < o.clients; ++i) clients.push_back(std::make_unique<WorldClient>());
  // Run serially so each slot's character exists before EnterAll reuses it without creating.
  for (int s = 1; s <= slots && s <= o.clients; ++s) {
    if (!Enter(clients[static_cast<std::size_t>(s - 1)].get(), o, s, true)) {
      return r->Fail("load setup", clients[static_cast<std::size_t>(s - 1)]->error());
    }
  }
  if (!EnterAll(o, &clients, slots, &samples)) return r->Fail("load setup", samples.FirstError());
  for (auto& c : clients) samples.maps.insert(c->mapId());
  r->Step("load setup", std::to_string(o.clients) + " sessions in the world on " +
                            std::to_string(samples.maps.size()) + " map(s)");
  if (o.paced) return RunPacedLoad(o, r, &clients);

  auto end = Clock::now() + std::chrono::seconds(o.seconds);
  std::vector<std::thread> threads;
  // Sessions 0 and 1 measure movement relayed from one to the other (they
  // stand on the same spot, so each observes the other); every other session
  // echoes.
  const bool relay = o.clients >= 2 && clients[0]->mapId() == clients[1]->mapId();
  // When relay is measured, sessions 0 and 1 are left out of the echo threads.
  for (int i = relay ? 2 : 0; i < o.clients; ++i) {
    threads.emplace_back([&, i] {
      WorldClient* c = clients[static_cast<std::size_t>(i)].get();
      std::vector<double> mine;
      // Each thread stops at the deadline or after 999999 echoes; on an echo error it records the
      // error and returns without merging its timings.
      for (std::int64_t n = 1; n < 1000000 && Clock::now() < end; ++n) {
        auto t0 = Clock::now();
        if (!c->Echo(n, kTimeoutMs)) {
          samples.Error(c->error());
          return;
        }
        mine.push_back(Ms(Clock::now() - t0));
        // Every tenth echo also moves the session along x by n % 512, e.g. n = 520 places it at
        // startX + 8.
        if (n % 10 == 0) c->Move(c->startX() + static_cast<std::int32_t>(n % 512), c->startY(), c->startZ());
      }
      ms::MutexLock guard(&samples.mutex);
      samples.echoMs.insert(samples.echoMs.end(), mine.begin(), mine.end());
    });
  }
  if (relay) {
    threads.emplace_back([&] {
      WorldClient* mover = clients[0].get();
      WorldClient* observer = clients[1].get();
      std::vector<double> mine;
      // The mover alternates between startX and startX + 256, and each sample times how long the
      // observer takes to see that movement.
      for (int n = 1; n < 1000000 && Clock::now() < end; ++n) {
        auto t0 = Clock::now();
        if (!mover->Move(mover->startX() + (n % 2) * 256, mover->startY(), mover->startZ()) ||
            !observer->WaitForMovementOf(static_cast<std::uint32_t>(mover->actorId()), kTimeoutMs)) {
          samples.Error(observer->error());
          return;
        }
        mine.push_back(Ms(Clock::now() - t0));
        mover->Drain();
      }
      ms::MutexLock guard(&samples.mutex);
      // Only one relay thread exists, so its samples replace the vector rather than extend it.
      samples.movementMs = mine;
    });
  }
  for (auto& t : threads) t.join();

  // All threads are joined here; the lock only satisfies the guarded-field rule.
  ms::MutexLock guard(&samples.mutex);
  r->Step("load echo 202", tools::DescribeMs(samples.echoMs));
  r->Step("load movement relay", relay ? tools::DescribeMs(samples.movementMs) : "not measured (one session)");
  if (samples.errors > 0) return r->Fail("load", std::to_string(samples.errors) + " errors, first: " + samples.firstError);
  return true;
}

}  // namespace ms::headless
