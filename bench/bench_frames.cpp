// The server's frame path: building and enciphering one method call, and one
// call sent to 100 clients over socket pairs. A counting operator new shows
// that the path allocates nothing: "allocs/frame" must read 0 (and reads 1
// for the control, which allocates once per iteration).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "game/net/frame_builder.h"
#include "game/net/frame_receiver.h"
#include "game/net/frame_sender.h"
#include "game/net/frame_walk.h"
#include "platform/socket.h"

namespace {

// Counted only on a thread that asks for it, so the drain thread's own
// allocations do not show.
thread_local bool tCounting = false;
std::atomic<std::uint64_t> gAllocations{0};

void* Allocate(std::size_t n) {
  if (tCounting) gAllocations.fetch_add(1, std::memory_order_relaxed);
  void* p = std::malloc(n ? n : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

sessionCipher_t Cipher(std::uint8_t seed) {
  std::uint8_t secret[64];
  for (int i = 0; i < 64; ++i) secret[i] = static_cast<std::uint8_t>(seed + i * 13);
  return DeriveSessionCipher(secret);
}

std::vector<std::uint8_t> ArgumentBlock() {
  std::vector<std::uint8_t> args(100);
  for (std::size_t i = 0; i < args.size(); ++i) args[i] = static_cast<std::uint8_t>(i * 7);
  return args;
}

struct allocationScope_t {
  explicit allocationScope_t(benchmark::State* s) : state(s), before(gAllocations.load()) { tCounting = true; }
  ~allocationScope_t() {
    tCounting = false;
    double frames = static_cast<double>(state->iterations()) * perIteration;
    state->counters["allocs/frame"] = static_cast<double>(gAllocations.load() - before) / (frames > 0 ? frames : 1);
  }
  benchmark::State* state;
  std::uint64_t before;
  double perIteration = 1;
};

void BM_BuildAndEncipherMethodCall(benchmark::State& state) {
  const sessionCipher_t cipher = Cipher(1);
  const std::vector<std::uint8_t> args = ArgumentBlock();
  auto frame = std::make_unique<frameBuffer_t>();
  {
    allocationScope_t scope(&state);
    for (auto _ : state) {
      BuildMethodCallFrame(frame.get(), 5, 77, args.data(), 100);
      EncipherPayload(&cipher, frame->bytes + 4, frame->length - 4);
      benchmark::DoNotOptimize(frame->bytes[frame->length - 1]);
    }
  }
  state.counters["frame bytes"] = frame->length;
  state.counters["ns/frame"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BuildAndEncipherMethodCall);

// Shows that the counter counts: one allocation per iteration.
void BM_AllocationCounterControl(benchmark::State& state) {
  allocationScope_t scope(&state);
  for (auto _ : state) {
    auto block = std::make_unique<std::uint8_t[]>(100);
    benchmark::DoNotOptimize(block.get());
  }
}
BENCHMARK(BM_AllocationCounterControl);

// `count` clients on socket pairs; a thread reads the far ends so that sends
// never wait for room.
struct recipients_t {
  explicit recipients_t(int count) {
    for (int i = 0; i < count; ++i) {
      platform::SocketHandle pair[2];
      if (!platform::MakeSocketPair(pair)) std::abort();
      auto client = std::make_unique<gameClient_t>();
      client->socket = pair[0];
      client->cipher = Cipher(static_cast<std::uint8_t>(i));
      PrepareGameSocket(client->socket);
      platform::SetSendBufferSize(client->socket, 1 << 20);
      platform::SetReceiveBufferSize(pair[1], 1 << 20);
      list.push_back(client.get());
      owned.push_back(std::move(client));
      peers.push_back(pair[1]);
    }
    drain = std::thread([this] {
      std::vector<std::uint8_t> ready(peers.size());
      std::vector<std::uint8_t> buffer(1 << 16);
      while (!stop.load()) {
        if (platform::WaitReadable(peers.data(), static_cast<int>(peers.size()), ready.data(), 20) <= 0) continue;
        for (std::size_t i = 0; i < peers.size(); ++i) {
          if (ready[i]) platform::ReceiveSocket(peers[i], buffer.data(), static_cast<int>(buffer.size()));
        }
      }
    });
  }
  ~recipients_t() {
    stop.store(true);
    drain.join();
    for (auto& c : owned) platform::CloseSocket(c->socket);
    for (platform::SocketHandle p : peers) platform::CloseSocket(p);
  }
  std::vector<std::unique_ptr<gameClient_t>> owned;
  std::vector<gameClient_t*> list;
  std::vector<platform::SocketHandle> peers;
  std::atomic<bool> stop{false};
  std::thread drain;
};

// Each iteration queues one frame to every recipient; every `batch`
// iterations the owner's pass writes each recipient's queue with one send.
// Args: recipients, frames per write.
void BM_SendMethodCallToEach(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const int batch = static_cast<int>(state.range(1));
  recipients_t recipients(count);
  const std::vector<std::uint8_t> args = ArgumentBlock();
  int queued = 0;
  for (auto _ : state) {
    SendMethodCallToEach(recipients.list.data(), recipients.list.size(), 5, 77, args.data(), 100);
    if (++queued % batch != 0) continue;
    for (gameClient_t* c : recipients.list) {
      while (FlushOutput(c) == flushResult_t::kMore) {
      }
    }
  }
  for (gameClient_t* c : recipients.list) {
    if (c->sendFailed.load() || OutputOverLimit(c)) state.SkipWithError("a write failed");
  }
  state.counters["ns/frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * count,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SendMethodCallToEach)->Args({1, 1})->Args({100, 1})->Args({100, 10})->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
