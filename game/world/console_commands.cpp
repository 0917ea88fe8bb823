#include "game/world/console_commands.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "data/static_tables.h"
#include "game/net/game_client.h"
#include "game/store/character_file.h"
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

// What the store's worker does for "export" and "import"; it replies itself.
struct fileJob_t {
  bool import = false;
  std::string name;  // export: the character's first name
  std::string path;
  std::int32_t slot = 0;  // import: 0 for the file's own
  // Export of a player in the world: a save of it still waiting is newer
  // than the stored state.
  std::shared_ptr<pendingSaves_t> saves;
  std::uint64_t characterId = 0;
};

void RunFileJob(sqlite3* database, void* jobData, databaseCompletion_t, void*) {
  std::unique_ptr<fileJob_t> job(static_cast<fileJob_t*>(jobData));
  characterFile_t file;
  std::string reason;
  if (!job->import) {
    bool exported = ExportCharacter(database, job->name, &file, &reason);
    if (exported && job->saves && job->characterId != 0) {
      NewerThanStored(job->saves.get(), job->characterId, &file.kept, &file.played);
    }
    if (exported && SaveCharacterFile(job->path, file, &reason)) {
      Reply("Exported " + job->name + " to " + job->path);
    } else {
      Reply("Not exported: " + reason);
    }
    return;
  }
  std::vector<std::string> clamped;
  if (LoadCharacterFile(job->path, &file, &reason) &&
      ImportCharacter(database, file, kBuiltInUserId, job->slot, &clamped, &reason)) {
    std::string line = std::string("Imported ") + file.data.name + " into slot " +
                       std::to_string(job->slot != 0 ? job->slot : file.data.slot);
    if (!clamped.empty()) line += " (held in range or left out: " + std::to_string(clamped.size()) + " values)";
    Reply(line);
  } else {
    Reply("Not imported: " + reason);
  }
}

bool PushFileJob(mapChannelList_t* world, std::unique_ptr<fileJob_t> job) {
  if (world->store == nullptr) {
    Reply("The character store is not running");
    return false;
  }
  // The world never waits for room in the store's ring.
  if (!TryPushDatabaseJob(world->store, &RunFileJob, nullptr, nullptr, job.get())) {
    Reply("The database is busy: type the command again in a moment");
    return false;
  }
  job.release();
  return true;
}

}  // namespace

std::string RefuseUnknownTemplate(const std::vector<std::string>& numbers) {
  if (FindItemTemplate(static_cast<std::uint32_t>(std::stoll(numbers[0]))) != nullptr) return "";
  return "No item template " + numbers[0] + ": items lists them";
}

void Unstuck(mapChannelClient_t* client, const char*) {
  actor_t* actor = client->player->actor.get();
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
  keptState_t moved = SnapshotKeptState(client);
  moved.contextId = kStartContextId;
  moved.x = kStartX;
  moved.y = kStartY;
  moved.z = kStartZ;
  const std::uint64_t characterId = client->characterId;
  const playTime_t played = client->played;
  const std::string name = NameOf(client);
  auto data = std::make_unique<saveCharacterData_t>();
  data->characterId = characterId;
  data->state = moved;
  data->played = played;
  std::snprintf(data->name, sizeof(data->name), "%s", name.c_str());
  data->slot = client->connection ? client->connection->selectedSlot.load() : 0;
  client->leaving = 1;
  RemoveClient(client->channel, client);  // saves it where it stands; the record is gone afterwards
  // The newer state takes the place of the save RemoveClient offered.
  if (world->store != nullptr && characterId != 0) OfferSave(world->saves, world->store, std::move(data));
  Reply(name + " was sent to character selection and enters again at the start position");
}

void Kick(mapChannelClient_t* client, const char*) {
  const std::string name = NameOf(client);
  client->leaving = 1;
  client->connectionLost = 1;
  RemoveClient(client->channel, client);
  Reply(name + " was disconnected (and saved)");
}

void Who(mapChannelList_t* world, const char*) {
  const std::vector<mapChannelClient_t*> players = PlayersOf(world);
  Reply(std::to_string(players.size()) + (players.size() == 1 ? " player" : " players") + " in the world");
  for (const mapChannelClient_t* client : players) {
    const actor_t* actor = client->player->actor.get();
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

void Backup(mapChannelList_t* world, const char*) {
  if (world->console.backup == nullptr) {
    Reply("Backups are not available for this database");
    return;
  }
  world->console.backup(world->console.context);
}

void Export(mapChannelList_t* world, const char* args) {
  const char* rest = args;
  std::string name;
  if (!ScanWordOf(&rest, &name)) {
    Reply("Missing character name: export NAME FILE");
    return;
  }
  while (*rest == ' ') ++rest;
  if (*rest == '\0') {
    Reply("Missing file: export NAME FILE");
    return;
  }
  auto job = std::make_unique<fileJob_t>();
  // A player in the world is saved first; the export takes the newest state.
  if (mapChannelClient_t* client = FindPlayerByName(&world->indexes, name.c_str())) {
    SavePlayer(client);
    job->saves = world->saves;
    job->characterId = client->characterId;
  }
  job->name = name;
  job->path = rest;
  PushFileJob(world, std::move(job));
}

void Import(mapChannelList_t* world, const char* args) {
  std::vector<std::string> words = Words(args);
  if (words.empty()) {
    Reply("Missing file: import FILE [SLOT]");
    return;
  }
  auto job = std::make_unique<fileJob_t>();
  job->import = true;
  job->path = words[0];
  if (words.size() >= 2) {
    std::int64_t slot = 0;
    if (!WholeNumberIn(words[1], 1, kCharacterSlots, &slot) || words.size() > 2) {
      Reply("Not a whole number from 1 to 16: \"" + words[1] + "\" (import FILE [SLOT])");
      return;
    }
    job->slot = static_cast<std::int32_t>(slot);
  }
  PushFileJob(world, std::move(job));
}

}  // namespace commands
