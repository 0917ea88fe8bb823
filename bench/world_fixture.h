// The game server's threads in one process for the world benchmarks (the
// database worker on an in-memory store, the world on the static maps and
// made-up ones, character selection, the listener), and clients on loopback
// TCP whose server ends are handed to the world as selection hands them
// over.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/settings.h"
#include "common/socket_address.h"
#include "data/static_tables.h"
#include "game/net/frame_sender.h"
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

namespace bench {

using ms::tools::Bytes;

// The timeout given to each ReceiveServerFrame call in AwaitEcho; a frame that does not arrive in
// time ends the run through Fail.
constexpr int kWaitMs = 30000;

// Derives a cipher from a secret that is the same on every call, so the copy each client gives its
// server end starts in the same state.
inline sessionCipher_t BenchCipher() {
  std::uint8_t secret[64];
  for (int i = 0; i < 64; ++i) secret[i] = static_cast<std::uint8_t>(i * 13 + 5);
  return DeriveSessionCipher(secret);
}

// Reports on stderr and exits with status 1; every setup or I/O failure in the benchmarks ends the
// process this way.
[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "bench: %s\n", what);
  std::exit(1);
}

// A client on loopback TCP whose server end is handed to the world.
class BenchClient {
 public:
  // Makes a connected loopback pair without the game listener. A one-off listener takes an
  // ephemeral port, socket_ connects to it, and the accepted socket becomes the server end in a
  // new gameClient_t.
  BenchClient() : cipher_(BenchCipher()) {
    platform::SocketHandle listener = platform::OpenTcpSocket();
    ms::SocketAddress any = ms::ParseAddress("127.0.0.1", 0);
    std::uint8_t bound[128] = {};
    int length = sizeof(bound);
    // Binding to port 0 lets the system pick the port, and GetLocalAddress reads the bound address
    // back into bound.
    if (!platform::BindSocket(listener, any.bytes, ms::SocketAddress::kIPv4Length) ||
        !platform::ListenSocket(listener, 1) || !platform::GetLocalAddress(listener, bound, &length)) {
      Fail("loopback listener");
    }
    socket_ = platform::OpenTcpSocket();
    // Bytes 2 and 3 of the bound address hold the port in network order, as in a sockaddr_in; for
    // example, 0x9C and 0x40 give port 40000.
    ms::SocketAddress to = ms::ParseAddress("127.0.0.1", static_cast<std::uint16_t>(bound[2] << 8 | bound[3]));
    if (!platform::ConnectSocket(socket_, to.bytes, ms::SocketAddress::kIPv4Length)) Fail("connect");
    platform::SetNoDelay(socket_);
    connection_ = std::make_shared<gameClient_t>();
    // The connect has already finished into the backlog of one, so this accept returns that
    // connection. The listener is then closed because no other connection is needed.
    connection_->socket = platform::AcceptSocket(listener, nullptr, nullptr);
    platform::CloseSocket(listener);
    // The server end gets a copy of the client's cipher, so both ends start from the same state.
    connection_->cipher = cipher_;
    PrepareGameSocket(connection_->socket);
    platform::SetNoDelay(connection_->socket);
  }
  // Closes only the client end; the server end was handed to the world in Arrive.
  ~BenchClient() { platform::CloseSocket(socket_); }

  // Queues the prepared connection on the channel of map, with slot 1 to match CreateCharacters.
  // It must run after the constructor and before Enter, and it runs once, since it drops
  // connection_.
  void Arrive(channelLookup_t* lookup, std::uint64_t userId, std::uint32_t map) {
    connection_->userId = userId;
    connection_->selectedSlot = 1;
    connection_->mapId = map;
    if (!PushArrival(FindMapChannel(lookup, map), connection_)) Fail("arrival ring full");
    // Drops the fixture's reference, so only the world holds the connection from here on.
    connection_.reset();
  }

