// A burst of saves against another player's echoes, with the game server's
// threads in this process on a file database: one player with a full
// inventory types ".savedb" N times as fast as its socket takes them while
// another sends an echo every 20 ms. Reports the other player's echo round
// trip (median, p99, max, and how many took over 50 ms) during the burst.
//
// Usage: bench_save_burst [--saves N]   (default 5000)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "bench/world_fixture.h"

namespace {

using namespace bench;

Bytes ChatValues(const char* text) {
  Bytes values;
  ms::tools::EncodeClientValue(ms::tools::Tuple({ms::tools::Unicode(text)}), &values);
  return values;
}

double Ms(std::uint64_t ns) { return static_cast<double>(ns) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
  int saves = 5000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--saves") == 0) saves = std::atoi(argv[i + 1]);
  }
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "bench_save_burst";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::string file = (folder / "characters.sqlite").string();
  std::vector<double> rtt;
  {
    benchWorld_t server(BenchMaps(77), file.c_str());
    server.CreateCharacters(1000, 2, {1220});
    BenchClient saver, echoer;
    saver.Arrive(&server.world->lookup, 1000, 1220);
    echoer.Arrive(&server.world->lookup, 1001, 1220);
    saver.Enter();
    echoer.Enter();
    // A full inventory: every save writes 250 item rows.
    for (int i = 0; i < 250; ++i) saver.Send(136, ChatValues(".giveitem 8 1"));
    saver.Send(202, BenchClient::EchoValues(1));
    saver.AwaitEcho(1);

    std::atomic<bool> done{false};
    std::thread burst([&] {
      const Bytes savedb = ChatValues(".savedb");
      for (int i = 0; i < saves; ++i) saver.Send(136, savedb);
      saver.Send(202, BenchClient::EchoValues(2));
      saver.AwaitEcho(2);
      done = true;
    });
    std::int64_t marker = 100;
    while (!done.load()) {
      rtt.push_back(Ms(echoer.RoundTrip(marker++)));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    burst.join();
  }
  std::filesystem::remove_all(folder);
  std::sort(rtt.begin(), rtt.end());
  if (rtt.empty()) return 1;
  const auto late = std::count_if(rtt.begin(), rtt.end(), [](double ms) { return ms > 50.0; });
  std::printf("saves %d  echoes %zu  median %.2f ms  p99 %.2f ms  max %.2f ms  over 50 ms: %ld\n", saves, rtt.size(),
              rtt[rtt.size() / 2], rtt[std::min(rtt.size() - 1, rtt.size() * 99 / 100)], rtt.back(),
              static_cast<long>(late));
  return 0;
}
