/*
 * Builds and sends the messages that describe a player, either to that player or to the clients
 * that see it. An introduction is a fixed sequence of numbered steps. IntroductionArgs fills a
 * packetWriter_t with the arguments of steps 1-14 and names the object and method they go to, and
 * BuildIntroductionStep turns one step into a frame, with step 15 being a movement frame built
 * from the actor's position. IntroducePlayer sends every step about one subject to many clients
 * and builds each frame only once, while IntroduceOthers sends a subset of the steps about many
 * subjects to one viewer. SendInitialState, SendAppearance and SendAbilitySlots are single calls
 * sent through SendCall or SendToCellOf.
 */
#include "game/world/introductions.h"

#include "common/truncate.h"
#include "data/static_tables.h"
#include "game/net/frame_builder.h"
#include "game/net/frame_sender.h"
#include "game/net/packet_writer.h"
#include "game/world/broadcast.h"
#include "game/world/map_channel.h"
#include "game/world/progression.h"
#include "game/world/world_protocol.h"
#include "platform/system.h"

namespace {

using ms::TruncateToInt;

// Writes the hue as a tuple of its four bytes, low byte first: hue 0x11223344 gives (68, 51, 34,
// 17).
void WriteColour(packetWriter_t* w, std::uint32_t hue) {
  BeginTuple(w);
  for (int i = 0; i < 4; ++i) WriteInt(w, static_cast<std::int32_t>((hue >> (8 * i)) & 0xFF));
  EndTuple(w);
}

// A one-argument tuple holding a dict from slot number to (class, colour, colour), with the slot's
// hue written for both colours. Keys are 1-based, so slot 0 is key 1. Slots whose classId is 0 are
// left out, so a player with nothing worn sends an empty dict.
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

// The arguments of introduction step `step` (1-14) about `subject`, and the
// object and method they go to.
bool IntroductionArgs(const mapChannelClient_t* subject, int step, std::uint32_t* object, std::uint32_t* method,
                      packetWriter_t* w) {
  const playerState_t* player = subject->player.get();
  const actor_t* actor = player->actor.get();
  *object = static_cast<std::uint32_t>(actor->id);
  // Every step but 1 is a call on the actor's own object. Step 1 instead goes to the service
  // object and creates the actor from its id and entity class.
  switch (step) {
    case 1:
      StartBlock(w);
      BeginTuple(w);
      WriteInt(w, actor->id);
      WriteInt(w, actor->entityClass);
      WriteNone(w);
      EndTuple(w);
      *object = kObjectService;
      *method = kMethodCreateObject;
      return true;
    case 2:
      BuildStatPacket(subject, w);
      *method = kMethodStats;
      return true;
    case 3:
      *w = IntArgs({0, 0});
      *method = kMethodIntro622;
      return true;
    case 4:
      BuildAppearance(player, w);
      *method = kMethodAppearance;
      return true;
    case 5:
      *w = BoolArgs(true);
      *method = kMethodIntroFlag;
      return true;
    case 6:
      *w = IntArgs({actor->level});
      *method = kMethodLevel;
      return true;
    case 7:
      *w = IntArgs({player->classId});
      *method = kMethodClass;
      return true;
    case 8:
      *w = UnicodeArgs(actor->firstName);
      *method = kMethodFirstName;
      return true;
    case 9:
      *w = UnicodeArgs(actor->lastName);
      *method = kMethodLastName;
      return true;
    case 10:
      *w = IntArgs({actor->toggleFlag});
      *method = kMethodToggle;
      return true;
    case 11:
      StartBlock(w);
      BeginTuple(w);
      BeginList(w);
      EndTuple(w);
      EndTuple(w);
      *method = kMethodIntro477;
      return true;
    case 12:
      StartBlock(w);
      BeginTuple(w);
      BeginTuple(w);
      // The position goes as integers truncated from the floats, then a fixed orientation tuple
      // (0, 0, 0, 1).
      for (float v : actor->position) WriteInt(w, TruncateToInt(v));
      EndTuple(w);
      BeginTuple(w);
      for (float v : {0.0f, 0.0f, 0.0f, 1.0f}) WriteFloat(w, v);
      EndTuple(w);
      EndTuple(w);
      *method = kMethodPosition;
      return true;
    case 13:
      *w = IntArgs({0});
      *method = kMethodIntro211;
      return true;
    case 14:
      *w = IntArgs({268435455});
      *method = kMethodIntro710;
      return true;
    // Any other step, including 15, which BuildIntroductionStep handles itself, gives no
    // arguments.
    default:
      return false;
  }
}

// The frame of introduction step `step` (1-15) about `subject`. False when it
// cannot be framed.
bool BuildIntroductionStep(const mapChannelClient_t* subject, int step, frameBuffer_t* frame) {
  // Step 15 is not a method call: it is the actor's current position sent as a movement frame.
  if (step == 15) return BuildMovementFrame(frame, PositionUpdate(subject->player->actor.get()));
  std::uint32_t object = 0;
  std::uint32_t method = 0;
  packetWriter_t w;
  // A step with no arguments, or one whose writer BlockReady rejects, yields false, and the
  // callers then skip just that step.
  if (!IntroductionArgs(subject, step, &object, &method, &w) || !BlockReady(&w)) return false;
  return BuildMethodCallFrame(frame, object, method, w.buffer, w.position);
}

}  // namespace

