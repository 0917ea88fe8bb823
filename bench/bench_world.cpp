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
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/settings.h"
#include "common/socket_address.h"
#include "data/static_tables.h"
#include "game/net/frame_builder.h"
#include "game/net/frame_receiver.h"
#include "game/net/frame_sender.h"
#include "game/net/frame_walk.h"
#include "game/net/game_client.h"
#include "game/net/listener.h"
#include "game/net/session_cipher.h"
#include "game/select/character_selection.h"
#include "game/store/character_jobs.h"
#include "game/world/channel_lookup.h"
#include "game/world/map_channel.h"
#include "platform/socket.h"
#include "platform/system.h"
#include "tools/game_frames.h"
#include "tools/value_tree.h"

namespace {

using ms::tools::Bytes;

constexpr int kChannels = 77;
constexpr int kMaps = 10;
constexpr int kWaitMs = 5000;

sessionCipher_t BenchCipher() {
  std::uint8_t secret[64];
  for (int i = 0; i < 64; ++i) secret[i] = static_cast<std::uint8_t>(i * 13 + 5);
  return DeriveSessionCipher(secret);
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "bench_world: %s\n", what);
  std::exit(1);
}

// A client on loopback TCP whose server end is handed to the world.
class BenchClient {
 public:
  BenchClient() : cipher_(BenchCipher()) {
    platform::SocketHandle listener = platform::OpenTcpSocket();
    ms::SocketAddress any = ms::ParseAddress("127.0.0.1", 0);
    std::uint8_t bound[128] = {};
    int length = sizeof(bound);
    if (!platform::BindSocket(listener, any.bytes, ms::SocketAddress::kIPv4Length) ||
        !platform::ListenSocket(listener, 1) || !platform::GetLocalAddress(listener, bound, &length)) {
      Fail("loopback listener");
    }
    socket_ = platform::OpenTcpSocket();
    ms::SocketAddress to = ms::ParseAddress("127.0.0.1", static_cast<std::uint16_t>(bound[2] << 8 | bound[3]));
    if (!platform::ConnectSocket(socket_, to.bytes, ms::SocketAddress::kIPv4Length)) Fail("connect");
    platform::SetNoDelay(socket_);
    connection_ = std::make_shared<gameClient_t>();
    connection_->socket = platform::AcceptSocket(listener, nullptr, nullptr);
    platform::CloseSocket(listener);
    connection_->cipher = cipher_;
    PrepareGameSocket(connection_->socket);
    platform::SetNoDelay(connection_->socket);
  }
  ~BenchClient() { platform::CloseSocket(socket_); }

  void Arrive(channelLookup_t* lookup, std::uint64_t userId, std::uint32_t map) {
    connection_->userId = userId;
    connection_->selectedSlot = 1;
    connection_->mapId = map;
    if (!PushArrival(FindMapChannel(lookup, map), connection_)) Fail("arrival ring full");
    connection_.reset();
  }

  void Send(std::uint32_t method, const Bytes& values) {
    Bytes frame = ms::tools::ClientFrame({ms::tools::ClientMethodCallSub(method, values)}, &cipher_);
    const std::uint8_t* p = frame.data();
    std::size_t left = frame.size();
    while (left > 0) {
      int n = platform::SendSocket(socket_, p, static_cast<int>(left));
      if (n <= 0) Fail("send");
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }

  // Reads frames until the echo of `marker`.
  void AwaitEcho(std::int64_t marker) {
    for (;;) {
      ms::tools::ServerFrame frame;
      if (!ms::tools::ReceiveServerFrame(socket_, &cipher_, kWaitMs, &frame)) Fail("no answer");
      if (frame.kind != ms::tools::ServerFrameKind::kMethodCall || frame.method != 202) continue;
      ms::tools::Value v;
      if (ms::tools::DecodeServerValue(frame.args.data(), frame.args.size(), &v) &&
          v == ms::tools::Tuple({ms::tools::Long(marker)})) {
        return;
      }
    }
  }

  static Bytes EchoValues(std::int64_t marker) {
    Bytes values;
    ms::tools::EncodeClientValue(ms::tools::Tuple({ms::tools::Long(marker)}), &values);
    return values;
  }

  // One round trip, nanoseconds.
  std::uint64_t RoundTrip(std::int64_t marker) {
    Bytes values = EchoValues(marker);
    std::uint64_t start = platform::MonotonicNs();
    Send(202, values);
    AwaitEcho(marker);
    return platform::MonotonicNs() - start;
  }

  void Enter() {
    Send(107, {});
    Send(202, EchoValues(-1));
    AwaitEcho(-1);
  }

 private:
  sessionCipher_t cipher_;
  platform::SocketHandle socket_ = platform::kInvalidSocket;
  std::shared_ptr<gameClient_t> connection_;
};

struct jobWait_t {
  std::mutex mutex;
  std::condition_variable done;
  int finished = 0;
};

void OnCreated(void* context, void* jobData) {
  auto* wait = static_cast<jobWait_t*>(context);
  delete static_cast<createCharacterData_t*>(jobData);
  std::lock_guard<std::mutex> lock(wait->mutex);
  ++wait->finished;
  wait->done.notify_all();
}

void CreateCharacter(DataInterfaceWorkerThread_t* store, jobWait_t* wait, std::uint64_t userId, std::uint32_t map) {
  auto* data = new createCharacterData_t;
  std::snprintf(data->character.name, sizeof(data->character.name), "Bench%llu",
                static_cast<unsigned long long>(userId));
  std::snprintf(data->character.lastName, sizeof(data->character.lastName), "Runner");
  data->character.slot = 1;
  data->character.userId = userId;
  data->character.contextId = map;
  data->character.race = 1;
  data->character.classId = 1;
  if (!PushDatabaseJob(store, &CreateCharacterJob, &OnCreated, wait, data)) Fail("store");
}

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

