// Paced players with the game server's threads in this process: N clients
// spread over K maps (made-up map ids), each sending an echo every 100 ms and
// a movement every second (tools/paced_load.h), as in the headless client's
// paced mode, which can reach only the one map the shipped tables offer.
// Reports the echo round trip, the delay of every movement relayed to every
// other player of its map, and the CPU time of the whole process (server and
// clients) over the run.
//
// Usage: bench_paced [--seconds S] [--maps K] [--threads T] N...   (default 10 s, 10 maps, 2 threads,
//        N 100 200 500 1000)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "bench/world_fixture.h"
#include "tools/paced_load.h"

namespace {

using namespace bench;

constexpr std::size_t kChannels = 77;

void RunOnce(int clients, int mapCount, int seconds, int threads) {
  const std::vector<std::uint32_t> maps = BenchMaps(kChannels);
  const std::vector<std::uint32_t> used(maps.end() - mapCount, maps.end());
  benchWorld_t server(maps);
  server.CreateCharacters(1000, clients, used);
  std::vector<std::unique_ptr<BenchClient>> bench;
  std::vector<ms::tools::PacedSession> sessions;
  for (int i = 0; i < clients; ++i) {
    bench.push_back(std::make_unique<BenchClient>());
    const std::uint32_t map = used[static_cast<std::size_t>(i) % used.size()];
    bench.back()->Arrive(&server.world->lookup, 1000u + static_cast<std::uint64_t>(i), map);
    bench.back()->Enter();
    ms::tools::PacedSession s;
    s.socket = bench.back()->socket();
    s.cipher = bench.back()->cipher();
    s.actorId = bench.back()->actorId();
    s.group = static_cast<int>(map);
    sessions.push_back(s);
  }
  ms::tools::PacedOptions options;
  options.seconds = seconds;
  options.threads = threads;
  ms::tools::PacedResult result;
  std::clock_t cpuStart = std::clock();
  std::uint64_t wallStart = platform::MonotonicNs();
  options.onStart = [&] {
    cpuStart = std::clock();
    wallStart = platform::MonotonicNs();
  };
  const bool ok = ms::tools::RunPaced(sessions, options, &result);
  const double cpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
  const double wall = static_cast<double>(platform::MonotonicNs() - wallStart) / 1e9;
  std::printf("== %d players on %d map(s)%s\n", clients, mapCount, ok ? "" : " (errors)");
  std::printf("echo:  %s, %llu of %llu answered\n", ms::tools::DescribeMs(result.echoMs).c_str(),
              static_cast<unsigned long long>(result.echoesAnswered),
              static_cast<unsigned long long>(result.echoesSent));
  std::printf("relay: %s, %llu of %llu delivered\n", ms::tools::DescribeMs(result.relayMs).c_str(),
              static_cast<unsigned long long>(result.relaysDelivered),
              static_cast<unsigned long long>(result.relaysExpected));
  std::printf("process CPU (server and clients): %.0f %% of a core\n", 100.0 * cpu / wall);
  if (!ok) std::printf("first error: %s\n", result.firstError.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10, mapCount = 10, threads = 2;
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--maps") == 0 && i + 1 < argc) {
      mapCount = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      threads = std::atoi(argv[++i]);
    } else {
      counts.push_back(std::atoi(argv[i]));
    }
  }
  if (counts.empty()) counts = {100, 200, 500, 1000};
  mapCount = mapCount < 1 ? 1 : (mapCount > 70 ? 70 : mapCount);
  for (int n : counts) RunOnce(n, mapCount, seconds, threads);
  return 0;
}
