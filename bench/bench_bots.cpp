// What 64 sparring partners cost the world, beside the same channel without
// them, in one run. The game server's threads run on 77 channels; on map
// 1220 a fighter stands at the origin, and eight summoners each call 8
// partners there (the bound is 8 a player), then step far away, so that the
// 64 fight the fighter alone. The fighter hits one of them with action 194
// every 300 ms, revives itself when it dies (".reviveme") and sends an echo
// every 100 ms, whose round trip is the paced player's answer time (it reads
// everything the bots' fight sends it before the echo).
//
// Windows of --seconds (default 10) alternate: no bots, 64 bots; three of
// each. Per window: the world thread's CPU as a share of one core, and the
// echo's p99. Printed: min / median / max of the three, the difference per
// bot, the ratio of the p99s, and memory per bot (resident growth over the
// 64, and the records' sizes beside a connected player's).
//
// Soak (--soak S): the 64 bots fight and revive for S seconds (600 for the
// ten-minute soak) in windows of S/10; the world thread's CPU a second and the
// resident size in the last fifth must be within 10 % of the first fifth
// (CPU: or within 0.5 % of a core, below which the measure is noise). Exit
// status 1 when not.
//
// Usage: bench_bots [--seconds S] [--soak S]   (Linux: the world thread's CPU
// and the resident size come from the system)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/world_fixture.h"
#include "game/world/bots.h"
#include "game/world/commands.h"
#include "game/world/player.h"

namespace {

using namespace bench;
using ms::tools::Value;

constexpr std::uint32_t kMap = 1220;
constexpr int kSummoners = 8;
constexpr int kRounds = 3;

std::uint64_t ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

ms::tools::Bytes Values(const Value& v) {
  ms::tools::Bytes bytes;
  ms::tools::EncodeClientValue(v, &bytes);
  return bytes;
}

void Say(BenchClient* c, const char* text) { c->Send(136, Values(ms::tools::Tuple({ms::tools::Unicode(text)}))); }

// The fighter's reading: until the echo of `marker`, noting the actors
// introduced and gone, and its own death.
struct fighter_t {
  BenchClient* client;
  std::set<std::int64_t> others;  // actor ids in view but the summoners'
  std::set<std::int64_t> summoners;
  bool dead = false;
  std::uint64_t frames = 0;  // read, movement included
  std::uint64_t deaths = 0;  // of its own

