/*
 * A capturable world object. Using it starts a capture timer of kCaptureMs on the channel. When
 * the timer fires, the point flips between owned and free, its new look goes to the cell, and the
 * capturer gains the rules' capture experience. Its state is a heap controlPointState_t hung on
 * the object's state pointer; SpawnControlPoint creates it and Release deletes it. UseFinish with
 * the capture values cancels a running capture and removes its timer. kControlPointOps wires these
 * callbacks to the object.
 */
#include "game/world/control_point.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "game/net/packet_writer.h"
#include "game/world/broadcast.h"
#include "game/world/entities.h"
#include "game/world/map_channel.h"
#include "game/world/progression.h"
#include "game/world/visibility.h"
#include "game/world/world_object.h"
#include "game/world/world_protocol.h"

namespace {

constexpr std::int32_t kOwnedLook = 179;
constexpr std::int32_t kFreeLook = 176;
constexpr std::int32_t kCapturingState = 97;
constexpr std::uint8_t kCaptureTimer = 1;
// The action values a finished capture reports, and the only ones that end a
// capture early.
constexpr std::int32_t kCaptureA = 80;
constexpr std::int32_t kCaptureB = 7;

// active is set while a capture runs and blocks a second one. capturer is the capturing actor's
// id, widened with its sign. owned flips with each finished capture.
struct controlPointState_t {
  std::uint8_t active = 0;
  std::uint64_t capturer = 0;  // actor id
  std::uint8_t owned = 0;
};

controlPointState_t* StateOf(worldObject_t* object) { return static_cast<controlPointState_t*>(object->state); }
// The look sent to clients: owned or free.
std::int32_t Look(const controlPointState_t* state) { return state->owned != 0 ? kOwnedLook : kFreeLook; }
// Keeps only the low 32 bits of an id, the form the send calls take.
std::uint32_t ObjectOf(std::uint64_t id) { return static_cast<std::uint32_t>(id); }

// 454 to the player's use target: the control point's look.
void SendUseState(mapChannelClient_t* client, const controlPointState_t* state) {
  // Addressed to the player's use target, not to this object; UseStart sets that target first.
  SendCall(client, ObjectOf(client->player->useTarget), kMethodUseState, IntArgs({Look(state), kCaptureMs}));
}

void Release(worldObject_t* object) {
  delete StateOf(object);
  object->state = nullptr;
}

// Clients that start seeing the point learn its current look and the capture time.
void ViewEnter(mapChannel_t*, worldObject_t* object, mapChannelClient_t* const* clients, std::int32_t count) {
  packetWriter_t w;
  StartBlock(&w);
  BeginTuple(&w);
  WriteInt(&w, 1);
  WriteInt(&w, Look(StateOf(object)));
  WriteNone(&w);
  WriteInt(&w, kCaptureMs);
  WriteInt(&w, 0);
  EndTuple(&w);
  SendCallToEach(clients, static_cast<std::size_t>(count), ObjectOf(object->id), kMethodObjectView, w);
}

void UseStart(mapChannel_t* channel, worldObject_t* object, mapChannelClient_t* client, std::int32_t, std::int32_t) {
  controlPointState_t* state = StateOf(object);
  // A use while a capture runs is ignored.
  if (state->active != 0) return;
  const std::int32_t actor = client->player->actor->id;
  // The player's use target is the point it captures, so that the 454 and
  // 609 of the capture reach this object.
  client->player->useTarget = object->id;
  SendUseState(client, state);
  SendCall(client, ObjectOf(object->id), kMethodObjectState, IntArgs({actor, kCapturingState, kCaptureMs}));
  state->active = 1;
  // Widened the same way as at the comparison in Timer, so a negative actor id still matches.
  state->capturer = static_cast<std::uint64_t>(static_cast<std::int64_t>(actor));
  auto timer = std::make_unique<objectTimer_t>();
  timer->period = kCaptureMs;
  timer->countdown = kCaptureMs;
  timer->object = object;
  timer->argument = kCaptureTimer;
  timer->objectId = object->id;
  // The channel owns the timer; it remembers the object and its id.
  channel->objectTimers.push_back(std::move(timer));
}

bool Timer(mapChannel_t* channel, worldObject_t* object, std::uint8_t argument, std::int32_t) {
  if (argument != kCaptureTimer) return true;
  controlPointState_t* state = StateOf(object);
  // A capture cancelled by UseFinish has active cleared, so the timer then changes nothing.
  if (state->active == 0) return false;
  state->active = 0;
  // A finished capture of an owned point leaves it free, and of a free one leaves it owned.
  state->owned = state->owned != 0 ? 0 : 1;
  // Goes to the channel addressed to the capturer's actor, with the same values UseFinish accepts.
  SendToChannel(channel, ObjectOf(state->capturer), kMethodActionResolved, IntArgs({kCaptureA, kCaptureB}));
  packetWriter_t w;
  StartBlock(&w);
  BeginTuple(&w);
  WriteNone(&w);
  WriteInt(&w, Look(state));
  WriteInt(&w, kCaptureMs);
  BeginTuple(&w);
  EndTuple(&w);
  EndTuple(&w);
  SendToCellAt(channel, object->cellX, object->cellZ, ObjectOf(object->id), kMethodObjectState, w);
  // The capturer earns the rules' capture experience when still on the map.
  for (const std::unique_ptr<mapChannelClient_t>& client : channel->clients) {
    if (!client->player || client->leaving != 0) continue;
    if (static_cast<std::uint64_t>(static_cast<std::int64_t>(client->player->actor->id)) != state->capturer) continue;
    AwardExperience(client.get(), channel->world->rules.captureExperience);
    break;
  }
  return false;
}

void UseFinish(mapChannel_t* channel, worldObject_t* object, mapChannelClient_t* client, std::int32_t a,
               std::int32_t b) {
  // Any other values leave a running capture alone.
  if (a != kCaptureA || b != kCaptureB) return;
  controlPointState_t* state = StateOf(object);
  if (state->active == 0) return;
  SendCall(client, ObjectOf(client->player->useTarget), kMethodUseCancelled, IntArgs({client->player->actor->id}));
  SendUseState(client, state);
  client->player->useTarget = 0;
  state->active = 0;
  auto& timers = channel->objectTimers;
  // The capture timer is found by object pointer and argument; other timers of the channel stay.
  auto it = std::find_if(timers.begin(), timers.end(), [object](const std::unique_ptr<objectTimer_t>& t) {
    return t->object == object && t->argument == kCaptureTimer;
  });
  if (it != timers.end()) timers.erase(it);
}

// Slot order follows worldObjectOps_t; the third callback is left unset.
constexpr worldObjectOps_t kControlPointOps = {
    Release, ViewEnter, nullptr, Timer, UseStart, UseFinish,
};

}  // namespace

bool ControlPointOwned(const worldObject_t* object) {
  const auto* state = static_cast<const controlPointState_t*>(object->state);
  // An object without state reads as not owned.
  return state != nullptr && state->owned != 0;
}

worldObject_t* SpawnControlPoint(mapChannelClient_t* client) {
  // At kMaxObjectsPerChannel no object is made and null is returned.
  if (client->channel->objects.size() >= kMaxObjectsPerChannel) return nullptr;
  mapChannelList_t* world = WorldOf(client);
  const actor_t* actor = client->player->actor.get();
  auto object = std::make_unique<worldObject_t>();
  // The entity is registered in the world before it is placed on the channel, at the player's
  // position.
  object->id = NextEntityId(&world->entities, kEntityObject);
  object->ops = &kControlPointOps;
  object->entityClass = kControlPointClass;
  object->state = new controlPointState_t();
  object->x = actor->position[0];
  object->y = actor->position[1];
  object->z = actor->position[2];
  RegisterEntity(&world->entities, object.get());
  return PlaceObject(client->channel, std::move(object));
}
