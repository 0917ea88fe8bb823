#include "game/world/dispatch.h"

#include <cstdio>

#include "game/net/packet_reader.h"
#include "game/net/packet_writer.h"
#include "game/store/character_store.h"
#include "game/world/broadcast.h"
#include "game/world/chat_channels.h"
#include "game/world/grid.h"
#include "game/world/items.h"
#include "game/world/map_channel.h"
#include "game/world/player.h"
#include "platform/system.h"

namespace {

std::uint32_t ActorObject(const mapChannelClient_t* client) {
  return static_cast<std::uint32_t>(client->player->actor->id);
}

// Strict reads: false when the value is missing or of another type.
bool ReadIntStrict(packetReader_t* r, std::int32_t* out) {
  std::uint32_t before = r->position;
  *out = ReadInt(r);
  return r->error == 0 && r->position != before;
}

bool ReadLongStrict(packetReader_t* r, std::int64_t* out) {
  std::uint32_t before = r->position;
  *out = ReadInt64(r);
  return r->error == 0 && r->position != before;
}

// actor / 575 (drawn) to the observers of the actor's cell.
void SendWeaponDrawn(mapChannelClient_t* client, bool drawn) {
  packetWriter_t w;
  StartBlock(&w);
  BeginTuple(&w);
  if (drawn) {
    WriteTrue(&w);
  } else {
    WriteFalse(&w);
  }
  EndTuple(&w);
  SendToCell(client->channel, client->player->actor.get(), ActorObject(client), 575, w);
}

void DeclareContainer(mapChannelClient_t* client, std::int32_t container, std::int32_t size) {
  packetWriter_t w;
  StartBlock(&w);
  BeginTuple(&w);
  WriteInt(&w, container);
  BeginList(&w);
  EndTuple(&w);
  WriteInt(&w, size);
  EndTuple(&w);
  SendCall(client, kObjectContainers, 86, w);
}

void EnterWorld(mapChannelClient_t* client) {
  if (client->player || !client->characterRecord) return;
  CreatePlayer(client, *client->characterRecord);
  EnterGrid(client);
  SendInitialState(client);
  IndexPlayer(client);
  JoinMapChannel(client);
  DeclareContainer(client, kContainerInventory, 250);
  DeclareContainer(client, kContainerWeapons, 5);
  DeclareContainer(client, kContainerEquipment, 5);
  client->characterRecord.reset();
}

void SpendPoints(mapChannelClient_t* client, packetReader_t* r) {
  if (!ReadTupleHeader(r)) return;
  std::int32_t a = ReadInt(r);
  std::int32_t b = ReadInt(r);
  std::int32_t c = ReadInt(r);
  SpendAttributePoints(client, a, b, c);
}

void Echo(mapChannelClient_t* client, std::int64_t value) {
  packetWriter_t w;
  StartBlock(&w);
  BeginTuple(&w);
  WriteLong(&w, value);
  EndTuple(&w);
  SendCall(client, ActorObject(client), 202, w);
}

void SetAbilitySlot(mapChannelClient_t* client, packetReader_t* r) {
  if (!ReadTupleHeader(r)) return;
  std::int32_t slot = 0;
  std::int64_t ability = 0, value = 0;
  if (!ReadIntStrict(r, &slot) || !ReadLongStrict(r, &ability) || !ReadLongStrict(r, &value)) return;
  if (slot < 0 || slot >= kAbilitySlots) return;
  client->player->abilitySlots[slot] = static_cast<std::int32_t>(ability);
  client->player->abilityValues[slot] = static_cast<std::int32_t>(value);
  SendAbilitySlots(client);
}

void ToggleFlag(mapChannelClient_t* client) {
  actor_t* actor = client->player->actor.get();
  actor->toggleFlag = actor->toggleFlag != 0 ? 0 : 1;
  packetWriter_t w;
  StartBlock(&w);
  BeginTuple(&w);
  WriteInt(&w, actor->toggleFlag);
  EndTuple(&w);
  SendToCellOf(client, ActorObject(client), 96, w);
}

void StoreOption(mapChannelClient_t* client, packetReader_t* r) {
  if (!ReadTupleHeader(r)) return;
  std::int32_t value = ReadInt(r);
  client->player->optionByte = static_cast<std::uint8_t>(value & 0xFF);
  packetWriter_t w;
  StartBlock(&w);
  BeginTuple(&w);
  WriteInt(&w, value);
  WriteTrue(&w);
  EndTuple(&w);
  SendCall(client, ActorObject(client), 394, w);
}

void RequestLogout(mapChannelClient_t* client) {
  packetWriter_t w;
  StartBlock(&w);
  BeginTuple(&w);
  WriteInt(&w, 0);
  EndTuple(&w);
  SendCall(client, kObjectService5, 819, w);
  client->logoutRequested = 1;
  client->logoutTick = platform::TickCountMs();
}

}  // namespace

void DispatchMethod(mapChannelClient_t* client, std::uint32_t method, const std::uint8_t* args,
                    std::uint32_t length) {
  packetReader_t reader;
  Attach(&reader, args, length);
  packetReader_t* r = &reader;
  const bool hasPlayer = client->player != nullptr;

  switch (method) {
    case 107:
      EnterWorld(client);
      return;
    case 820:
      RequestLogout(client);
      return;
    case 10000040:
      if (client->logoutRequested) client->leaving = 1;
      return;
    default:
      break;
  }
  if (!hasPlayer) return;

  switch (method) {
    case 26:
      SpendPoints(client, r);
      break;
    case 43:
      client->player->target = 0;
      break;
    case 164:
      ToggleFlag(client);
      break;
    case 201: {
      std::int64_t target = 0;
      if (ReadTupleHeader(r) && ReadLongStrict(r, &target)) client->player->target = static_cast<std::uint64_t>(target);
      break;
    }
    case 202:
      if (ReadTupleHeader(r)) Echo(client, ReadInt64(r));
      break;
    case 255:
      Echo(client, 0);
      break;
    case 410:
      ReadTupleHeader(r);
      break;
    case 472:
      if (ReadTupleHeader(r)) TrainSkills(client, r);
      break;
    case 506:
      StoreOption(client, r);
      break;
    case 522:
      SetAbilitySlot(client, r);
      break;
    case 530:
      std::printf("item_recv_RequestWeaponDraw\n");
      std::fflush(stdout);
      SendWeaponDrawn(client, true);
      break;
    case 532:
      std::printf("item_recv_RequestWeaponStow\n");
      std::fflush(stdout);
      SendWeaponDrawn(client, false);
      break;
    default:
      // Items, chat and weapons: not handled yet, ignored like unknown methods.
      break;
  }
}
