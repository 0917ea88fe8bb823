// Talk to many listeners: a shout to a channel of 100 players, and a say
// among 100 players standing in one cell. Each iteration is one line spoken
// and written to every listener's socket (one send each), so the time per
// listener ("per_listener") compares with one send system call of one frame
// ("BM_OneFrameOneSend"). The listeners' ends are socket pairs, read empty
// outside the timing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "data/static_tables.h"
#include "game/net/frame_builder.h"
#include "game/net/frame_sender.h"
#include "game/net/game_client.h"
#include "game/net/session_cipher.h"
#include "game/store/character_jobs.h"
#include "game/world/chat.h"
#include "game/world/dispatch.h"
#include "game/world/entities.h"
#include "game/world/map_channel.h"
#include "platform/socket.h"

namespace {

constexpr int kListeners = 100;
constexpr int kDrainEvery = 256;

// One channel with `n` players standing within a few units of each other,
// served by the benchmark's thread.
class ChatWorld {
 public:
  explicit ChatWorld(int n) {
    platform::StartSockets();
    LoadStaticTables();
    InitWorld(&world_, {1220}, 0);
    world_.owner.Claim();
    for (int i = 0; i < n; ++i) Add(static_cast<float>(i % 10), static_cast<float>(i / 10));
    Flush();
    Drain();
  }
  ~ChatWorld() {
    for (platform::SocketHandle peer : peers_) platform::CloseSocket(peer);
    for (const auto& client : world_.channels[0].clients) CloseGameConnection(client->connection.get());
  }

  mapChannelClient_t* speaker() { return world_.channels[0].clients.front().get(); }

  void Flush() {
    for (const auto& client : world_.channels[0].clients) {
      gameClient_t* connection = client->connection.get();
      for (int i = 0; i < 64 && FlushOutput(connection) == flushResult_t::kMore; ++i) Drain();
    }
  }

  void Drain() {
    std::uint8_t buffer[65536];
    for (platform::SocketHandle peer : peers_) {
      while (platform::ReceiveSocket(peer, buffer, sizeof(buffer)) > 0) {
      }
    }
  }

 private:
  void Add(float x, float z) {
    platform::SocketHandle pair[2];
    if (!platform::MakeSocketPair(pair)) {
      std::fprintf(stderr, "bench: socket pair\n");
      std::exit(1);
    }
    platform::SetNonBlocking(pair[1], true);
    peers_.push_back(pair[1]);
    auto connection = std::make_shared<gameClient_t>();
    connection->socket = pair[0];
    std::uint8_t secret[64] = {7, 1, 3};
    connection->cipher = DeriveSessionCipher(secret);
    PrepareGameSocket(pair[0]);

    auto record = std::make_unique<characterRecord_t>();
    std::snprintf(record->data.name, sizeof(record->data.name), "Talker%zu", peers_.size());
    std::snprintf(record->data.lastName, sizeof(record->data.lastName), "Bench");
    record->data.x = x;
    record->data.z = z;
    record->data.contextId = 1220;
    mapChannel_t* channel = &world_.channels[0];
    auto owned = std::make_unique<mapChannelClient_t>();
    mapChannelClient_t* client = owned.get();
    client->connection = connection;
    client->id = NextEntityId(&world_.entities, kEntityClient);
    client->channel = channel;
    client->characterRecord = std::move(record);
    RegisterEntity(&world_.entities, client);
    channel->clients.push_back(std::move(owned));
    channel->clientsBySocket[connection->socket] = client;
    DispatchMethod(client, 107, nullptr, 0);
    Flush();
    Drain();
  }

  mapChannelList_t world_;
  std::vector<platform::SocketHandle> peers_;
};

template <void (*Speak)(mapChannelClient_t*, const char*)>
void BM_Talk(benchmark::State& state) {
  ChatWorld world(kListeners);
  mapChannelClient_t* speaker = world.speaker();
  std::int64_t lines = 0;
  for (auto _ : state) {
    Speak(speaker, "a line of talk for everybody around");
    world.Flush();
    if (++lines % kDrainEvery == 0) {
      state.PauseTiming();
      world.Drain();
      state.ResumeTiming();
    }
  }
  state.counters["per_listener"] =
      benchmark::Counter(static_cast<double>(lines) * kListeners, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void SayLine(mapChannelClient_t* client, const char* text) { SayOrCommand(client, text); }

BENCHMARK(BM_Talk<Shout>)->Name("BM_ShoutTo100")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Talk<SayLine>)->Name("BM_SayAmong100InOneCell")->Unit(benchmark::kMicrosecond);

// The yardstick: one queued frame written with one send.
void BM_OneFrameOneSend(benchmark::State& state) {
  ChatWorld world(1);
  gameClient_t* connection = world.speaker()->connection.get();
  frameBuffer_t frame;
  const std::uint8_t args[] = {0x81, 0x10};
  BuildMethodCallFrame(&frame, 8, 204, args, sizeof(args));
  std::int64_t frames = 0;
  for (auto _ : state) {
    SendFrame(connection, frame);
    FlushOutput(connection);
    if (++frames % kDrainEvery == 0) {
      state.PauseTiming();
      world.Drain();
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_OneFrameOneSend)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
