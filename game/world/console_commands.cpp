/*
 * Handlers for the window's commands. Some act on one player, found by name by the table in
 * commands.cpp; others act on the whole world. Each answers through Reply. Export and import build
 * a characterTransfer_t and hand it to the store's worker through PushTransfer. The queue owns the
 * job only once the push succeeds, and the job's answer callback does the replying. Unstuck and
 * Kick take a player out with RemoveClient after setting leaving, so they copy what they still
 * need beforehand.
 */
#include "game/world/console_commands.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "data/static_tables.h"
#include "game/net/game_client.h"
#include "game/store/character_transfer.h"
#include "game/store/character_jobs.h"
#include "game/world/broadcast.h"
#include "game/world/channel_clients.h"
#include "game/world/chat_channels.h"
#include "game/world/chat.h"
#include "game/world/command_args.h"
#include "game/world/keeping.h"
#include "game/world/map_channel.h"
#include "game/world/player.h"
#include "game/world/visibility.h"
#include "platform/stop.h"

namespace commands {
namespace {

// The store's worker runs the export or import and replies itself.
void PushTransfer(mapChannelList_t* world, std::unique_ptr<characterTransfer_t> job) {
  // Without a store the job is freed by its unique_ptr on return.
  if (world->store == nullptr) {
    Reply("The character store is not running");
    return;
  }
  job->programFiles = world->console.programFiles;
  // The lambda captures nothing; it turns the worker's outcome and its detail lines into log
  // lines.
  job->answer = [](bool, const std::string& line, const std::vector<std::string>& details) {
    Reply(line);
    for (const std::string& d : details) Reply("  " + d);
  };
  // The world never waits for room in the store's ring.
  if (!TryPushDatabaseJob(world->store, &CharacterTransferJob, nullptr, nullptr, job.get())) {
    // The push failed, so the job is still owned here and is freed on return.
    Reply("The database is busy: type the command again in a moment");
    return;
  }
  // Ownership passes to the queued job only now; releasing before the push would leak the job on
  // failure.
  job.release();
}

// Takes a trailing word (" overwrite") off `text`; true when it was there.
bool TrailingWord(std::string* text, const char* word) {
  const std::string tail = std::string(" ") + word;
  // The text must be longer than " overwrite": a path that is only "overwrite" stays a path.
  if (text->size() <= tail.size() || text->compare(text->size() - tail.size(), tail.size(), tail) != 0) return false;
  text->resize(text->size() - tail.size());
  return true;
}

}  // namespace

std::string RefuseUnknownTemplate(const std::vector<std::string>& numbers) {
  // stoll cannot throw here: the table checked both numbers as whole numbers in [1, INT32_MAX]
  // before calling.
  if (FindItemTemplate(static_cast<std::uint32_t>(std::stoll(numbers[0]))) != nullptr) return "";
  return "No item template " + numbers[0] + ": items lists them";
}

void Unstuck(mapChannelClient_t* client, const char*) {
  actor_t* actor = client->player->actor.get();
  // On the start map the actor is moved in place: the client is told, its grid cell updated, then
  // it is saved.
  if (client->channel->contextId == kStartContextId) {
    actor->position[0] = kStartX;
    actor->position[1] = kStartY;
    actor->position[2] = kStartZ;
    SendMovementTo(client, PositionUpdate(actor));
    MoveInGrid(client);
    SavePlayer(client);
    Reply(std::string(NameOf(client)) + " is back at the start position");
    return;
  }
  // Another map: the character is kept at the start on the start map and
  // sent back to character selection, from where it enters there.
  mapChannelList_t* world = WorldOf(client);
  // Id and name are copied now, since RemoveClient takes the client's record away.
  const std::uint64_t characterId = client->characterId;
  const std::string name = NameOf(client);
  // The state at the start position is taken before removal, so it can replace the save that
  // removal offers.
  std::unique_ptr<saveCharacterData_t> data = SaveAtStart(client);
  client->leaving = 1;
  RemoveClient(client->channel, client);  // saves it where it stands; the record is gone afterwards
  // The newer state takes the place of the save RemoveClient offered.
  if (world->store != nullptr && characterId != 0) OfferSave(world->saves, world->store, std::move(data));
  Reply(name + " was sent to character selection and enters again at the start position");
}

void Kick(mapChannelClient_t* client, const char*) {
  const std::string name = NameOf(client);
  client->leaving = 1;
  // Unlike Unstuck, this also sets connectionLost before removal.
  client->connectionLost = 1;
  RemoveClient(client->channel, client);
  Reply(name + " was disconnected (and saved)");
}

void Who(mapChannelList_t* world, const char*) {
  const std::vector<mapChannelClient_t*> players = PlayersOf(world);
  Reply(std::to_string(players.size()) + (players.size() == 1 ? " player" : " players") + " in the world");
  for (const mapChannelClient_t* client : players) {
    const actor_t* actor = client->player->actor.get();
    // snprintf cuts a longer line to 199 characters.
    char line[200];
    std::snprintf(line, sizeof(line), "  %s: map %u at (%.1f, %.1f, %.1f), level %d", actor->firstName,
                  client->channel->contextId, static_cast<double>(actor->position[0]),
                  static_cast<double>(actor->position[1]), static_cast<double>(actor->position[2]), actor->level);
    Reply(line);
  }
}

void SayToAll(mapChannelList_t* world, const char* args) {
  if (*args == '\0') {
    Reply("Nothing to say: say TEXT");
    return;
  }
  std::string text(args);
  // At most kSayTextCapacity - 1 characters are sent to each player.
  if (text.size() > kSayTextCapacity - 1) text.resize(kSayTextCapacity - 1);
  const std::vector<mapChannelClient_t*> players = PlayersOf(world);
  for (mapChannelClient_t* client : players) SendSystemMessage(client, text.c_str());
  Reply("Said to " + std::to_string(players.size()) + (players.size() == 1 ? " player" : " players"));
}

void StopProgram(mapChannelList_t*, const char*) {
  Reply("Stopping...");
  platform::RequestStop();
}

// The host takes the account commands itself, since they ask for a
// password or a confirmation; what reaches the world is some other form.
void AccountUsage(mapChannelList_t*, const char*) {
  Reply("Type: account add NAME | account list | account remove NAME | account password NAME");
}

void PageOff(mapChannelList_t*, const char*) { Reply("The host page is off (page_port = 0, or its port was in use at start)"); }

void Backup(mapChannelList_t* world, const char*) {
  if (world->console.backup == nullptr) {
    Reply("Backups are not available for this database");
    return;
  }
  // The callback gets the console's context pointer.
  world->console.backup(world->console.context);
}

void Export(mapChannelList_t* world, const char* args) {
  const char* rest = args;
  std::string name;
  if (!ScanWordOf(&rest, &name)) {
    Reply("Missing character name: export NAME FILE [overwrite]");
    return;
  }
  while (*rest == ' ') ++rest;
  auto job = std::make_unique<characterTransfer_t>();
  job->path = rest;
  while (!job->path.empty() && job->path.back() == ' ') job->path.pop_back();
  job->overwrite = TrailingWord(&job->path, "overwrite");
  if (job->path.empty()) {
    Reply("Missing file: export NAME FILE [overwrite]");
    return;
  }
  // A player in the world is saved first; the export takes the newest state.
  if (mapChannelClient_t* client = FindPlayerByName(&world->indexes, name.c_str())) {
    SavePlayer(client);
    job->saves = world->saves;
    job->characterId = client->characterId;
  }
  job->name = name;
  PushTransfer(world, std::move(job));
}

void Import(mapChannelList_t* world, const char* args) {
  std::vector<std::string> words = Words(args);
  auto job = std::make_unique<characterTransfer_t>();
  job->import = true;
  // keep-what-fits is recognised only as the last word.
  if (!words.empty() && words.back() == "keep-what-fits") {
    job->keepWhatFits = true;
    words.pop_back();
  }
  if (words.empty()) {
    Reply("Missing file: import FILE [SLOT] [keep-what-fits]");
    return;
  }
  // Unlike export, the file here is a single word.
  job->path = words[0];
  if (words.size() >= 2) {
    std::int64_t slot = 0;
    // A slot out of range and any word after the slot are refused with the same message.
    if (!WholeNumberIn(words[1], 1, kCharacterSlots, &slot) || words.size() > 2) {
      Reply("Not a whole number from 1 to 16: \"" + words[1] + "\" (import FILE [SLOT] [keep-what-fits])");
      return;
    }
    job->slot = static_cast<std::int32_t>(slot);
  }
  PushTransfer(world, std::move(job));
}

}  // namespace commands
