// The yardstick of bench/idle.sh: a program that does nothing but wake two
// threads every 100 milliseconds, which is about the least a program with
// timed work can cost. Runs for the seconds given, then exits.
#include <chrono>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  auto tick = [end] {
    while (std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  };
  std::thread a(tick), b(tick);
  a.join();
  b.join();
  return 0;
}
