// The messages that describe a player: its initial state, its appearance and
// its introduction to the clients that see it.
#include "data/static_tables.h"
#include "game/net/frame.h"
#include "game/net/packet_writer.h"
#include "game/world/broadcast.h"
#include "game/world/grid.h"
#include "game/world/map_channel.h"
#include "game/world/player.h"
#include "platform/system.h"

namespace {

std::uint32_t ActorObject(const mapChannelClient_t* client) {
  return static_cast<std::uint32_t>(client->player->actor->id);
}

void WriteColour(packetWriter_t* w, std::uint32_t hue) {
  BeginTuple(w);
  for (int i = 0; i < 4; ++i) WriteInt(w, static_cast<std::int32_t>((hue >> (8 * i)) & 0xFF));
  EndTuple(w);
}

void BuildAppearance(const playerState_t* player, packetWriter_t* w) {
  StartBlock(w);
  BeginTuple(w);
  BeginDict(w);
  for (int i = 0; i < kAppearanceSlots; ++i) {
    const appearancePair_t& pair = player->appearance[i];
    if (pair.classId == 0) continue;
    WriteInt(w, i + 1);
    BeginTuple(w);
    WriteInt(w, pair.classId);
    WriteColour(w, pair.hue);
    WriteColour(w, pair.hue);
    EndTuple(w);
  }
  EndDict(w);
  EndTuple(w);
}

movementUpdate_t PositionUpdate(const actor_t* actor) {
  movementUpdate_t update{};
  update.entityId = static_cast<std::uint64_t>(static_cast<std::int64_t>(actor->id));
  update.x = TruncateToInt(actor->position[0] * 256.0);
  update.y = TruncateToInt(actor->position[1] * 256.0);
  update.z = TruncateToInt(actor->position[2] * 256.0);
  return update;
}

void OneInt(packetWriter_t* w, std::int32_t v) {
  StartBlock(w);
  BeginTuple(w);
  WriteInt(w, v);
  EndTuple(w);
}

void OneUnicode(packetWriter_t* w, const char* text) {
  StartBlock(w);
  BeginTuple(w);
  WriteUnicode(w, text);
  EndTuple(w);
}

// The frame of introduction step `step` (1-15) about `subject`. False when it
// cannot be framed.
bool BuildIntroductionStep(const mapChannelClient_t* subject, int step, frameBuffer_t* frame) {
  const playerState_t* player = subject->player.get();
  const actor_t* actor = player->actor.get();
  const std::uint32_t object = static_cast<std::uint32_t>(actor->id);
  packetWriter_t w;
  std::uint32_t method = 0;
  std::uint32_t target = object;
  switch (step) {
    case 1:
      StartBlock(&w);
      BeginTuple(&w);
      WriteInt(&w, actor->id);
      WriteInt(&w, actor->entityClass);
      WriteNone(&w);
      EndTuple(&w);
      target = kObjectService5;
      method = 49;
      break;
    case 2:
      BuildStatPacket(subject, &w);
      method = 29;
      break;
    case 3:
      StartBlock(&w);
      BeginTuple(&w);
      WriteInt(&w, 0);
      WriteInt(&w, 0);
      EndTuple(&w);
      method = 622;
      break;
    case 4:
      BuildAppearance(player, &w);
      method = 27;
      break;
    case 5:
      StartBlock(&w);
      BeginTuple(&w);
      WriteTrue(&w);
      EndTuple(&w);
      method = 14;
      break;
    case 6:
      OneInt(&w, actor->level);
      method = 103;
      break;
    case 7:
      OneInt(&w, player->classId);
      method = 40;
      break;
    case 8:
      OneUnicode(&w, actor->firstName);
      method = 427;
      break;
    case 9:
      OneUnicode(&w, actor->lastName);
      method = 16;
      break;
    case 10:
      OneInt(&w, actor->toggleFlag);
      method = 96;
      break;
    case 11:
      StartBlock(&w);
      BeginTuple(&w);
      BeginList(&w);
      EndTuple(&w);
      EndTuple(&w);
      method = 477;
      break;
    case 12:
      StartBlock(&w);
      BeginTuple(&w);
      BeginTuple(&w);
      for (float v : actor->position) WriteInt(&w, TruncateToInt(v));
      EndTuple(&w);
      BeginTuple(&w);
      WriteFloat(&w, 0.0f);
      WriteFloat(&w, 0.0f);
      WriteFloat(&w, 0.0f);
      WriteFloat(&w, 1.0f);
      EndTuple(&w);
      EndTuple(&w);
      method = 243;
      break;
    case 13:
      OneInt(&w, 0);
      method = 211;
      break;
    case 14:
      OneInt(&w, 268435455);
      method = 710;
      break;
    case 15:
      return BuildMovementFrame(frame, PositionUpdate(actor));
    default:
      return false;
  }
  if (!BlockReady(&w)) return false;
  return BuildMethodCallFrame(frame, target, method, w.buffer, w.position);
}

}  // namespace

