/*
 * Keeps one pending object use per client: the start records the object and its two values on the
 * client, and only a finish with the same two values runs the object's use-finish, answers the
 * actor and clears the record.
 */
#include "game/world/object_use.h"

#include "game/net/packet_writer.h"
#include "game/world/broadcast.h"
#include "game/world/entities.h"
#include "game/world/map_channel.h"
#include "game/world/player.h"
#include "game/world/world_object.h"
#include "game/world/world_protocol.h"

void StartObjectUse(mapChannelClient_t* client, std::int32_t a, std::int32_t b, std::uint64_t objectId) {
  if (EntityKind(objectId) != kEntityObject) return;
  worldObject_t* object = FindObject(&WorldOf(client)->entities, objectId);
  if (object == nullptr) return;
  // The use is remembered before use-start runs, and even when the object has no use-start, so a
  // later finish can still resolve it.
  client->pendingUseObject = objectId;
  client->pendingUseA = a;
  client->pendingUseB = b;
  if (object->ops != nullptr && object->ops->useStart != nullptr) {
    object->ops->useStart(client->channel, object, client, a, b);
  }
}

void FinishObjectUse(mapChannelClient_t* client, std::int32_t a, std::int32_t b) {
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
