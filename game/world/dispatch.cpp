/*
 * Decodes a client's remote method call and passes it to the world system that acts on it.
 * DispatchMethod finds the method number by binary search in kMethods, a table sorted at compile
 * time and checked by a static_assert. It drops unknown methods, and methods flagged as needing a
 * player when the client has none yet. For any other method it attaches a reader to the argument
 * bytes and calls the entry's handler. Each handler reads its arguments in a fixed order and makes
 * one call. A handler that uses the strict readers stops at the first value that fails to decode.
 */
#include "game/world/dispatch.h"

#include <algorithm>
#include <iterator>

#include "game/net/packet_reader.h"
#include "game/net/packet_writer.h"
#include "game/world/broadcast.h"
#include "game/world/chat.h"
#include "game/world/combat.h"
#include "game/world/equipment.h"
#include "game/world/items.h"
#include "game/world/map_channel.h"
#include "game/world/object_use.h"
#include "game/world/player.h"
#include "game/world/progression.h"
#include "game/world/weapons.h"
#include "game/world/world_entry.h"
#include "game/world/world_protocol.h"

namespace {

using handler_t = void (*)(mapChannelClient_t* client, packetReader_t* r);

// One row of kMethods: the method number used as the search key, whether the client must already
// have a player, and the handler that decodes the arguments.
struct methodEntry_t {
  std::uint32_t method;
  bool needsPlayer;
  handler_t handler;
};

// These three entries are flagged as not needing a player, so they run before and after the player
// exists.
void OnEnterWorld(mapChannelClient_t* client, packetReader_t*) { EnterWorld(client); }
void OnLogoutRequest(mapChannelClient_t* client, packetReader_t*) { RequestLogout(client); }
void OnLeaveWorld(mapChannelClient_t* client, packetReader_t*) { LeaveWorld(client); }

// Only the tuple header is checked; the three ints are read without a failure check before they
// are passed on.
void OnSpendPoints(mapChannelClient_t* client, packetReader_t* r) {
  if (!ReadTupleHeader(r)) return;
  std::int32_t a = ReadInt(r);
  std::int32_t b = ReadInt(r);
  std::int32_t c = ReadInt(r);
  SpendAttributePoints(client, a, b, c);
}

// Selecting target id 0 is how a target is cleared.
void OnClearTarget(mapChannelClient_t* client, packetReader_t*) { SelectTarget(client, 0); }

void OnSelectTarget(mapChannelClient_t* client, packetReader_t* r) {
  std::int64_t target = 0;
  // The signed 64-bit value is passed on as unsigned, so its bits reach SelectTarget unchanged.
  if (ReadTupleHeader(r) && ReadLongStrict(r, &target)) SelectTarget(client, static_cast<std::uint64_t>(target));
}

void OnEcho(mapChannelClient_t* client, packetReader_t* r) {
  // Echoes the first 64-bit argument back to the client as a call on its own actor object.
  if (ReadTupleHeader(r)) SendCall(client, ActorObject(client), kMethodEcho, LongArgs(ReadInt64(r)));
}

// Sends the same echo call with the value 0, and reads no arguments.
void OnEchoZero(mapChannelClient_t* client, packetReader_t*) {
  SendCall(client, ActorObject(client), kMethodEcho, LongArgs(0));
}

// Consumes the tuple header and nothing more, so the method is accepted without any effect.
void ReadHeaderOnly(mapChannelClient_t*, packetReader_t* r) { ReadTupleHeader(r); }

void OnTrain(mapChannelClient_t* client, packetReader_t* r) {
  // TrainSkills reads the remaining arguments from the same reader, which now points just past the
  // header.
  if (ReadTupleHeader(r)) TrainSkills(client, r);
}

void OnToggle(mapChannelClient_t* client, packetReader_t*) { ToggleFlag(client); }

void OnOptionByte(mapChannelClient_t* client, packetReader_t* r) {
  if (ReadTupleHeader(r)) StoreOptionByte(client, ReadInt(r));
}

void OnAbilitySlot(mapChannelClient_t* client, packetReader_t* r) {
  std::int32_t slot = 0;
  std::int64_t ability = 0, value = 0;
  if (ReadTupleHeader(r) && ReadIntStrict(r, &slot) && ReadLongStrict(r, &ability) && ReadLongStrict(r, &value)) {
    SetAbilitySlot(client, slot, ability, value);
  }
}

void OnSay(mapChannelClient_t* client, packetReader_t* r) {
  // A negative result from ReadString means the text did not decode, and the call is then dropped.
  char text[kSayTextCapacity];
  if (ReadTupleHeader(r) && ReadString(r, text, sizeof(text)) >= 0) SayOrCommand(client, text);
}

void OnShout(mapChannelClient_t* client, packetReader_t* r) {
  char text[kSayTextCapacity];
  if (ReadTupleHeader(r) && ReadString(r, text, sizeof(text)) >= 0) Shout(client, text);
}

// A value that does not decode reads as an empty string.
void OnTell(mapChannelClient_t* client, packetReader_t* r) {
  if (!ReadTupleHeader(r)) return;
  // The buffers start zeroed, and a failed read also resets the first byte, so Tell always
  // receives two terminated strings.
  char name[kTellNameCapacity] = {};
  char text[kTellTextCapacity] = {};
  if (ReadString(r, name, sizeof(name)) < 0) name[0] = '\0';
  if (ReadString(r, text, sizeof(text)) < 0) text[0] = '\0';
  Tell(client, name, text);
}

void OnDiscardItem(mapChannelClient_t* client, packetReader_t* r) {
  std::int32_t id = 0;
  if (ReadTupleHeader(r) && ReadIntStrict(r, &id)) DiscardItem(client, id);
}

void OnMoveItem(mapChannelClient_t* client, packetReader_t* r) {
  std::int32_t from = 0, to = 0;
  if (ReadTupleHeader(r) && ReadIntStrict(r, &from) && ReadIntStrict(r, &to)) MoveInInventory(client, from, to);
}

// The three ints of methods 514 and 515.
bool ReadSlotMove(packetReader_t* r, std::int32_t* a, std::int32_t* container, std::int32_t* b) {
  return ReadTupleHeader(r) && ReadIntStrict(r, a) && ReadIntStrict(r, container) && ReadIntStrict(r, b);
}

void OnEquip(mapChannelClient_t* client, packetReader_t* r) {
  std::int32_t a = 0, container = 0, e = 0;
  if (ReadSlotMove(r, &a, &container, &e)) Equip(client, a, container, e);
}

void OnSetWeaponSlot(mapChannelClient_t* client, packetReader_t* r) {
  std::int32_t a = 0, container = 0, w = 0;
  if (ReadSlotMove(r, &a, &container, &w)) SetWeaponSlot(client, a, container, w);
}

void OnSelectWeaponSlot(mapChannelClient_t* client, packetReader_t* r) {
  std::int32_t slot = 0;
  if (ReadTupleHeader(r) && ReadIntStrict(r, &slot)) SelectWeaponSlot(client, slot);
}

void OnDescribeTemplate(mapChannelClient_t* client, packetReader_t* r) {
  std::int32_t templateId = 0;
  if (ReadTupleHeader(r) && ReadIntStrict(r, &templateId)) {
    // The template id is read as a signed int and passed on with its bits unchanged as unsigned.
    DescribeTemplate(client, static_cast<std::uint32_t>(templateId));
  }
}

void OnUseStart(mapChannelClient_t* client, packetReader_t* r) {
  if (!ReadTupleHeader(r)) return;
  const std::int32_t a = ReadInt(r);
  const std::int32_t b = ReadInt(r);
  // The first two ints are read into named locals before the 64-bit value is read. This fixes the
  // order in which the three values are read.
  StartObjectUse(client, a, b, static_cast<std::uint64_t>(ReadInt64(r)));
}

void OnUseFinish(mapChannelClient_t* client, packetReader_t* r) {
  if (!ReadTupleHeader(r)) return;
  const std::int32_t a = ReadInt(r);
  const std::int32_t b = ReadInt(r);
  // Decodes the same two ints as the start call, but no 64-bit value.
  FinishObjectUse(client, a, b);
}

void OnRespawn(mapChannelClient_t* client, packetReader_t* r) {
  if (ReadTupleHeader(r)) Respawn(client);
}

void OnUseAction(mapChannelClient_t* client, packetReader_t* r) {
  std::int32_t action = 0, value = 0;
  std::int64_t target = 0;
  if (ReadTupleHeader(r) && ReadIntStrict(r, &action) && ReadIntStrict(r, &value) && ReadLongStrict(r, &target)) {
    UseAction(client, action, value, static_cast<std::uint64_t>(target));
  }
}

void OnFire(mapChannelClient_t* client, packetReader_t*) { FireOnce(client); }
// A reload asked for by the client passes false to Reload.
void OnReload(mapChannelClient_t* client, packetReader_t*) { Reload(client, false); }
void OnStopAutoFire(mapChannelClient_t* client, packetReader_t*) { StopAutoFire(client); }

void OnStartAutoFire(mapChannelClient_t* client, packetReader_t* r) {
  if (ReadTupleHeader(r)) StartAutoFire(client);
}

// The byte after the tuple header: 0x11 (the value 1) or 0x01 mean firing.
void OnFiringFlag(mapChannelClient_t* client, packetReader_t* r) {
  if (!ReadTupleHeader(r)) return;
  // Any byte other than the two listed ones clears the firing state.
  const std::int32_t byte = PeekByte(r);
  SetFiring(client, byte == 0x11 || byte == 0x01);
}

void OnDrawWeapon(mapChannelClient_t* client, packetReader_t*) { ShowWeapon(client, true); }
void OnStowWeapon(mapChannelClient_t* client, packetReader_t*) { ShowWeapon(client, false); }

// Sorted by method number.
constexpr methodEntry_t kMethods[] = {
    {kCallTell, true, OnTell},
    {kCallSpendPoints, true, OnSpendPoints},
    {kCallClearTarget, true, OnClearTarget},
    {kCallEnterWorld, false, OnEnterWorld},
    {kCallDiscardItem, true, OnDiscardItem},
    {kCallSay, true, OnSay},
    {kCallToggle, true, OnToggle},
    {kCallRespawn, true, OnRespawn},
    {kCallSelectTarget, true, OnSelectTarget},
    {kCallEcho, true, OnEcho},
    {kCallShout, true, OnShout},
    {kCallEchoZero, true, OnEchoZero},
    {kCallUseAction, true, OnUseAction},
    {kCallUseStart, true, OnUseStart},
    {kCallFireOnce, true, OnFire},
    {kCallIgnored410, true, ReadHeaderOnly},
    {kCallTrainSkills, true, OnTrain},
    {kCallMoveItem, true, OnMoveItem},
    {kCallOptionByte, true, OnOptionByte},
    {kCallSelectWeaponSlot, true, OnSelectWeaponSlot},
    {kCallEquip, true, OnEquip},
    {kCallSetWeaponSlot, true, OnSetWeaponSlot},
    {kCallAbilitySlot, true, OnAbilitySlot},
    {kCallDrawWeapon, true, OnDrawWeapon},
    {kCallReload, true, OnReload},
    {kCallStowWeapon, true, OnStowWeapon},
    {kCallStartAutoFire, true, OnStartAutoFire},
    {kCallStopAutoFire, true, OnStopAutoFire},
    {kCallDescribeTemplate, true, OnDescribeTemplate},
    {kCallFiringFlag, true, OnFiringFlag},
    {kCallUseFinish, true, OnUseFinish},
    {kCallLogoutRequest, false, OnLogoutRequest},
    {kCallChannelTalk, true, ChannelTalk},
    {kCallLeaveWorld, false, OnLeaveWorld},
};

// Fails the build if a row is added out of order, because FindMethod's binary search relies on
// this order.
static_assert(std::is_sorted(std::begin(kMethods), std::end(kMethods),
                             [](const methodEntry_t& a, const methodEntry_t& b) { return a.method < b.method; }));

// Binary search over kMethods. Null when no row has exactly this method number.
const methodEntry_t* FindMethod(std::uint32_t method) {
  auto it = std::lower_bound(std::begin(kMethods), std::end(kMethods), method,
                             [](const methodEntry_t& e, std::uint32_t m) { return e.method < m; });
  // lower_bound returns the first row whose number is not below `method`, so the numbers must also
  // be compared for equality.
  return it != std::end(kMethods) && it->method == method ? it : nullptr;
}

}  // namespace

void DispatchMethod(mapChannelClient_t* client, std::uint32_t method, const std::uint8_t* args,
                    std::uint32_t length) {
  // Runs the world owner's Check, labelled with this function's name, before any table lookup.
  WorldOf(client)->owner.Check("DispatchMethod");
  const methodEntry_t* entry = FindMethod(method);
  // Unknown methods, and those that need a player before method 107, are
  // ignored.
  if (entry == nullptr || (entry->needsPlayer && !client->player)) return;
  // The reader lives only for this call and reads `length` bytes from `args`. A handler therefore
  // must not keep it.
  packetReader_t reader;
  Attach(&reader, args, length);
  // ChannelTalk is listed in the table directly and gets the reader like the wrapper handlers do.
  entry->handler(client, &reader);
}
