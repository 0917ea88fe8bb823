// Character selection's handlers on deciphered payloads: the input is one
// payload, walked under the selection rules, each sub-message handed to
// HandleSelectionMessage. The store runs on an in-memory database; after each
// input the test waits for the jobs it queued and empties the table, so
// inputs do not pile up work. The connection has no socket: answers are
// built and enciphered, then dropped.
#include <sqlite3.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "data/static_tables.h"
#include "game/net/frame_builder.h"
#include "game/net/frame_receiver.h"
#include "game/net/frame_sender.h"
#include "game/net/frame_walk.h"
#include "game/select/character_selection.h"
#include "game/store/character_jobs.h"

namespace {

struct done_t {
  std::mutex mutex;
  std::condition_variable signal;
  bool done = false;
};

// Runs on the database worker after every job of the input.
void ClearJob(sqlite3* database, void* jobData, databaseCompletion_t completion, void* context) {
  sqlite3_exec(database, "DELETE FROM characters", nullptr, nullptr, nullptr);
  completion(context, jobData);
}

void Cleared(void* context, void*) {
  auto* done = static_cast<done_t*>(context);
  std::lock_guard<std::mutex> guard(done->mutex);
  done->done = true;
  done->signal.notify_all();
}

// The store and the (never started) selection table live for the whole run.
DataInterfaceWorkerThread_t* store = nullptr;
characterSelectionTable_t* table = nullptr;

bool Handle(void* context, const std::uint8_t* sub, std::uint32_t size) {
  return HandleSelectionMessage(table, *static_cast<const std::shared_ptr<gameClient_t>*>(context), sub, size);
}

bool Setup() {
  LoadStaticTables();
  store = new DataInterfaceWorkerThread_t;
  table = new characterSelectionTable_t;
  table->config.accountUser = "player";
  table->config.store = store;
  std::string error;
  if (!TryStartCharacterStore(store, ":memory:", &error)) std::abort();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = Setup();
  (void)ready;
  if (size > 8188) return 0;
  auto client = std::make_shared<gameClient_t>();
  client->sendFailed.store(true);
  // A buffer of exactly the payload's size, so any read past it is caught.
  std::vector<std::uint8_t> payload(data, data + size);
  WalkPayload(payload.data(), static_cast<std::uint32_t>(payload.size()), receiveRules_t::kSelection, Handle, &client);

  done_t done;
  if (!PushDatabaseJob(store, ClearJob, Cleared, &done, nullptr)) std::abort();
  std::unique_lock<std::mutex> lock(done.mutex);
  done.signal.wait(lock, [&] { return done.done; });
  return 0;
}
