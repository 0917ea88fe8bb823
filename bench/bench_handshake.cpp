// The game server's front door measured over loopback with the client
// library: whole key exchanges through the listener per second (connect,
// parameters, public value, confirmation; both sides' exponentiations
// included), and the time from a hello to the last slot description of the
// list, for an empty account and a full one.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "data/static_tables.h"
#include "game/net/listener.h"
#include "game/select/character_selection.h"
#include "game/store/character_store.h"
#include "tools/game_session.h"

namespace {

constexpr int kTimeoutMs = 5000;

void CloseHandOff(platform::SocketHandle socket, const sessionCipher_t&) { platform::CloseSocket(socket); }

void BM_HandshakeThroughListener(benchmark::State& state) {
  if (!StartGameListener(0, CloseHandOff)) {
    state.SkipWithError("listener did not start");
    return;
  }
  for (auto _ : state) {
    ms::tools::GameSession session;
    if (!session.Connect(GameListenerPort(), kTimeoutMs)) {
      state.SkipWithError("handshake failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  StopGameListener();
}
BENCHMARK(BM_HandshakeThroughListener)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Arg: characters on the account (0 or up to 16).
void BM_HelloToLastSlot(benchmark::State& state) {
  LoadStaticTables();
  std::string error;
  if (!TryStartCharacterStore(":memory:", &error) || !StartCharacterSelection() ||
      !StartGameListener(0, AddSelectionEntry)) {
    state.SkipWithError("game server did not start");
    return;
  }
  ms::tools::GameSession session;
  ms::tools::CharacterList list;
  bool ready = session.Connect(GameListenerPort(), kTimeoutMs) && session.SendHello() &&
               session.ReceiveCharacterList(&list, kTimeoutMs);
  for (std::int32_t slot = 1; ready && slot <= state.range(0); ++slot) {
    ms::tools::CreationRequest request;
    request.slot = slot;
    request.firstName = "Bench" + std::string(1, static_cast<char>('a' + slot));
    ms::tools::ServerCall created;
    ready = session.Create(request) && session.Receive(&created, kTimeoutMs) &&
            created.method == ms::tools::kAnswerCreated;
    for (int i = 0; ready && i < 16; ++i) ready = session.Receive(&created, kTimeoutMs);
  }
  if (!ready) state.SkipWithError("account setup failed");
  for (auto _ : state) {
    if (!ready) break;
    if (!session.SendHello() || !session.ReceiveCharacterList(&list, kTimeoutMs)) {
      state.SkipWithError("list failed");
      break;
    }
  }
  session.connection().Close();
  StopGameListener();
  StopCharacterSelection();
  StopCharacterStore();
}
BENCHMARK(BM_HelloToLastSlot)->Arg(0)->Arg(16)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