  platform::StartSockets();
  LoadStaticTables();
  auto store = std::make_unique<DataInterfaceWorkerThread_t>();
  auto world = std::make_unique<mapChannelList_t>();
  auto selection = std::make_unique<characterSelectionTable_t>();
  auto listener = std::make_unique<gameListener_t>();
  std::string error;
  if (!TryStartCharacterStore(store.get(), ":memory:", &error)) Fail(error.c_str());
  // The maps of the static table, then made-up ones up to 77 channels.
  std::vector<std::uint32_t> maps;
  for (std::uint32_t i = 0; i < mapInfoCount; ++i) maps.push_back(mapInfoTable[i].contextId);
  for (std::uint32_t id = 30000; maps.size() < kChannels; ++id) maps.push_back(id);
  world->store = store.get();
  world->handBack = &ReturnToSelection;
  world->handBackContext = selection.get();
  if (!StartMapChannels(world.get(), maps)) Fail("world");
  selectionConfig_t selectionConfig;
  selectionConfig.accountUser = "player";
  selectionConfig.store = store.get();
  selectionConfig.channels = &world->lookup;
  if (!StartCharacterSelection(selection.get(), selectionConfig)) Fail("selection");
  gameListenerConfig_t listenerConfig;
  listenerConfig.port = 0;
  std::memcpy(listenerConfig.prime, ms::DefaultSettings().dhPrime, sizeof(listenerConfig.prime));
  listenerConfig.handOff = &AddSelectionEntry;
  listenerConfig.handOffContext = selection.get();
  if (!StartGameListener(listener.get(), listenerConfig)) Fail("listener");

  // One character per map, on the last ten channels (the world serves them
  // after all the others in each sweep).
  jobWait_t wait;
  std::vector<std::uint32_t> benchMaps(maps.end() - kMaps, maps.end());
  for (int i = 0; i < kMaps; ++i) CreateCharacter(store.get(), &wait, 1000u + static_cast<std::uint64_t>(i), benchMaps[i]);
  {
    std::unique_lock<std::mutex> lock(wait.mutex);
    wait.done.wait(lock, [&] { return wait.finished == kMaps; });
  }

  std::printf("world: %d channels, echo round trips: %d, idle window: %d s\n", kChannels, rounds, idleSeconds);
  std::printf("idle CPU, no client:          %.3f %% of a core\n", IdleCpu(idleSeconds));

  std::vector<std::unique_ptr<BenchClient>> clients;
  for (int i = 0; i < kMaps; ++i) {
    clients.push_back(std::make_unique<BenchClient>());
    clients.back()->Arrive(&world->lookup, 1000u + static_cast<std::uint64_t>(i), benchMaps[i]);
    clients.back()->Enter();
  }
  percentiles_t one = EchoRounds({clients[0].get()}, rounds);
  std::printf("echo, 1 client on 1 map:      p50 %.3f ms  p99 %.3f ms\n", one.p50Ms, one.p99Ms);
  std::vector<BenchClient*> all;
  for (auto& c : clients) all.push_back(c.get());
  percentiles_t ten = EchoRounds(all, rounds);
  std::printf("echo, 10 clients on 10 maps:  p50 %.3f ms  p99 %.3f ms\n", ten.p50Ms, ten.p99Ms);
  std::printf("idle CPU, 10 idle clients:    %.3f %% of a core\n", IdleCpu(idleSeconds));

  StopGameListener(listener.get());
  StopCharacterSelection(selection.get());
  StopMapChannels(world.get());
  StopCharacterStore(store.get());
  ReleaseMapChannels(world.get());
  return 0;
}