  void ReadUntilEcho(std::int64_t marker) {
    for (;;) {
      ms::tools::ServerFrame frame;
      if (!ms::tools::ReceiveServerFrame(client->socket(), &client->cipher(), kWaitMs, &frame)) Fail("no answer");
      ++frames;
      if (frame.kind != ms::tools::ServerFrameKind::kMethodCall) continue;
      Value v;
      const bool decoded = ms::tools::DecodeServerValue(frame.args.data(), frame.args.size(), &v);
      if (!decoded || v.items.empty()) continue;
      if (frame.objectId == 5 && frame.method == 49) {
        const std::int64_t id = v.items[0].integer;
        if (id != client->actorId() && summoners.count(id) == 0) others.insert(id);
      } else if (frame.objectId == 5 && frame.method == 56) {
        others.erase(v.items[0].integer);
      } else if (frame.objectId == static_cast<std::uint32_t>(client->actorId()) && frame.method == 206) {
        dead = true;
        ++deaths;
      } else if (frame.method == 202 && v == ms::tools::Tuple({ms::tools::Long(marker)})) {
        return;
      }
    }
  }
};

struct window_t {
  double worldCpuPercent = 0;
  double p99Ms = 0;
  std::uint64_t frames = 0;  // the fighter read
  std::uint64_t deaths = 0;  // the fighter's
  std::size_t inView = 0;    // actors the fighter saw at the end
};

window_t Fight(benchWorld_t* server, fighter_t* fighter, int seconds, std::int64_t* marker) {
  std::vector<std::uint64_t> samples;
  const std::uint64_t framesStart = fighter->frames, deathsStart = fighter->deaths;
  std::uint64_t cpuStart = 0, cpuEnd = 0;
  platform::ThreadCpuNs(server->world->thread, &cpuStart);
  const std::uint64_t wallStart = platform::MonotonicNs();
  auto next = std::chrono::steady_clock::now();
  std::size_t nextTarget = 0;
  for (int tick = 0; tick < seconds * 10; ++tick) {
    next += std::chrono::milliseconds(100);
    const std::int64_t m = ++*marker;
    const std::uint64_t start = platform::MonotonicNs();
    fighter->client->Send(202, BenchClient::EchoValues(m));
    fighter->ReadUntilEcho(m);
    samples.push_back(platform::MonotonicNs() - start);
    if (fighter->dead) {
      Say(fighter->client, ".reviveme");
      fighter->dead = false;
    }
    if (tick % 3 == 0 && !fighter->others.empty()) {
      auto it = fighter->others.begin();
      std::advance(it, static_cast<long>(nextTarget++ % fighter->others.size()));
      fighter->client->Send(343, Values(ms::tools::Tuple({ms::tools::Int(194), ms::tools::Int(0), ms::tools::Long(*it)})));
    }
    std::this_thread::sleep_until(next);
  }
  platform::ThreadCpuNs(server->world->thread, &cpuEnd);
  const double wall = static_cast<double>(platform::MonotonicNs() - wallStart);
  std::sort(samples.begin(), samples.end());
  window_t w;
  w.worldCpuPercent = 100.0 * static_cast<double>(cpuEnd - cpuStart) / wall;
  w.frames = fighter->frames - framesStart;
  w.deaths = fighter->deaths - deathsStart;
  w.inView = fighter->others.size();
  w.p99Ms = static_cast<double>(samples[static_cast<std::size_t>(0.99 * static_cast<double>(samples.size() - 1))]) / 1e6;
  return w;
}

// Console lines run on the world thread at its next sweep; the summoner's
// echo after them comes back once they ran.
void Console(benchWorld_t* server, const std::string& line) {
  if (!PostConsoleLine(server->world.get(), line)) Fail("console");
}

void Summon(benchWorld_t* server, std::vector<std::unique_ptr<BenchClient>>& summoners, std::int64_t* marker) {
  for (int i = 0; i < kSummoners; ++i) {
    BenchClient* s = summoners[static_cast<std::size_t>(i)].get();
    Say(s, ".teleport 1 0 0 0");
    s->RoundTrip(++*marker);
    Console(server, "spar Bench" + std::to_string(i + 2) + " 8");
    s->RoundTrip(++*marker);
    Say(s, ".teleport 1 3000 0 3000");
    s->RoundTrip(++*marker);
  }
}

void Dismiss(benchWorld_t* server, std::vector<std::unique_ptr<BenchClient>>& summoners, std::int64_t* marker) {
  for (int i = 0; i < kSummoners; ++i) {
    Console(server, "dismiss Bench" + std::to_string(i + 2));
    summoners[static_cast<std::size_t>(i)]->RoundTrip(++*marker);
  }
}

struct spread_t {
  double min, median, max;
};
spread_t Spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2], v.back()};
}
void Print(const char* what, const spread_t& s, const char* unit) {
  std::printf("%-44s min %8.3f  median %8.3f  max %8.3f %s\n", what, s.min, s.median, s.max, unit);
}

