/*
 * Turns grid changes into the messages players exchange about each other and about world objects.
 * The grid functions report which cells came into or left a client's view. For each such cell, the
 * residents are introduced or told of a departure in both directions, and its objects are created
 * or removed for that client. An actor's cellX and cellZ hold the cell the grid last placed it in;
 * MoveInGrid compares them with the cell of its current position and must pass the old values to
 * GridMove before overwriting them. Placed objects are owned by the channel and announced to the
 * observers of their cell.
 */
#include "game/world/visibility.h"

#include <cmath>
#include <vector>

#include "game/net/packet_writer.h"
#include "game/world/broadcast.h"
#include "game/world/grid.h"
#include "game/world/introductions.h"
#include "game/world/map_channel.h"
#include "game/world/world_object.h"
#include "game/world/world_protocol.h"

namespace {

void SendGone(mapChannelClient_t* to, std::int64_t entityId) {
  // The entity id is narrowed to 32 bits for the message.
  SendCall(to, kObjectService, kMethodGone, IntArgs({static_cast<std::int32_t>(entityId)}));
}

// The client and the other residents of `cell` tell each other they are gone.
void PartWithResidents(mapChannelClient_t* client, const gridCell_t* cell) {
  std::int32_t actorId = client->player->actor->id;
  // First every other resident is told the client is gone, then the client is told of each other
  // resident that still has a player.
  for (mapChannelClient_t* other : cell->residents) {
    if (other != client) SendGone(other, actorId);
  }
  for (mapChannelClient_t* other : cell->residents) {
    if (other != client && other->player) SendGone(client, other->player->actor->id);
  }
}

void CallViewEnter(mapChannel_t* channel, worldObject_t* object, mapChannelClient_t* const* clients,
                   std::int32_t count) {
  if (object->ops != nullptr && object->ops->viewEnter != nullptr) object->ops->viewEnter(channel, object, clients, count);
}

void ShowObjects(mapChannel_t* channel, mapChannelClient_t* client, const gridCell_t* cell) {
  // A view-enter operation may not change the cell's objects; copy anyway so
  // the walk never depends on it.
  std::vector<worldObject_t*> objects = cell->objects;
  for (worldObject_t* object : objects) {
    SendObjectCreation(client, object);
    mapChannelClient_t* list[1] = {client};
    CallViewEnter(channel, object, list, 1);
  }
}

void HideObjects(mapChannel_t* channel, mapChannelClient_t* client, const gridCell_t* cell) {
  std::vector<worldObject_t*> objects = cell->objects;
  for (worldObject_t* object : objects) {
    // The view-leave operation runs before the gone message, so the object is still known to the
    // client while the operation acts.
    if (object->ops != nullptr && object->ops->viewLeave != nullptr) {
      mapChannelClient_t* list[1] = {client};
      object->ops->viewLeave(channel, object, list, 1);
    }
    SendGone(client, static_cast<std::int64_t>(object->id));
  }
}

// The residents of a cell the client's view just took in, the client itself
// left out (its residence may have moved there already).
std::vector<mapChannelClient_t*> OthersIn(const gridCell_t* cell, const mapChannelClient_t* client) {
  std::vector<mapChannelClient_t*> others;
  for (mapChannelClient_t* resident : cell->residents) {
    if (resident != client) others.push_back(resident);
  }
  return others;
}

}  // namespace

void EnterGrid(mapChannelClient_t* client) {
  if (!client->player) return;
  mapChannel_t* channel = client->channel;
  actor_t* actor = client->player->actor.get();
  // Cells come from the x and z position components; y plays no part.
  actor->cellX = CellCoordinate(actor->position[0]);
  actor->cellZ = CellCoordinate(actor->position[2]);
  std::vector<gridCell_t*> view;
  GridEnter(&channel->grid, client, actor->cellX, actor->cellZ, &view);
  for (const gridCell_t* cell : view) ShowObjects(channel, client, cell);
  // The observer list is copied, so the introductions work from a fixed list.
  std::vector<mapChannelClient_t*> observers = FindCell(&channel->grid, actor->cellX, actor->cellZ)->observers;
  // The player is introduced to the observers of its cell and they to it, which covers every
  // player whose view includes that cell.
  IntroducePlayer(client, observers.data(), observers.size());
  IntroduceOthers(client, observers.data(), observers.size());
}