// Goes through SendToCellOf rather than SendCall, so the player's observers get it too.
void SendAppearance(mapChannelClient_t* client) {
  packetWriter_t w;
  BuildAppearance(client->player.get(), &w);
  SendToCellOf(client, ActorObject(client), kMethodAppearance, w);
}

// A dict keyed by the 0-based slot index, each entry being (ability, value, None). Slots whose
// ability is 0 are omitted.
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
  SendCall(client, ActorObject(client), kMethodAbilitySlots, w);
}

// The actor id goes to the service object, the time to the clock object and the map to the service
// object. Region, currencies and level state then go to the actor's object, followed by skill
// state and ability slots. One writer serves both hand-built blocks, each begun with StartBlock.
void SendInitialState(mapChannelClient_t* client) {
  const playerState_t* player = client->player.get();
  const actor_t* actor = player->actor.get();
  const std::uint32_t object = ActorObject(client);
  packetWriter_t w;

  SendCall(client, kObjectService, kMethodActorId, IntArgs({actor->id}));
  // SystemTime100ns counts 100-nanosecond units, so dividing by 10,000,000 gives whole seconds.
  // Only the low 32 bits are sent, reinterpreted as a signed int.
  std::uint64_t seconds = platform::SystemTime100ns() / 10000000u;
  SendCall(client, kObjectClock, kMethodTime, IntArgs({static_cast<std::int32_t>(static_cast<std::uint32_t>(seconds))}));
  SendCall(client, kObjectService, kMethodMap, IntArgs({static_cast<std::int32_t>(client->channel->contextId)}));

  const mapInfo_t* map = client->channel->map;
  StartBlock(&w);
  BeginTuple(&w);
  BeginList(&w);
  // A channel with no map info sends region 0.
  WriteInt(&w, map != nullptr ? static_cast<std::int32_t>(map->region) : 0);
  EndTuple(&w);
  EndTuple(&w);
  SendCall(client, object, kMethodRegion, w);

  // Currencies go as a list of (kind, amount) pairs: kind 1 is credits and kind 2 is prestige.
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
  SendCall(client, object, kMethodCurrencies, w);

  // Level, experience, free attribute points, a fixed 0 and free skill points, in that order.
  SendCall(client, object, kMethodLevelState,
           IntArgs({actor->level, static_cast<std::int32_t>(player->experience), FreeAttributePoints(player), 0,
                    FreeSkillPoints(player)}));

  SendSkillState(client);
  SendAbilitySlots(client);
}

// Nothing is built when the subject has no player or none of the listed clients has a connection.
// Otherwise each step is framed once, and the same frame goes to every connected client.
void IntroducePlayer(mapChannelClient_t* subject, mapChannelClient_t* const* clients, std::size_t count) {
  if (!subject->player) return;
  bool anyConnection = false;
  // The scan stops at the first client with a connection.
  for (std::size_t i = 0; i < count && !anyConnection; ++i) anyConnection = clients[i]->connection != nullptr;
  if (!anyConnection) return;
  frameBuffer_t frame;
  // A step that fails to build is skipped, and the later steps still go out.
  for (int step = 1; step <= 15; ++step) {
    if (!BuildIntroductionStep(subject, step, &frame)) continue;
    for (std::size_t i = 0; i < count; ++i) {
      if (clients[i]->connection) SendFrame(clients[i]->connection.get(), frame);
    }
  }
}

// Steps 3, 11 and 14 are not part of this sequence; only IntroducePlayer sends them.
void IntroduceOthers(mapChannelClient_t* viewer, mapChannelClient_t* const* clients, std::size_t count) {
  static const int kSteps[] = {1, 2, 4, 5, 6, 7, 8, 9, 10, 12, 13, 15};
  // A viewer with no connection gets nothing, so no frame is built for it.
  if (!viewer->connection) return;
  frameBuffer_t frame;
  for (std::size_t i = 0; i < count; ++i) {
    mapChannelClient_t* other = clients[i];
    // The viewer itself and clients without a player are skipped, so the viewer may be among the
    // listed clients.
    if (other == viewer || !other->player) continue;
    for (int step : kSteps) {
      if (BuildIntroductionStep(other, step, &frame)) SendFrame(viewer->connection.get(), frame);
    }
  }
}
