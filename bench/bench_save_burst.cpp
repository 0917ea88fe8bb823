// A burst of saves against another player's echoes, with the game server's
// threads in this process on a file database: one player with a full
// inventory types ".savedb" N times, one every P microseconds (0: as fast as
// its socket takes them), while another sends an echo every 20 ms. Reports
// the other player's echo round trip (median, p99, max, and how many took
// over 50 ms) during the burst.
//
// Usage: bench_save_burst [--saves N] [--pace-us P]   (default 5000, 1000)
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
  int paceUs = 1000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--saves") == 0) saves = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--pace-us") == 0) paceUs = std::atoi(argv[i + 1]);
  }
  int sent = 0;
  double seconds = 0;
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
      const std::uint64_t start = platform::MonotonicNs();
      for (; sent < saves; ++sent) {
        // Paced by the clock, so that a send that waited does not slow the rest.
        const std::uint64_t due = start + static_cast<std::uint64_t>(sent) * static_cast<std::uint64_t>(paceUs) * 1000u;
        while (paceUs > 0 && platform::MonotonicNs() < due) std::this_thread::sleep_for(std::chrono::microseconds(100));
        saver.Send(136, savedb);
      }
      seconds = static_cast<double>(platform::MonotonicNs() - start) / 1e9;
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
  std::printf("saves %d in %.1f s  echoes %zu  median %.2f ms  p99 %.2f ms  max %.2f ms  over 50 ms: %ld\n", sent, seconds,
              rtt.size(), rtt[rtt.size() / 2], rtt[std::min(rtt.size() - 1, rtt.size() * 99 / 100)], rtt.back(),
              static_cast<long>(late));
  return 0;
}