void SendAppearance(mapChannelClient_t* client) {
  packetWriter_t w;
  BuildAppearance(client->player.get(), &w);
  SendToCellOf(client, ActorObject(client), 27, w);
}

void SendAbilitySlots(mapChannelClient_t* client) {
  const playerState_t* player = client->player.get();
  packetWriter_t w;
  StartBlock(&w);
  BeginTuple(&w);
  BeginDict(&w);
  for (int i = 0; i < kAbilitySlots; ++i) {
    if (player->abilitySlots[i] == 0) continue;
    WriteInt(&w, i);
    BeginTuple(&w);
    WriteInt(&w, player->abilitySlots[i]);
    WriteInt(&w, player->abilityValues[i]);
    WriteNone(&w);
    EndTuple(&w);
  }
  EndDict(&w);
  EndTuple(&w);
  SendCall(client, ActorObject(client), 393, w);
}

void SendInitialState(mapChannelClient_t* client) {
  const playerState_t* player = client->player.get();
  const actor_t* actor = player->actor.get();
  const std::uint32_t object = ActorObject(client);
  packetWriter_t w;

  OneInt(&w, actor->id);
  SendCall(client, kObjectService5, 190, w);
  std::uint64_t seconds = platform::SystemTime100ns() / 10000000u;
  OneInt(&w, static_cast<std::int32_t>(static_cast<std::uint32_t>(seconds)));
  SendCall(client, kObjectClock, 198, w);
  OneInt(&w, static_cast<std::int32_t>(client->channel->contextId));
  SendCall(client, kObjectService5, 362, w);

  const mapInfo_t* map = client->channel->map;
  StartBlock(&w);
  BeginTuple(&w);
  BeginList(&w);
  WriteInt(&w, map != nullptr ? static_cast<std::int32_t>(map->region) : 0);
  EndTuple(&w);
  EndTuple(&w);
  SendCall(client, object, 568, w);

  StartBlock(&w);
  BeginTuple(&w);
  BeginList(&w);
  BeginTuple(&w);
  WriteInt(&w, 1);
  WriteInt(&w, player->credits);
  EndTuple(&w);
  BeginTuple(&w);
  WriteInt(&w, 2);
  WriteInt(&w, player->prestige);
  EndTuple(&w);
  EndTuple(&w);
  EndTuple(&w);
  SendCall(client, object, 10000090, w);

  StartBlock(&w);
  BeginTuple(&w);
  WriteInt(&w, actor->level);
  WriteInt(&w, static_cast<std::int32_t>(player->experience));
  WriteInt(&w, FreeAttributePoints(player));
  WriteInt(&w, 0);
  WriteInt(&w, FreeSkillPoints(player));
  EndTuple(&w);
  SendCall(client, object, 25, w);

  SendSkillState(client);
  SendAbilitySlots(client);
}

void IntroducePlayer(mapChannelClient_t* subject, mapChannelClient_t* const* clients, std::size_t count) {
  if (!subject->player) return;
  frameBuffer_t frame;
  for (int step = 1; step <= 15; ++step) {
    if (!BuildIntroductionStep(subject, step, &frame)) continue;
    for (std::size_t i = 0; i < count; ++i) {
      if (clients[i]->connection) SendFrame(clients[i]->connection.get(), frame);
    }
  }
}

void IntroduceOthers(mapChannelClient_t* viewer, mapChannelClient_t* const* clients, std::size_t count) {
  static const int kSteps[] = {1, 2, 4, 5, 6, 7, 8, 9, 10, 12, 13, 15};
  if (!viewer->connection) return;
  frameBuffer_t frame;
  for (std::size_t i = 0; i < count; ++i) {
    mapChannelClient_t* other = clients[i];
    if (other == viewer || !other->player) continue;
    for (int step : kSteps) {
      if (BuildIntroductionStep(other, step, &frame)) SendFrame(viewer->connection.get(), frame);
    }
  }
}
