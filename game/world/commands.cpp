// Numbers are read as the C library reads them (leading spaces, a sign,
// digits up to the first other character), with one difference: a number
// too large for its type stops at the type's bound instead of overflowing.
// A position or speed that is not finite changes nothing.
#include "game/world/commands.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <deque>
#include <memory>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/log.h"
#include "data/static_tables.h"
#include "game/net/frame_builder.h"
#include "game/net/frame_sender.h"
#include "game/net/game_client.h"
#include "game/net/packet_writer.h"
#include "game/store/character_file.h"
#include "game/store/character_jobs.h"
#include "game/world/broadcast.h"
#include "game/world/channel_clients.h"
#include "game/world/chat_channels.h"
#include "game/world/chat.h"
#include "game/world/combat.h"
#include "game/world/control_point.h"
#include "game/world/item_list.h"
#include "game/world/items.h"
#include "game/world/keeping.h"
#include "game/world/map_channel.h"
#include "game/world/player.h"
#include "game/world/progression.h"
#include "game/world/visibility.h"
#include "game/world/world_protocol.h"
#include "game/world/world_random.h"
#include "platform/stop.h"

namespace {

constexpr std::int32_t kUseStateMs = 10000;

// Scanning in the manner of the C library's formatted input: each reader
// skips leading white space and moves *p past what it read; false when no
// field was there.
bool ScanInteger(const char** p, int base, std::int64_t low, std::int64_t high, std::int64_t* out) {
  char* end = nullptr;
  const long long value = std::strtoll(*p, &end, base);
  if (end == *p) return false;
  *p = end;
  *out = std::clamp<std::int64_t>(value, low, high);
  return true;
}

bool ScanInt(const char** p, std::int32_t* out) {  // %d
  std::int64_t v = 0;
  if (!ScanInteger(p, 10, INT32_MIN, INT32_MAX, &v)) return false;
  *out = static_cast<std::int32_t>(v);
  return true;
}

bool ScanAnyBase(const char** p, std::int32_t* out) {  // %i: 0x hexadecimal, 0 octal
  std::int64_t v = 0;
  if (!ScanInteger(p, 0, INT32_MIN, INT32_MAX, &v)) return false;
  *out = static_cast<std::int32_t>(v);
  return true;
}

bool ScanUnsigned(const char** p, std::uint32_t* out) {  // %u
  char* end = nullptr;
  const unsigned long long value = std::strtoull(*p, &end, 10);
  if (end == *p) return false;
  *p = end;
  *out = static_cast<std::uint32_t>(std::min<unsigned long long>(value, UINT32_MAX));
  return true;
}

// A whole number: 0 when there is none.
std::int32_t WholeNumber(const char* text) {
  std::int32_t value = 0;
  return ScanInt(&text, &value) ? value : 0;
}

// The words of `text` split at spaces (runs of spaces count as one).
std::vector<std::string> Words(const char* text) {
  std::vector<std::string> words;
  std::string word;
  for (const char* s = text;; ++s) {
    if (*s == ' ' || *s == '\0') {
      if (!word.empty()) words.push_back(word);
      word.clear();
      if (*s == '\0') break;
    } else {
      word.push_back(*s);
    }
  }
  return words;
}

// The next word (up to a space) of *p, moving *p past it; false when none.
bool ScanWordOf(const char** p, std::string* out) {
  const char* s = *p;
  while (*s == ' ' || *s == '\t') ++s;
  const char* start = s;
  while (*s != '\0' && *s != ' ' && *s != '\t') ++s;
  if (s == start) return false;
  out->assign(start, s);
  *p = s;
  return true;
}

// A word that is a whole number in [low, high], written in decimal with an
// optional sign and nothing else.
bool WholeNumberIn(const std::string& word, std::int64_t low, std::int64_t high, std::int64_t* out) {
  if (word.empty() || word.size() > 20) return false;
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(word.c_str(), &end, 10);
  if (*end != '\0' || errno == ERANGE || !(std::isdigit(static_cast<unsigned char>(word.back())))) return false;
  if (value < low || value > high) return false;
  *out = value;
  return true;
}

// A finite float read from the start of `word` (%f).
bool ScanFiniteFloat(const char* word, float* out) {
  char* end = nullptr;
  const float value = std::strtof(word, &end);
  if (end == word || !std::isfinite(value)) return false;
  *out = value;
  return true;
}

actor_t* ActorOf(mapChannelClient_t* client) { return client->player->actor.get(); }

void SendToActorCell(mapChannelClient_t* client, std::uint32_t method, const packetWriter_t& w) {
  SendToCell(client->channel, ActorOf(client), ActorObject(client), method, w);
}

void HurtMe(mapChannelClient_t* client, const char*) {
  actor_t* actor = ActorOf(client);
  actor->health /= 2;
  SendHealth(client->channel, actor);
}

void AlwaysFriendly(mapChannelClient_t* client, const char*) {
  client->alwaysFriendly = client->alwaysFriendly != 0 ? 0 : 1;
  SendSystemMessage(client, client->alwaysFriendly != 0 ? "Enemy creatures will now NOT attack you on sight"
                                                        : "Enemy creatures will now attack you on sight");
}

void GiveExperience(mapChannelClient_t* client, const char* args) {
  const std::int32_t amount = WholeNumber(args);
  if (amount > 0) AddExperience(client, amount);
}

void GiveCredits(mapChannelClient_t* client, const char* args) {
  const std::int32_t amount = WholeNumber(args);
  if (amount > 0) AddCredits(client, amount);
}

void GivePrestige(mapChannelClient_t* client, const char* args) {
  const std::int32_t amount = WholeNumber(args);
  if (amount > 0) AddPrestige(client, amount);
}

void GiveItem(mapChannelClient_t* client, const char* args) {
  std::int32_t templateId = 0, count = 0;
  if (!ScanInt(&args, &templateId) || !ScanInt(&args, &count)) return;
  item_t* item = CreateItem(WorldOf(client), static_cast<std::uint32_t>(templateId), count);
  if (item != nullptr) AddToInventory(client, item);
}

void SaveNow(mapChannelClient_t* client, const char*) { SavePlayer(client); }

void TestMovement(mapChannelClient_t* client, const char*) { SendTestMovement(client->connection.get()); }

void Rqs(mapChannelClient_t* client, const char*) { SendCall(client, kObjectService, kMethodRqs, EmptyArgs()); }

void MakeMeDie(mapChannelClient_t* client, const char*) {
  actor_t* actor = ActorOf(client);
  actor->health = 0;
  actor->dead = 1;
  SendToActorCell(client, kMethodKilled, EmptyArgs());
  SendSystemMessage(client, "Killed!");
}

void ReviveMe(mapChannelClient_t* client, const char*) {
  actor_t* actor = ActorOf(client);
  actor->health = actor->healthMax;
  actor->dead = 0;
  SendToActorCell(client, kMethodRevived, IntArgs({0}));
  SendSystemMessage(client, "Revived!");
}

void ControlPoint(mapChannelClient_t* client, const char*) {
  if (SpawnControlPoint(client) == nullptr) {
    SendSystemMessage(client, "Too many objects on this map");
    return;
  }
  SendSystemMessage(client, "ControlPoint spawned!");
}

void State(mapChannelClient_t* client, const char* args) {
  std::uint32_t entity = 0;
  std::int32_t state = 0;
  if (!ScanUnsigned(&args, &entity) || !ScanAnyBase(&args, &state)) return;
  SendCall(client, entity, kMethodUseState, IntArgs({state, kUseStateMs}));
}

void LogosMarker(mapChannelClient_t* client, const char*) { SendSystemMessage(client, "Power Logos spawned!"); }

void GmMode(mapChannelClient_t* client, const char*) {
  SendCall(client, kObjectService, kMethodGmMode, BoolArgs(true));
  SendSystemMessage(client, "GM Mode enabled!");
}

void Save(mapChannelClient_t* client, const char*) {
  SendSystemMessage(client, client->player->target == 0 ? "No entity selected" : "Cannot save selected entity");
}

void Traffic(mapChannelClient_t* client, const char*) {
  const unsigned long long sent = client->connection->bytesSent.load();
  char line[96];
  std::snprintf(line, sizeof(line), "S>C %llu bytes (%lluKB / %lluMB)\n", sent, sent >> 10, sent >> 20);
  SendSystemMessage(client, line);
}

void Where(mapChannelClient_t* client, const char*) {
  const actor_t* actor = ActorOf(client);
  char line[256];
  std::snprintf(line, sizeof(line), "Location:\nx = %f\ny = %f\nz = %f\nrot = %f\nMapId = %d\n",
                static_cast<double>(actor->position[0]), static_cast<double>(actor->position[1]),
                static_cast<double>(actor->position[2]), static_cast<double>(actor->rotation), actor->mapId);
  SendSystemMessage(client, line);
}

void SetRegion(mapChannelClient_t* client, const char* args) {
  std::int32_t region = 0;
  if (!ScanAnyBase(&args, &region)) return;
  packetWriter_t w;
  StartBlock(&w);
  BeginTuple(&w);
  BeginList(&w);
  WriteInt(&w, region);
  EndTuple(&w);
  EndTuple(&w);
  SendCall(client, ActorObject(client), kMethodRegion, w);
}

void Look(mapChannelClient_t* client, const char* args) {
  const bool word = !Words(args).empty();
  SendSystemMessage(client, word ? ".look needs to be updated :(" : "Wrong syntax");
}

void Speed(mapChannelClient_t* client, const char* args) {
  const float value = static_cast<float>(std::strtod(args, nullptr));
  if (!std::isfinite(value)) return;
  packetWriter_t w;
  StartBlock(&w);
  BeginTuple(&w);
  WriteFloat(&w, value);
  EndTuple(&w);
  SendToActorCell(client, kMethodSpeed, w);
}

void SetClass(mapChannelClient_t* client, const char* args) {
  client->player->classId = WholeNumber(args);
  SendCall(client, ActorObject(client), kMethodClass, IntArgs({client->player->classId}));
}

void GoTo(mapChannelClient_t* client, const char* args) {
  const std::vector<std::string> words = Words(args);
  float at[3];
  if (words.size() < 3) return;
  for (int i = 0; i < 3; ++i) {
    if (!ScanFiniteFloat(words[static_cast<std::size_t>(i)].c_str(), &at[i])) return;
  }
  actor_t* actor = ActorOf(client);
  actor->position[0] = at[0];
  actor->position[1] = at[1] + 0.5f;
  actor->position[2] = at[2];
  SendMovementTo(client, PositionUpdate(actor));
}

void MakeObject(mapChannelClient_t* client, const char* args) {
  const char* rest = args;
  if (*rest == '\0') {
    SendSystemMessage(client, "Wrong syntax");
    return;
  }
  std::int32_t entityClass = 0;
  ScanInt(&rest, &entityClass);
  worldRandom_t* random = &WorldOf(client)->random;
  const std::int32_t r1 = WorldRandom(random);
  const std::int32_t r2 = WorldRandom(random);
  const std::int32_t id = r1 * 6500 + r2 + 100000;
  packetWriter_t w;
  StartBlock(&w);
  BeginTuple(&w);
  WriteInt(&w, id);
  WriteInt(&w, entityClass);
  WriteNone(&w);
  EndTuple(&w);
  SendCall(client, kObjectService, kMethodCreateObject, w);
  const actor_t* actor = ActorOf(client);
  StartBlock(&w);
  BeginTuple(&w);
  BeginTuple(&w);
  WriteFloat(&w, actor->position[0]);
  WriteFloat(&w, actor->position[1]);
  WriteFloat(&w, actor->position[2] + 5.0f);
  EndTuple(&w);
  BeginTuple(&w);
  for (float q : {0.0f, 0.0f, 0.0f, 1.0f}) WriteFloat(&w, q);
  EndTuple(&w);
  EndTuple(&w);
  SendCall(client, static_cast<std::uint32_t>(id), kMethodPosition, w);
  SendSystemMessage(client, "Created object");
}

void Teleport(mapChannelClient_t* client, const char* args) {
  std::int32_t unused = 0, x = 0, y = 0, z = 0;
  if (ScanInt(&args, &unused) && ScanInt(&args, &x) && ScanInt(&args, &y)) ScanInt(&args, &z);
  SendSystemMessage(client, "Teleporting...");
  actor_t* actor = ActorOf(client);
  actor->position[0] = static_cast<float>(x);
  actor->position[1] = static_cast<float>(y);
  actor->position[2] = static_cast<float>(z);
  MoveInGrid(client);
}

enum class match_t { kExact, kPrefix };

// The console's side of a row. A row with a chat text and a console word is
// one command in both places: typed in the window it names its player
// first ("give NAME TEMPLATE COUNT"), typed in chat it acts on the caller
// (".giveitem TEMPLATE COUNT"); both run the row's `run`.
struct consoleForm_t {
  const char* word = nullptr;   // null: chat only
  const char* usage = "";       // what follows the word
  bool player = false;          // the first word names a player in the world
  bool playerOptional = false;  // without a name the row runs for every player
  std::int32_t numbers = 0;     // whole numbers that must follow the name
  std::int64_t low = 0, high = 0;
  // Rows without a player: the whole rest of the line.
  void (*runWorld)(mapChannelList_t* world, const char* args) = nullptr;
};

struct command_t {
  match_t match;
  const char* text;  // chat; a prefix includes its trailing space; null: console only
  // `args`: what follows the command's text (empty for an exact match).
  void (*run)(mapChannelClient_t* client, const char* args);
  consoleForm_t console = {};
};

void Reply(const std::string& line) { ms::Log(ms::kInfo, " %s\r\n", line.c_str()); }

std::vector<mapChannelClient_t*> PlayersOf(mapChannelList_t* world) {
  std::vector<mapChannelClient_t*> players;
  for (std::int32_t c = 0; c < world->count; ++c) {
    for (const std::unique_ptr<mapChannelClient_t>& client : world->channels[c].clients) {
      if (client->player && !client->leaving) players.push_back(client.get());
    }
  }
  return players;
}

const char* NameOf(const mapChannelClient_t* client) { return client->player->actor->firstName; }

void Unstuck(mapChannelClient_t* client, const char*) {
  actor_t* actor = ActorOf(client);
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

void Help(mapChannelList_t* world, const char* args);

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

// The host takes "account add NAME" itself, since it asks for a password;
// what reaches the world is some other form.
void AccountUsage(mapChannelList_t*, const char*) {
  Reply("Type: account add NAME   (a friend's account; its password is asked for and not shown)");
}

void Backup(mapChannelList_t* world, const char*) {
  if (world->console.backup == nullptr) {
    Reply("Backups are not available for this database");
    return;
  }
  world->console.backup(world->console.context);
}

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

// Tried in this order; the first that matches runs. Console-only rows have
// no chat text.
constexpr command_t kCommands[] = {
    {match_t::kPrefix, ".hurtme", HurtMe},
    {match_t::kPrefix, ".alwaysfriendly", AlwaysFriendly},
    {match_t::kPrefix, ".givexp ", GiveExperience,
     {.word = "xp", .usage = "NAME AMOUNT", .player = true, .numbers = 1, .low = 1, .high = INT32_MAX}},
    {match_t::kPrefix, ".givecredits ", GiveCredits},
    {match_t::kPrefix, ".giveprestige ", GivePrestige},
    {match_t::kPrefix, ".giveitem ", GiveItem,
     {.word = "give", .usage = "NAME TEMPLATE COUNT", .player = true, .numbers = 2, .low = 1, .high = INT32_MAX}},
    {match_t::kExact, ".savedb", SaveNow, {.word = "save", .usage = "[NAME]", .player = true, .playerOptional = true}},
    {match_t::kExact, "_test1", TestMovement},
    {match_t::kExact, ".rqs", Rqs},
    {match_t::kExact, ".makemedie", MakeMeDie},
    {match_t::kExact, ".reviveme", ReviveMe},
    {match_t::kExact, ".ccp", ControlPoint},
    {match_t::kPrefix, ".state ", State},
    {match_t::kExact, ".logosmarker", LogosMarker},
    {match_t::kExact, ".gm", GmMode},
    {match_t::kExact, ".save", Save},
    {match_t::kExact, ".traffic", Traffic},
    {match_t::kExact, ".where", Where},
    {match_t::kPrefix, ".setregion ", SetRegion},
    {match_t::kPrefix, ".look ", Look},
    {match_t::kPrefix, ".speed ", Speed},
    {match_t::kPrefix, ".setclass ", SetClass},
    {match_t::kPrefix, ".goto ", GoTo},
    {match_t::kPrefix, ".obj ", MakeObject},
    {match_t::kPrefix, ".teleport ", Teleport},
    {match_t::kExact, nullptr, Unstuck, {.word = "unstuck", .usage = "NAME", .player = true}},
    {match_t::kExact, nullptr, Kick, {.word = "kick", .usage = "NAME", .player = true}},
    {match_t::kExact, nullptr, nullptr, {.word = "help", .runWorld = Help}},
    {match_t::kExact, nullptr, nullptr, {.word = "who", .runWorld = Who}},
    {match_t::kExact, nullptr, nullptr, {.word = "items", .usage = "[TEXT]", .runWorld = ListItemTemplates}},
    {match_t::kExact, nullptr, nullptr, {.word = "say", .usage = "TEXT", .runWorld = SayToAll}},
    {match_t::kExact, nullptr, nullptr, {.word = "backup", .runWorld = Backup}},
    {match_t::kExact, nullptr, nullptr, {.word = "export", .usage = "NAME FILE", .runWorld = Export}},
    {match_t::kExact, nullptr, nullptr, {.word = "import", .usage = "FILE [SLOT]", .runWorld = Import}},
    {match_t::kExact, nullptr, nullptr, {.word = "account", .usage = "add NAME", .runWorld = AccountUsage}},
    {match_t::kExact, nullptr, nullptr, {.word = "stop", .runWorld = StopProgram}},
};

// In the order of the words, whatever the table's order.
void Help(mapChannelList_t*, const char*) {
  std::vector<std::string> lines;
  for (const command_t& command : kCommands) {
    if (command.console.word == nullptr) continue;
    std::string line = std::string("  ") + command.console.word;
    if (*command.console.usage != '\0') line += std::string(" ") + command.console.usage;
    if (command.text != nullptr) {
      std::string chat = command.text;
      while (!chat.empty() && chat.back() == ' ') chat.pop_back();
      line += "   (in chat: " + chat + ")";
    }
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  Reply("Commands:");
  for (const std::string& line : lines) Reply(line);
}

// A console row that names a player: the name, the numbers it needs, then
// the row's run with what follows the name.
void RunForPlayer(mapChannelList_t* world, const command_t& command, const char* args) {
  const consoleForm_t& form = command.console;
  const std::string usage = std::string(form.word) + " " + form.usage;
  const char* rest = args;
  std::string name;
  if (!ScanWordOf(&rest, &name)) {
    if (form.playerOptional) {
      const std::vector<mapChannelClient_t*> players = PlayersOf(world);
      for (mapChannelClient_t* client : players) command.run(client, "");
      Reply(std::string(form.word) + ": done for " + std::to_string(players.size()) +
            (players.size() == 1 ? " player" : " players"));
      return;
    }
    Reply("Missing player name: " + usage);
    return;
  }
  const std::vector<std::string> numbers = Words(rest);
  if (static_cast<std::int32_t>(numbers.size()) < form.numbers) {
    Reply("Missing number: " + usage);
    return;
  }
  if (static_cast<std::int32_t>(numbers.size()) > form.numbers) {
    Reply("Too many words: " + usage);
    return;
  }
  for (const std::string& word : numbers) {
    std::int64_t value = 0;
    if (!WholeNumberIn(word, form.low, form.high, &value)) {
      Reply("Not a whole number from " + std::to_string(form.low) + " to " + std::to_string(form.high) + ": \"" +
            word + "\" (" + usage + ")");
      return;
    }
  }
  mapChannelClient_t* client = FindPlayerByName(&world->indexes, name.c_str());
  if (client == nullptr || !client->player || client->leaving) {
    Reply("Nobody named " + name + " is in the world");
    return;
  }
  if (command.run == &GiveItem && FindItemTemplate(static_cast<std::uint32_t>(std::stoll(numbers[0]))) == nullptr) {
    Reply("No item template " + numbers[0] + ": items lists them");
    return;
  }
  const std::string who = NameOf(client);
  command.run(client, rest);
  if (command.text != nullptr) Reply(std::string(form.word) + " " + who + (*rest != '\0' ? std::string(rest) : "") + ": done");
}

bool Matches(const command_t& command, const char* text) {
  if (command.text == nullptr) return false;
  if (command.match == match_t::kExact) return std::strcmp(text, command.text) == 0;
  return std::strncmp(text, command.text, std::strlen(command.text)) == 0;
}

}  // namespace

bool RunCommand(mapChannelClient_t* client, const char* text) {
  if (!client->player) return false;
  for (const command_t& command : kCommands) {
    if (!Matches(command, text)) continue;
    command.run(client, text + std::strlen(command.text));
    return true;
  }
  return false;
}

void RunConsoleLine(mapChannelList_t* world, const std::string& line) {
  world->owner.Check("RunConsoleLine");
  const char* rest = line.c_str();
  std::string word;
  if (!ScanWordOf(&rest, &word)) return;
  while (*rest == ' ' || *rest == '\t') ++rest;
  for (const command_t& command : kCommands) {
    if (command.console.word == nullptr || word != command.console.word) continue;
    if (command.console.runWorld != nullptr) {
      command.console.runWorld(world, rest);
    } else {
      RunForPlayer(world, command, rest);
    }
    return;
  }
  Reply("Unknown command \"" + word + "\": type help for the list");
}

bool PostConsoleLine(mapChannelList_t* world, const std::string& line) {
  {
    ms::SpinLockGuard guard(&world->console.lock);
    if (world->console.lines.size() >= kMaxConsoleLines) return false;
    world->console.lines.push_back(line);
  }
  WakeWorld(world);
  return true;
}

void RunConsoleLines(mapChannelList_t* world) {
  std::deque<std::string> lines;
  {
    ms::SpinLockGuard guard(&world->console.lock);
    lines.swap(world->console.lines);
  }
  for (const std::string& line : lines) RunConsoleLine(world, line);
}