int Soak(benchWorld_t* server, fighter_t* fighter, std::vector<std::unique_ptr<BenchClient>>& summoners, int seconds,
         std::int64_t* marker) {
  constexpr int kWindows = 10;
  const int each = std::max(1, seconds / kWindows);
  Summon(server, summoners, marker);
  fighter->client->Send(202, BenchClient::EchoValues(++*marker));
  fighter->ReadUntilEcho(*marker);
  std::vector<double> cpu, resident;
  for (int w = 0; w < kWindows; ++w) {
    const window_t window = Fight(server, fighter, each, marker);
    cpu.push_back(window.worldCpuPercent);
    resident.push_back(static_cast<double>(ResidentKiB()));
    std::printf("window %2d: world %.2f %% of a core, resident %.0f KiB, echo p99 %.3f ms\n", w + 1,
                window.worldCpuPercent, resident.back(), window.p99Ms);
    std::fflush(stdout);
  }
  auto mean = [](const std::vector<double>& v, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += v[i];
    return sum / static_cast<double>(to - from);
  };
  const double cpuFirst = mean(cpu, 0, 2), cpuLast = mean(cpu, kWindows - 2, kWindows);
  const double memFirst = mean(resident, 0, 2), memLast = mean(resident, kWindows - 2, kWindows);
  const bool cpuHeld = cpuLast <= cpuFirst * 1.10 || cpuLast - cpuFirst <= 0.5;
  const bool memHeld = memLast <= memFirst * 1.10;
  std::printf("first fifth: %.2f %% of a core, %.0f KiB; last fifth: %.2f %% of a core, %.0f KiB: %s\n", cpuFirst,
              memFirst, cpuLast, memLast, cpuHeld && memHeld ? "held" : "GREW");
  Dismiss(server, summoners, marker);
  return cpuHeld && memHeld ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10;
  int soak = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--soak") == 0) soak = std::max(10, std::atoi(argv[i + 1]));
  }
  benchWorld_t server(BenchMaps(77));
  server.CreateCharacters(1, 1 + kSummoners, {kMap});
  auto fighterClient = std::make_unique<BenchClient>();
  fighterClient->Arrive(&server.world->lookup, 1, kMap);
  fighterClient->Enter();
  std::vector<std::unique_ptr<BenchClient>> summoners;
  fighter_t fighter{fighterClient.get(), {}, {}, false};
  for (int i = 0; i < kSummoners; ++i) {
    summoners.push_back(std::make_unique<BenchClient>());
    summoners.back()->Arrive(&server.world->lookup, static_cast<std::uint64_t>(i + 2), kMap);
    summoners.back()->Enter();
    fighter.summoners.insert(summoners.back()->actorId());
  }
  std::int64_t marker = 1000;
  if (soak > 0) return Soak(&server, &fighter, summoners, soak, &marker);
  std::vector<double> cpuNone, cpuBots, cpuPerBot, p99None, p99Bots, p99Ratio;
  std::uint64_t residentBefore = 0, residentAfter = 0;
  for (int round = 0; round < kRounds; ++round) {
    fighter.client->Send(202, BenchClient::EchoValues(++marker));
    fighter.ReadUntilEcho(marker);
    const window_t none = Fight(&server, &fighter, seconds, &marker);
    if (round == 0) residentBefore = ResidentKiB();
    Summon(&server, summoners, &marker);
    if (round == 0) residentAfter = ResidentKiB();
    fighter.client->Send(202, BenchClient::EchoValues(++marker));
    fighter.ReadUntilEcho(marker);
    const window_t bots = Fight(&server, &fighter, seconds, &marker);
    Dismiss(&server, summoners, &marker);
    std::printf("round %d: no bots %.2f %% of a core, p99 %.3f ms, %llu frames to the fighter; 64 bots %.2f %% of a "
                "core, p99 %.3f ms, %llu frames to the fighter (%zu in view, it died %llu times)\n",
                round + 1, none.worldCpuPercent, none.p99Ms, static_cast<unsigned long long>(none.frames),
                bots.worldCpuPercent, bots.p99Ms, static_cast<unsigned long long>(bots.frames), bots.inView,
                static_cast<unsigned long long>(bots.deaths));
    std::fflush(stdout);
    cpuNone.push_back(none.worldCpuPercent);
    cpuBots.push_back(bots.worldCpuPercent);
    cpuPerBot.push_back((bots.worldCpuPercent - none.worldCpuPercent) / 64.0);
    p99None.push_back(none.p99Ms);
    p99Bots.push_back(bots.p99Ms);
    p99Ratio.push_back(bots.p99Ms / none.p99Ms);
  }
  std::printf("\nWorld thread, %d s windows, %d rounds (min / median / max):\n", seconds, kRounds);
  Print("CPU without bots (% of one core)", Spread(cpuNone), "%");
  Print("CPU with 64 bots (% of one core)", Spread(cpuBots), "%");
  Print("CPU per bot (% of one core)", Spread(cpuPerBot), "%");
  Print("echo p99 without bots", Spread(p99None), "ms");
  Print("echo p99 with 64 bots", Spread(p99Bots), "ms");
  Print("echo p99 ratio (bots / none)", Spread(p99Ratio), "");
  const std::size_t records = sizeof(mapChannelClient_t) + sizeof(playerState_t) + sizeof(actor_t);
  std::printf("\nMemory: resident growth over 64 bots %.1f KiB a bot (the process, clients included)\n",
              static_cast<double>(residentAfter - residentBefore) / 64.0);
  std::printf("Records: a bot %zu bytes (client, player, actor, bot state); a connected player %zu bytes "
              "(client, player, actor, connection) plus its output buffers\n",
              records + sizeof(botState_t), records + sizeof(gameClient_t));
}
