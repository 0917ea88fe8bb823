// The game server's front door measured over loopback with the client
// library: whole key exchanges through the listener per second (connect,
// parameters, public value, confirmation; both sides' exponentiations
// included), and the time from a hello to the last slot description of the
// list, for an empty account and a full one.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

#include "common/settings.h"
#include "data/static_tables.h"
#include "game/net/listener.h"
#include "game/select/character_selection.h"
#include "game/store/character_jobs.h"
#include "tools/game_session.h"

namespace {

// Every connect, hello and list wait in this file gives up after this many milliseconds, so a
// stalled server ends the run with an error instead of hanging it.
constexpr int kTimeoutMs = 5000;

// Hand-off for the key-exchange benchmark: the accepted socket is closed at once and the cipher
// ignored, so an iteration measures the exchange and no session stays open afterwards.
void CloseHandOff(void*, platform::SocketHandle socket, const sessionCipher_t&) { platform::CloseSocket(socket); }

gameListenerConfig_t ListenerConfig(handOff_t handOff, void* context) {
  gameListenerConfig_t config;
  // Port 0 lets the system choose a free port; both benchmarks connect to listener->port, read
  // after StartGameListener.
  config.port = 0;
  // The prime is copied whole into the config's fixed-size array, so its size sets the byte count.
  std::memcpy(config.prime, ms::DefaultSettings().dhPrime, sizeof(config.prime));
  config.handOff = handOff;
  config.handOffContext = context;
  return config;
}

void BM_HandshakeThroughListener(benchmark::State& state) {
  auto listener = std::make_unique<gameListener_t>();
  if (!StartGameListener(listener.get(), ListenerConfig(CloseHandOff, nullptr))) {
    state.SkipWithError("listener did not start");
    return;
  }
  // A fresh GameSession per iteration makes every pass a full connect and key exchange through the
  // listener.
  for (auto _ : state) {
    ms::tools::GameSession session;
    if (!session.Connect(listener->port, kTimeoutMs)) {
      state.SkipWithError("handshake failed");
      break;
    }
  }
  // Items are completed handshakes, so the report reads as exchanges per second.
  state.SetItemsProcessed(state.iterations());
  StopGameListener(listener.get());
}
BENCHMARK(BM_HandshakeThroughListener)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Arg: characters on the account (0 or up to 16).
void BM_HelloToLastSlot(benchmark::State& state) {
  LoadStaticTables();
  auto store = std::make_unique<DataInterfaceWorkerThread_t>();
  auto selection = std::make_unique<characterSelectionTable_t>();
  auto listener = std::make_unique<gameListener_t>();
  selectionConfig_t config;
  config.accountUser = "player";
  config.store = store.get();
  std::string error;
  // Start order matters: the store first, the selection table next (its config points at the
  // store), then the listener, whose hand-off passes accepted sessions to the selection table.
  if (!TryStartCharacterStore(store.get(), ":memory:", &error) || !StartCharacterSelection(selection.get(), config) ||
      !StartGameListener(listener.get(), ListenerConfig(AddSelectionEntry, selection.get()))) {
    state.SkipWithError("game server did not start");
    return;
  }
  ms::tools::GameSession session;
  ms::tools::CharacterList list;
  // Setup is untimed: one connection, one hello and the first list, reused by every iteration.
  bool ready = session.Connect(listener->port, kTimeoutMs) && session.SendHello() &&
               session.ReceiveCharacterList(&list, kTimeoutMs);
  for (std::int32_t slot = 1; ready && slot <= state.range(0); ++slot) {
    ms::tools::CreationRequest request;
    request.slot = slot;
    // Gives each slot a distinct name: slot 1 gets "Benchb", slot 16 gets "Benchq".
    request.firstName = "Bench" + std::string(1, static_cast<char>('a' + slot));
    ms::tools::ServerCall created;
    ready = session.Create(request) && session.Receive(&created, kTimeoutMs) &&
            created.method == ms::tools::kAnswerCreated;
    // After each creation answer, 16 more server calls are read before the next request; their
    // content is not checked.
    for (int i = 0; ready && i < 16; ++i) ready = session.Receive(&created, kTimeoutMs);
  }
  if (!ready) state.SkipWithError("account setup failed");
  // Each timed iteration is one hello and the whole list back over the same session, so the figure
  // excludes the handshake.
  for (auto _ : state) {
    if (!ready) break;
    if (!session.SendHello() || !session.ReceiveCharacterList(&list, kTimeoutMs)) {
      state.SkipWithError("list failed");
      break;
    }
  }
  // Teardown runs in the reverse of the start order.
  session.connection().Close();
  StopGameListener(listener.get());
  StopCharacterSelection(selection.get());
  StopCharacterStore(store.get());
}
BENCHMARK(BM_HelloToLastSlot)->Arg(0)->Arg(16)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