void MoveInGrid(mapChannelClient_t* client) {
  if (!client->player || client->connectionLost) return;
  mapChannel_t* channel = client->channel;
  actor_t* actor = client->player->actor.get();
  const std::int32_t ncx = CellCoordinate(actor->position[0]);
  const std::int32_t ncz = CellCoordinate(actor->position[2]);
  // A move within the same cell changes nothing and sends nothing.
  if (ncx == actor->cellX && ncz == actor->cellZ) return;

  gridMove_t move;
  GridMove(&channel->grid, client, actor->cellX, actor->cellZ, ncx, ncz, &move);
  // The cell is stored only after GridMove, which needs the old one to tell which cells left and
  // entered the view.
  actor->cellX = ncx;
  actor->cellZ = ncz;
  for (const gridCell_t* cell : move.left) {
    // Players in a cell leaving the view are parted from in both directions, then that cell's
    // objects are hidden.
    if (!cell->residents.empty()) PartWithResidents(client, cell);
    HideObjects(channel, client, cell);
  }
  for (const gridCell_t* cell : move.entered) {
    std::vector<mapChannelClient_t*> residents = OthersIn(cell, client);
    if (!residents.empty()) {
      // Residents of an entered cell are introduced before its objects are shown.
      IntroducePlayer(client, residents.data(), residents.size());
      IntroduceOthers(client, residents.data(), residents.size());
    }
    ShowObjects(channel, client, cell);
  }
}

void UpdateGrid(mapChannel_t* channel) {
  // Clients that lost their connection or have no player are skipped inside MoveInGrid.
  for (const std::unique_ptr<mapChannelClient_t>& client : channel->clients) MoveInGrid(client.get());
}

void LeaveGrid(mapChannelClient_t* client) {
  if (!client->player) return;
  const actor_t* actor = client->player->actor.get();
  std::vector<gridCell_t*> view;
  GridLeave(&client->channel->grid, client, actor->cellX, actor->cellZ, &view);
  for (const gridCell_t* cell : view) {
    // Only players are told; the leaving client is sent no removal of the objects it could see.
    if (!cell->residents.empty()) PartWithResidents(client, cell);
  }
}

worldObject_t* PlaceObject(mapChannel_t* channel, std::unique_ptr<worldObject_t> owned) {
  worldObject_t* object = owned.get();
  // The channel takes ownership first; the raw pointer stays valid because only the unique_ptr
  // moves into the list.
  channel->objects.push_back(std::move(owned));
  object->cellX = CellCoordinate(object->x);
  object->cellZ = CellCoordinate(object->z);
  gridCell_t* cell = GridAddObject(&channel->grid, object, object->cellX, object->cellZ);
  // With no observers the object just sits in the grid; clients whose view later reaches its cell
  // are shown it by ShowObjects.
  if (cell->observers.empty()) return object;
  // Each observer gets the object's creation and then its view-enter messages,
  // once, so that no client hears of an object before it is created.
  std::vector<mapChannelClient_t*> observers = cell->observers;
  for (mapChannelClient_t* observer : observers) {
    SendObjectCreation(observer, object);
    mapChannelClient_t* list[1] = {observer};
    CallViewEnter(channel, object, list, 1);
  }
  return object;
}

void ObjectQuaternion(float a, float b, float c, float out[4]) {
  const float k = 0.785395f;
  // Each angle is scaled by k, and the sines and cosines of the three scaled angles combine in the
  // usual product form for a rotation built from three axis angles.
  float h1 = a * k, h2 = b * k, h3 = c * k;
  float s1 = std::sin(h1), c1 = std::cos(h1);
  float s2 = std::sin(h2), c2 = std::cos(h2);
  float s3 = std::sin(h3), c3 = std::cos(h3);
  float qx = c1 * c2 * s3 - s1 * s2 * c3;
  float qy = s1 * c2 * c3 + c1 * s2 * s3;
  float qz = c1 * s2 * c3 - s1 * c2 * s3;
  float qw = c1 * c2 * c3 + s1 * s2 * s3;
  float sum = qx * qx + qy * qy + qz * qz + qw * qw;
  // The result is divided by the square root of its squared length only when that length differs
  // from 1 by more than 1e-5.
  if (std::fabs(sum - 1.0f) > 0.00001f) {
    float root = std::sqrt(sum);
    qx /= root;
    qy /= root;
    qz /= root;
    qw /= root;
  }
  out[0] = qx;
  out[1] = qy;
  out[2] = qz;
  out[3] = qw;
}

void SendObjectCreation(mapChannelClient_t* client, const worldObject_t* object) {
  if (!client->connection) return;  // a bot: nothing is built for it
  packetWriter_t w;
  StartBlock(&w);
  BeginTuple(&w);
  // The first message asks the service to create the object by id and class. The second, addressed
  // to the object's own id, carries its position (x, y, z) and its orientation quaternion.
  WriteInt(&w, static_cast<std::int32_t>(object->id));
  WriteInt(&w, object->entityClass);
  WriteNone(&w);
  EndTuple(&w);
  SendCall(client, kObjectService, kMethodCreateObject, w);

  float q[4];
  ObjectQuaternion(object->a, object->b, object->c, q);
  // The same writer starts a new block for the second message.
  StartBlock(&w);
  BeginTuple(&w);
  BeginTuple(&w);
  WriteFloat(&w, object->x);
  WriteFloat(&w, object->y);
  WriteFloat(&w, object->z);
  EndTuple(&w);
  BeginTuple(&w);
  for (float v : q) WriteFloat(&w, v);
  EndTuple(&w);
  EndTuple(&w);
  SendCall(client, static_cast<std::uint32_t>(object->id), kMethodPosition, w);
}