  void Send(std::uint32_t method, const Bytes& values) {
    Bytes frame = ms::tools::ClientFrame({ms::tools::ClientMethodCallSub(method, values)}, &cipher_);
    const std::uint8_t* p = frame.data();
    std::size_t left = frame.size();
    // SendSocket may write only part of the frame; the loop sends the rest, and a count of zero or
    // less is fatal.
    while (left > 0) {
      int n = platform::SendSocket(socket_, p, static_cast<int>(left));
      if (n <= 0) Fail("send");
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }

  // Reads frames until the echo of `marker`; notes the actor id (5 / 190).
  void AwaitEcho(std::int64_t marker) {
    for (;;) {
      ms::tools::ServerFrame frame;
      if (!ms::tools::ReceiveServerFrame(socket_, &cipher_, kWaitMs, &frame)) Fail("no answer");
      if (frame.kind == ms::tools::ServerFrameKind::kMethodCall && frame.objectId == 5 && frame.method == 190) {
        ms::tools::Value v;
        if (ms::tools::DecodeServerValue(frame.args.data(), frame.args.size(), &v) && v.items.size() == 1) {
          actorId_ = static_cast<std::int32_t>(v.items[0].integer);
        }
      }
      // Frames other than method 202 are skipped, and so is an echo of a different marker, so late
      // answers to earlier calls cannot end the wait.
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
    // The values are encoded before the clock starts. The time covers client framing and cipher,
    // the world's handling, and receiving and decoding the answer.
    Bytes values = EchoValues(marker);
    std::uint64_t start = platform::MonotonicNs();
    Send(202, values);
    AwaitEcho(marker);
    return platform::MonotonicNs() - start;
  }

  // Sends method 107 and then an echo of -1, and returns when that echo comes back. The
  // benchmark's markers start at 1, so -1 is never confused with one of them.
  void Enter() {
    Send(107, {});
    Send(202, EchoValues(-1));
    AwaitEcho(-1);
  }

  platform::SocketHandle socket() const { return socket_; }
  const sessionCipher_t& cipher() const { return cipher_; }
  // Stays 0 until AwaitEcho has decoded a one-item 5 / 190 call.
  std::int32_t actorId() const { return actorId_; }

 private:
  sessionCipher_t cipher_;
  platform::SocketHandle socket_ = platform::kInvalidSocket;
  std::int32_t actorId_ = 0;
  std::shared_ptr<gameClient_t> connection_;
};

// Counts finished store jobs for CreateCharacters; finished is read and written only while mutex
// is held.
struct jobWait_t {
  std::mutex mutex;
  std::condition_variable done;
  int finished = 0;
};

// Store callback for each character job: it deletes the job data made in CreateCharacter, then
// increments the count and wakes the waiter under the lock.
inline void OnCreated(void* context, void* jobData) {
  auto* wait = static_cast<jobWait_t*>(context);
  delete static_cast<createCharacterData_t*>(jobData);
  std::lock_guard<std::mutex> lock(wait->mutex);
  ++wait->finished;
  wait->done.notify_all();
}

// Allocates the job data, which OnCreated deletes. Names follow the user id: user 1000 becomes
// "Bench1000", last name "Runner", in slot 1 on map.
inline void CreateCharacter(DataInterfaceWorkerThread_t* store, jobWait_t* wait, std::uint64_t userId, std::uint32_t map) {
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

// The game server's parts, started on `maps` (the static maps first, then
// made-up ids), stopped and released by the destructor.
struct benchWorld_t {
  // Members are declared in start order; after the destructor body has stopped every part, the
  // unique_ptrs are freed in reverse order.
  std::unique_ptr<DataInterfaceWorkerThread_t> store = std::make_unique<DataInterfaceWorkerThread_t>();
  std::unique_ptr<mapChannelList_t> world = std::make_unique<mapChannelList_t>();
  std::unique_ptr<characterSelectionTable_t> selection = std::make_unique<characterSelectionTable_t>();
  std::unique_ptr<gameListener_t> listener = std::make_unique<gameListener_t>();

  explicit benchWorld_t(const std::vector<std::uint32_t>& maps, const char* database = ":memory:") {
    platform::StartSockets();
    LoadStaticTables();
    std::string error;
    // The store starts first because both the world and selection take a pointer to it.
    if (!TryStartCharacterStore(store.get(), database, &error)) Fail(error.c_str());
    world->store = store.get();
    // Connections the world hands back return to selection through ReturnToSelection with the
    // selection table as context.
    world->handBack = &ReturnToSelection;
    world->handBackContext = selection.get();
    // The channels start before selection, because the selection config points at world->lookup.
    if (!StartMapChannels(world.get(), maps)) Fail("world");
    selectionConfig_t selectionConfig;
    selectionConfig.accountUser = "player";
    selectionConfig.store = store.get();
    selectionConfig.channels = &world->lookup;
    if (!StartCharacterSelection(selection.get(), selectionConfig)) Fail("selection");
    gameListenerConfig_t listenerConfig;
    // Port 0 lets the system choose the game port.
    listenerConfig.port = 0;
    std::memcpy(listenerConfig.prime, ms::DefaultSettings().dhPrime, sizeof(listenerConfig.prime));
    // The listener starts last, and connections it accepts go to selection through
    // AddSelectionEntry.
    listenerConfig.handOff = &AddSelectionEntry;
    listenerConfig.handOffContext = selection.get();
    if (!StartGameListener(listener.get(), listenerConfig)) Fail("listener");
  }
  ~benchWorld_t() {
    // Stops the parts in reverse of start order, the listener first so no new connection arrives.
    // The channels are released only after the store has stopped.
    StopGameListener(listener.get());
    StopCharacterSelection(selection.get());
    StopMapChannels(world.get());
    StopCharacterStore(store.get());
    ReleaseMapChannels(world.get());
  }

  // One character per user id, in slot 1 of `maps[i % maps.size()]`; waits
  // until all are stored.
  void CreateCharacters(std::uint64_t firstUser, int count, const std::vector<std::uint32_t>& onMaps) {
    // onMaps must not be empty. For example, with firstUser 1000, count 10 and ten maps, user
    // 1000+i goes to onMaps[i].
    jobWait_t wait;
    for (int i = 0; i < count; ++i) {
      CreateCharacter(store.get(), &wait, firstUser + static_cast<std::uint64_t>(i),
                      onMaps[static_cast<std::size_t>(i) % onMaps.size()]);
    }
    std::unique_lock<std::mutex> lock(wait.mutex);
    // Waits until every callback has run; a count of 0 returns at once.
    wait.done.wait(lock, [&] { return wait.finished == count; });
  }
};

// The static maps, then made-up ids up to `count` channels.
inline std::vector<std::uint32_t> BenchMaps(std::size_t count) {
  LoadStaticTables();
  std::vector<std::uint32_t> maps;
  for (std::uint32_t i = 0; i < mapInfoCount; ++i) maps.push_back(mapInfoTable[i].contextId);
  // Made-up ids count up from 30000 until there are count maps. If the static table already holds
  // count or more maps, all of them are returned and none is added.
  for (std::uint32_t id = 30000; maps.size() < count; ++id) maps.push_back(id);
  return maps;
}

}  // namespace bench
