// A position or speed that is not finite changes nothing.
#include "game/world/chat_commands.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "game/net/frame_builder.h"
#include "game/net/frame_sender.h"
#include "game/net/game_client.h"
#include "game/net/packet_writer.h"
#include "game/world/broadcast.h"
#include "game/world/channel_clients.h"
#include "game/world/chat.h"
#include "game/world/combat.h"
#include "game/world/command_args.h"
#include "game/world/control_point.h"
#include "game/world/items.h"
#include "game/world/keeping.h"
#include "game/world/map_channel.h"
#include "game/world/player.h"
#include "game/world/progression.h"
#include "game/world/visibility.h"
#include "game/world/world_protocol.h"
#include "game/world/world_random.h"

namespace commands {
namespace {

// How long each use-state call lasts, in milliseconds.
constexpr std::int32_t kUseStateMs = 10000;

actor_t* ActorOf(mapChannelClient_t* client) { return client->player->actor.get(); }

// Sends to the observers of the caller's grid cell, addressed to the caller's actor object.
void SendToActorCell(mapChannelClient_t* client, std::uint32_t method, const packetWriter_t& w) {
  SendToCell(client->channel, ActorOf(client), ActorObject(client), method, w);
}

}  // namespace

void HurtMe(mapChannelClient_t* client, const char*) {
  actor_t* actor = ActorOf(client);
  // Integer halving turns 7 into 3 and 1 into 0. No death handling runs here, even when health
  // reaches 0.
  actor->health /= 2;
  SendHealth(client->channel, actor);
}

void AlwaysFriendly(mapChannelClient_t* client, const char*) {
  // Any nonzero value switches to 0, and 0 switches to 1.
  client->alwaysFriendly = client->alwaysFriendly != 0 ? 0 : 1;
  SendSystemMessage(client, client->alwaysFriendly != 0 ? "Enemy creatures will now NOT attack you on sight"
                                                        : "Enemy creatures will now attack you on sight");
}

void GiveExperience(mapChannelClient_t* client, const char* args) {
  const std::int32_t amount = WholeNumber(args);
  // Only a positive result from WholeNumber is granted.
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
  // Both the template id and the count must scan. A null result from CreateItem adds nothing.
  if (!ScanInt(&args, &templateId) || !ScanInt(&args, &count)) return;
  item_t* item = CreateItem(WorldOf(client), static_cast<std::uint32_t>(templateId), count);
  if (item != nullptr) AddToInventory(client, item);
}

void SaveNow(mapChannelClient_t* client, const char*) { SavePlayer(client); }

void TestMovement(mapChannelClient_t* client, const char*) { SendTestMovement(client->connection.get()); }

void Rqs(mapChannelClient_t* client, const char*) { SendCall(client, kObjectService, kMethodRqs, EmptyArgs()); }

void MakeMeDie(mapChannelClient_t* client, const char*) {
  actor_t* actor = ActorOf(client);
  // Sets the death state directly, without the died and hospital calls that Die in combat.cpp
  // sends.
  actor->health = 0;
  actor->dead = 1;
  SendToActorCell(client, kMethodKilled, EmptyArgs());
  SendSystemMessage(client, "Killed!");
}

void ReviveMe(mapChannelClient_t* client, const char*) {
  actor_t* actor = ActorOf(client);
  // Restores health to its maximum and sends observers the same revive call that Respawn sends,
  // but the position does not change.
  actor->health = actor->healthMax;
  actor->dead = 0;
  SendToActorCell(client, kMethodRevived, IntArgs({0}));
  SendSystemMessage(client, "Revived!");
}

void ControlPoint(mapChannelClient_t* client, const char*) {
  // A null result is reported as the map having too many objects.
  if (SpawnControlPoint(client) == nullptr) {
    SendSystemMessage(client, "Too many objects on this map");
    return;
  }
  SendSystemMessage(client, "ControlPoint spawned!");
}

void State(mapChannelClient_t* client, const char* args) {
  std::uint32_t entity = 0;
  std::int32_t state = 0;
  // The entity is read as unsigned and the state in any base. If either fails to scan, nothing is
  // sent.
  if (!ScanUnsigned(&args, &entity) || !ScanAnyBase(&args, &state)) return;
  // The call goes only to the caller's client, addressed to the named entity.
  SendCall(client, entity, kMethodUseState, IntArgs({state, kUseStateMs}));
}

// Only replies; no object is spawned.
void LogosMarker(mapChannelClient_t* client, const char*) { SendSystemMessage(client, "Power Logos spawned!"); }

void GmMode(mapChannelClient_t* client, const char*) {
  SendCall(client, kObjectService, kMethodGmMode, BoolArgs(true));
  SendSystemMessage(client, "GM Mode enabled!");
}

void Save(mapChannelClient_t* client, const char*) {
  // Nothing is saved in either case. The reply depends only on whether a target is set.
  SendSystemMessage(client, client->player->target == 0 ? "No entity selected" : "Cannot save selected entity");
}

void Traffic(mapChannelClient_t* client, const char*) {
  const unsigned long long sent = client->connection->bytesSent.load();
  char line[96];
  // The shifts round down: 5000 bytes show as 4KB and 0MB.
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
  // A region that does not scan sends nothing. The single value goes in a list inside the argument
  // tuple.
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
  // Any argument word gives the not-updated notice, and no words give the syntax message.
  const bool word = !Words(args).empty();
  SendSystemMessage(client, word ? ".look needs to be updated :(" : "Wrong syntax");
}

void Speed(mapChannelClient_t* client, const char* args) {
  // Text that is not a number parses as 0, which is finite and is sent.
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
  // The class is stored first, and the reply echoes the stored value.
  client->player->classId = WholeNumber(args);
  SendCall(client, ActorObject(client), kMethodClass, IntArgs({client->player->classId}));
}

void GoTo(mapChannelClient_t* client, const char* args) {
  const std::vector<std::string> words = Words(args);
  float at[3];
  // Fewer than three words, or any word that is not a finite float, leaves the position unchanged.
  if (words.size() < 3) return;
  for (int i = 0; i < 3; ++i) {
    if (!ScanFiniteFloat(words[static_cast<std::size_t>(i)].c_str(), &at[i])) return;
  }
  actor_t* actor = ActorOf(client);
  actor->position[0] = at[0];
  // The height is raised by half a unit.
  actor->position[1] = at[1] + 0.5f;
  actor->position[2] = at[2];
  // Only the caller gets this movement.
  SendMovementTo(client, PositionUpdate(actor));
}

void MakeObject(mapChannelClient_t* client, const char* args) {
  const char* rest = args;
  // Only an empty argument is rejected. A class that does not scan stays 0.
  if (*rest == '\0') {
    SendSystemMessage(client, "Wrong syntax");
    return;
  }
  std::int32_t entityClass = 0;
  ScanInt(&rest, &entityClass);
  worldRandom_t* random = &WorldOf(client)->random;
  const std::int32_t r1 = WorldRandom(random);
  const std::int32_t r2 = WorldRandom(random);
  // For example, draws of 3 and 42 give the id 3*6500 + 42 + 100000 = 119542.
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
  // The writer is restarted for the second call. It sends a position 5 units up on the third axis
  // and a rotation of (0, 0, 0, 1).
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
  // The first number is discarded. Coordinates that do not scan stay 0, and the teleport still
  // runs.
  if (ScanInt(&args, &unused) && ScanInt(&args, &x) && ScanInt(&args, &y)) ScanInt(&args, &z);
  SendSystemMessage(client, "Teleporting...");
  actor_t* actor = ActorOf(client);
  actor->position[0] = static_cast<float>(x);
  actor->position[1] = static_cast<float>(y);
  actor->position[2] = static_cast<float>(z);
  // MoveInGrid gets the new position; this function sends no movement call to the client itself.
  MoveInGrid(client);
}

}  // namespace commands
