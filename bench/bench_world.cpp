// The world's answer time and idle cost, with the game server's threads up
// (database worker, world, character selection, listener) and 77 map
// channels, clients brought into the world as character selection hands them
// over.
//
//  - Echo: the round trip of method 202 (echo) from a client's send to the
//    answer decoded at the client, one call in flight. "1 map": one client;
//    "10 maps": one client on each of 10 maps, asked in turn. p50 and p99 of
//    --rounds round trips (default 5000) after a warm-up.
//  - Idle: the process's CPU time (every thread) over --idle-seconds
//    (default 10) with no client in the world, then with 10 idle clients, one
//    on each of 10 maps, as a share of one core.
//
// Usage: bench_world [--rounds N] [--idle-seconds S]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "bench/world_fixture.h"

namespace {

using namespace bench;

constexpr int kChannels = 77;
constexpr int kMaps = 10;

struct percentiles_t {
  double p50Ms, p99Ms;
};

percentiles_t Percentiles(std::vector<std::uint64_t> samples) {
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) {
    std::size_t i = static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1));
    return static_cast<double>(samples[i]) / 1e6;
  };
  return {at(0.50), at(0.99)};
}

percentiles_t EchoRounds(const std::vector<BenchClient*>& clients, int rounds) {
  std::int64_t marker = 1;
  for (int i = 0; i < 200; ++i) clients[static_cast<std::size_t>(i) % clients.size()]->RoundTrip(marker++);
  std::vector<std::uint64_t> samples;
  samples.reserve(static_cast<std::size_t>(rounds));
  for (int i = 0; i < rounds; ++i) {
    samples.push_back(clients[static_cast<std::size_t>(i) % clients.size()]->RoundTrip(marker++));
  }
  return Percentiles(samples);
}

// Share of one core used by the whole process over `seconds`.
double IdleCpu(int seconds) {
  std::clock_t cpuStart = std::clock();
  std::uint64_t wallStart = platform::MonotonicNs();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  double cpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
  double wall = static_cast<double>(platform::MonotonicNs() - wallStart) / 1e9;
  return 100.0 * cpu / wall;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5000;
  int idleSeconds = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--idle-seconds") == 0) idleSeconds = std::max(1, std::atoi(argv[i + 1]));
  }

  // The maps of the static table, then made-up ones up to 77 channels.
  const std::vector<std::uint32_t> maps = BenchMaps(kChannels);
  benchWorld_t server(maps);
  // One character per map, on the last ten channels (the world serves them
  // after all the others in each sweep).
  std::vector<std::uint32_t> benchMaps(maps.end() - kMaps, maps.end());
  server.CreateCharacters(1000, kMaps, benchMaps);

  std::printf("world: %d channels, echo round trips: %d, idle window: %d s\n", kChannels, rounds, idleSeconds);
  std::printf("idle CPU, no client:          %.3f %% of a core\n", IdleCpu(idleSeconds));

  std::vector<std::unique_ptr<BenchClient>> clients;
  for (int i = 0; i < kMaps; ++i) {
    clients.push_back(std::make_unique<BenchClient>());
    clients.back()->Arrive(&server.world->lookup, 1000u + static_cast<std::uint64_t>(i), benchMaps[i]);
    clients.back()->Enter();
  }
  percentiles_t one = EchoRounds({clients[0].get()}, rounds);
  std::printf("echo, 1 client on 1 map:      p50 %.3f ms  p99 %.3f ms\n", one.p50Ms, one.p99Ms);
  std::vector<BenchClient*> all;
  for (auto& c : clients) all.push_back(c.get());
  percentiles_t ten = EchoRounds(all, rounds);
  std::printf("echo, 10 clients on 10 maps:  p50 %.3f ms  p99 %.3f ms\n", ten.p50Ms, ten.p99Ms);
  std::printf("idle CPU, 10 idle clients:    %.3f %% of a core\n", IdleCpu(idleSeconds));

  return 0;
}
