#include "game/world/dispatch.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "game/net/packet_reader.h"
#include "game/net/packet_writer.h"
#include "game/store/character_jobs.h"
#include "game/world/broadcast.h"
#include "game/world/chat.h"
#include "game/world/chat_channels.h"
#include "game/world/combat.h"
#include "game/world/effects.h"
#include "game/world/entities.h"
#include "game/world/equipment.h"
#include "game/world/introductions.h"
#include "game/world/items.h"
#include "game/world/keeping.h"
#include "game/world/map_channel.h"
#include "game/world/player.h"
#include "game/world/progression.h"
#include "game/world/visibility.h"
#include "game/world/weapons.h"
#include "game/world/world_object.h"
#include "game/world/world_protocol.h"
#include "game/world/world_random.h"
#include "platform/system.h"

namespace {

using handler_t = void (*)(mapChannelClient_t* client, packetReader_t* r);

struct methodEntry_t {
  std::uint32_t method;
  bool needsPlayer;
  handler_t handler;
};

void DeclareContainer(mapChannelClient_t* client, std::int32_t container, std::int32_t size) {
  packetWriter_t w;
  StartBlock(&w);
  BeginTuple(&w);
  WriteInt(&w, container);
  BeginList(&w);
  EndTuple(&w);
  WriteInt(&w, size);
  EndTuple(&w);
  SendCall(client, kObjectContainers, kMethodDeclareContainer, w);
}

void EnterWorld(mapChannelClient_t* client, packetReader_t*) {
  if (client->player || !client->characterRecord) return;
  const characterRecord_t& record = *client->characterRecord;
  CreatePlayer(client, record);
  std::vector<std::string> skipped;
  ApplyKeptState(client, record, &skipped);
  SendWelcome(client);
  EnterGrid(client);
  SendInitialState(client);
  IndexPlayer(client);
  JoinMapChannel(client);
  DeclareContainer(client, kContainerInventory, 250);
  DeclareContainer(client, kContainerWeapons, 5);
  DeclareContainer(client, kContainerEquipment, 5);
  RestoreKeptItems(client, record.kept, &skipped);
  WarnSkipped(client, skipped);
  client->characterRecord.reset();
}

void RequestLogout(mapChannelClient_t* client, packetReader_t*) {
  SendCall(client, kObjectService, kMethodLogoutAccepted, IntArgs({0}));
  client->logoutRequested = 1;
  client->logoutTick = platform::TickCountMs();
}

void LeaveWorld(mapChannelClient_t* client, packetReader_t*) {
  if (client->logoutRequested) client->leaving = 1;
}

void SpendPoints(mapChannelClient_t* client, packetReader_t* r) {
  if (!ReadTupleHeader(r)) return;
  std::int32_t a = ReadInt(r);
  std::int32_t b = ReadInt(r);
  std::int32_t c = ReadInt(r);
  SpendAttributePoints(client, a, b, c);
}

void ClearTarget(mapChannelClient_t* client, packetReader_t*) { client->player->target = 0; }

void SelectTarget(mapChannelClient_t* client, packetReader_t* r) {
  std::int64_t target = 0;
  if (ReadTupleHeader(r) && ReadLongStrict(r, &target)) client->player->target = static_cast<std::uint64_t>(target);
}

void Echo(mapChannelClient_t* client, packetReader_t* r) {
  if (ReadTupleHeader(r)) SendCall(client, ActorObject(client), kMethodEcho, LongArgs(ReadInt64(r)));
}

void EchoZero(mapChannelClient_t* client, packetReader_t*) {
  SendCall(client, ActorObject(client), kMethodEcho, LongArgs(0));
}

void ReadHeaderOnly(mapChannelClient_t*, packetReader_t* r) { ReadTupleHeader(r); }

void Train(mapChannelClient_t* client, packetReader_t* r) {
  if (ReadTupleHeader(r)) TrainSkills(client, r);
}

void Toggle(mapChannelClient_t* client, packetReader_t*) {
  actor_t* actor = client->player->actor.get();
  actor->toggleFlag = actor->toggleFlag != 0 ? 0 : 1;
  SendToCellOf(client, ActorObject(client), kMethodToggle, IntArgs({actor->toggleFlag}));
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
  SendCall(client, ActorObject(client), kMethodOptionByte, w);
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

void SayLine(mapChannelClient_t* client, packetReader_t* r) {
  char text[kSayTextCapacity];
  if (ReadTupleHeader(r) && ReadString(r, text, sizeof(text)) >= 0) SayOrCommand(client, text);
}

void ShoutLine(mapChannelClient_t* client, packetReader_t* r) {
  char text[kSayTextCapacity];
  if (ReadTupleHeader(r) && ReadString(r, text, sizeof(text)) >= 0) Shout(client, text);
}

// A value that does not decode reads as an empty string.
void TellLine(mapChannelClient_t* client, packetReader_t* r) {
  if (!ReadTupleHeader(r)) return;
  char name[kTellNameCapacity] = {};
  char text[kTellTextCapacity] = {};
  if (ReadString(r, name, sizeof(name)) < 0) name[0] = '\0';
  if (ReadString(r, text, sizeof(text)) < 0) text[0] = '\0';
  Tell(client, name, text);
}

void DiscardItem(mapChannelClient_t* client, packetReader_t* r) {
  std::int32_t id = 0;
  if (!ReadTupleHeader(r) || !ReadIntStrict(r, &id) || id == 0) return;
  item_t* item = FindItem(&WorldOf(client)->entities, static_cast<std::uint32_t>(id));
  if (item != nullptr) ConsumeFromStack(client, item, item->count);
}

void MoveItem(mapChannelClient_t* client, packetReader_t* r) {
  std::int32_t from = 0, to = 0;
  if (!ReadTupleHeader(r) || !ReadIntStrict(r, &from) || !ReadIntStrict(r, &to)) return;
  if (from == to || from < 0 || to < 0 || from >= kInventorySlots || to >= kInventorySlots) return;
  const std::uint64_t moving = client->inventory[from];
  if (moving == 0) return;
  const std::uint64_t displaced = client->inventory[to];
  TakeFromSlot(client, kContainerInventory, from);
  if (displaced != 0) PutInSlot(client, kContainerInventory, displaced, from);
  PutInSlot(client, kContainerInventory, moving, to);
}

// The three ints of methods 514 and 515.
bool ReadSlotMove(packetReader_t* r, std::int32_t* a, std::int32_t* container, std::int32_t* b) {
  return ReadTupleHeader(r) && ReadIntStrict(r, a) && ReadIntStrict(r, container) && ReadIntStrict(r, b);
}

void EquipItem(mapChannelClient_t* client, packetReader_t* r) {
  std::int32_t a = 0, container = 0, e = 0;
  if (ReadSlotMove(r, &a, &container, &e)) Equip(client, a, container, e);
}

void FillWeaponSlot(mapChannelClient_t* client, packetReader_t* r) {
  std::int32_t a = 0, container = 0, w = 0;
  if (ReadSlotMove(r, &a, &container, &w)) SetWeaponSlot(client, a, container, w);
}

void SelectWeapon(mapChannelClient_t* client, packetReader_t* r) {
  std::int32_t slot = 0;
  if (ReadTupleHeader(r) && ReadIntStrict(r, &slot)) SelectWeaponSlot(client, slot);
}

void DescribeItemTemplate(mapChannelClient_t* client, packetReader_t* r) {
  std::int32_t templateId = 0;
  if (ReadTupleHeader(r) && ReadIntStrict(r, &templateId)) {
    DescribeTemplate(client, static_cast<std::uint32_t>(templateId));
  }
}

void StartUse(mapChannelClient_t* client, packetReader_t* r) {
  if (!ReadTupleHeader(r)) return;
  const std::int32_t a = ReadInt(r);
  const std::int32_t b = ReadInt(r);
  const auto objectId = static_cast<std::uint64_t>(ReadInt64(r));
  if (EntityKind(objectId) != kEntityObject) return;
  worldObject_t* object = FindObject(&WorldOf(client)->entities, objectId);
  if (object == nullptr) return;
  client->pendingUseObject = objectId;
  client->pendingUseA = a;
  client->pendingUseB = b;
  if (object->ops != nullptr && object->ops->useStart != nullptr) {
    object->ops->useStart(client->channel, object, client, a, b);
  }
}

void FinishUse(mapChannelClient_t* client, packetReader_t* r) {
  if (!ReadTupleHeader(r)) return;
  const std::int32_t a = ReadInt(r);
  const std::int32_t b = ReadInt(r);
  if (a != client->pendingUseA || b != client->pendingUseB || EntityKind(client->pendingUseObject) != kEntityObject) {
    return;
  }
  worldObject_t* object = FindObject(&WorldOf(client)->entities, client->pendingUseObject);
  if (object != nullptr && object->ops != nullptr && object->ops->useFinish != nullptr) {
    object->ops->useFinish(client->channel, object, client, a, b);
  }
  SendCall(client, ActorObject(client), kMethodActionResolved, IntArgs({a, b}));
  client->pendingUseObject = 0;
  client->pendingUseA = client->pendingUseB = 0;
}

void RespawnAtHospital(mapChannelClient_t* client, packetReader_t* r) {
  if (ReadTupleHeader(r)) Respawn(client);
}

void UseAction(mapChannelClient_t* client, packetReader_t* r) {
  std::int32_t action = 0, value = 0;
  std::int64_t target = 0;
  if (!ReadTupleHeader(r) || !ReadIntStrict(r, &action) || !ReadIntStrict(r, &value) || !ReadLongStrict(r, &target)) {
    return;
  }
  actor_t* actor = client->player->actor.get();
  if (action == kActionInstantHit) {
    const std::int32_t amount = 180 + WorldRandom(&WorldOf(client)->random) % 61;
    StartAction(client->channel, actor, static_cast<std::uint64_t>(target), amount, kActionInstantHit, 1);
  } else if (action == kActionSpeed) {
    AddSpeedEffect(client->channel, actor, value);
  }
}

void Fire(mapChannelClient_t* client, packetReader_t*) { FireOnce(client); }
void ReloadWeapon(mapChannelClient_t* client, packetReader_t*) { Reload(client, false); }
void StopFiring(mapChannelClient_t* client, packetReader_t*) { StopAutoFire(client); }

void StartFiring(mapChannelClient_t* client, packetReader_t* r) {
  if (ReadTupleHeader(r)) StartAutoFire(client);
}

// The byte after the tuple header: 0x11 (the value 1) or 0x01 mean firing.
void FiringFlag(mapChannelClient_t* client, packetReader_t* r) {
  if (!ReadTupleHeader(r)) return;
  const std::int32_t byte = PeekByte(r);
  SetFiring(client, byte == 0x11 || byte == 0x01);
}

// The console line, then actor / 575 to the observers of the actor's cell.
void ShowWeapon(mapChannelClient_t* client, bool drawn) {
  std::printf(drawn ? "item_recv_RequestWeaponDraw\n" : "item_recv_RequestWeaponStow\n");
  std::fflush(stdout);
  SendToCell(client->channel, client->player->actor.get(), ActorObject(client), kMethodWeaponDrawn, BoolArgs(drawn));
}

void DrawWeapon(mapChannelClient_t* client, packetReader_t*) { ShowWeapon(client, true); }
void StowWeapon(mapChannelClient_t* client, packetReader_t*) { ShowWeapon(client, false); }

// Sorted by method number.
constexpr methodEntry_t kMethods[] = {
    {kCallTell, true, TellLine},
    {kCallSpendPoints, true, SpendPoints},
    {kCallClearTarget, true, ClearTarget},
    {kCallEnterWorld, false, EnterWorld},
    {kCallDiscardItem, true, DiscardItem},
    {kCallSay, true, SayLine},
    {kCallToggle, true, Toggle},
    {kCallRespawn, true, RespawnAtHospital},
    {kCallSelectTarget, true, SelectTarget},
    {kCallEcho, true, Echo},
    {kCallShout, true, ShoutLine},
    {kCallEchoZero, true, EchoZero},
    {kCallUseAction, true, UseAction},
    {kCallUseStart, true, StartUse},
    {kCallFireOnce, true, Fire},
    {kCallIgnored410, true, ReadHeaderOnly},
    {kCallTrainSkills, true, Train},
    {kCallMoveItem, true, MoveItem},
    {kCallOptionByte, true, StoreOption},
    {kCallSelectWeaponSlot, true, SelectWeapon},
    {kCallEquip, true, EquipItem},
    {kCallSetWeaponSlot, true, FillWeaponSlot},
    {kCallAbilitySlot, true, SetAbilitySlot},
    {kCallDrawWeapon, true, DrawWeapon},
    {kCallReload, true, ReloadWeapon},
    {kCallStowWeapon, true, StowWeapon},
    {kCallStartAutoFire, true, StartFiring},
    {kCallStopAutoFire, true, StopFiring},
    {kCallDescribeTemplate, true, DescribeItemTemplate},
    {kCallFiringFlag, true, FiringFlag},
    {kCallUseFinish, true, FinishUse},
    {kCallLogoutRequest, false, RequestLogout},
    {kCallChannelTalk, true, ChannelTalk},
    {kCallLeaveWorld, false, LeaveWorld},
};

static_assert(std::is_sorted(std::begin(kMethods), std::end(kMethods),
                             [](const methodEntry_t& a, const methodEntry_t& b) { return a.method < b.method; }));

const methodEntry_t* FindMethod(std::uint32_t method) {
  auto it = std::lower_bound(std::begin(kMethods), std::end(kMethods), method,
                             [](const methodEntry_t& e, std::uint32_t m) { return e.method < m; });
  return it != std::end(kMethods) && it->method == method ? it : nullptr;
}

}  // namespace

void DispatchMethod(mapChannelClient_t* client, std::uint32_t method, const std::uint8_t* args,
                    std::uint32_t length) {
  WorldOf(client)->owner.Check("DispatchMethod");
  const methodEntry_t* entry = FindMethod(method);
  // Unknown methods, and those that need a player before method 107, are
  // ignored.
  if (entry == nullptr || (entry->needsPlayer && !client->player)) return;
  packetReader_t reader;
  Attach(&reader, args, length);
  entry->handler(client, &reader);
}
