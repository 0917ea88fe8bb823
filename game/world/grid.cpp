#include "game/world/grid.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "game/net/packet_writer.h"
#include "game/world/broadcast.h"
#include "game/world/map_channel.h"
#include "game/world/world_object.h"

namespace {

bool InView(std::int32_t i, std::int32_t j, std::int32_t cx, std::int32_t cz) {
  return i >= cx - kViewRadius && i <= cx + kViewRadius && j >= cz - kViewRadius && j <= cz + kViewRadius;
}

void RemoveFirst(std::vector<mapChannelClient_t*>* list, const mapChannelClient_t* client) {
  auto it = std::find(list->begin(), list->end(), client);
  if (it != list->end()) list->erase(it);
}

void SendGone(mapChannelClient_t* to, std::int64_t entityId) {
  packetWriter_t w;
  StartBlock(&w);
  BeginTuple(&w);
  WriteInt(&w, static_cast<std::int32_t>(entityId));
  EndTuple(&w);
  SendCall(to, kObjectService5, 56, w);
}

// The client and the other residents of `cell` tell each other they are gone.
void PartWithResidents(mapChannelClient_t* client, const gridCell_t* cell) {
  std::int32_t actorId = client->player->actor->id;
  for (mapChannelClient_t* other : cell->residents) {
    if (other != client) SendGone(other, actorId);
  }
  for (mapChannelClient_t* other : cell->residents) {
    if (other != client && other->player) SendGone(client, other->player->actor->id);
  }
}

void ShowObjects(mapChannel_t* channel, mapChannelClient_t* client, const gridCell_t* cell) {
  // A view-enter operation may not change the cell's objects; copy anyway so
  // the walk never depends on it.
  std::vector<worldObject_t*> objects = cell->objects;
  for (worldObject_t* object : objects) {
    SendObjectCreation(client, object);
    if (object->ops != nullptr && object->ops->viewEnter != nullptr) {
      mapChannelClient_t* list[1] = {client};
      object->ops->viewEnter(channel, object, list, 1);
    }
  }
}

}  // namespace

std::int32_t TruncateToInt(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

std::int32_t CellCoordinate(float v) { return TruncateToInt(static_cast<float>(v * 0.04f + 32768.0f)); }

void ReserveGrid(grid_t* grid) {
  grid->cellMap.reserve(2048);
  grid->cells.reserve(2048);
}

gridCell_t* GetCell(mapChannel_t* channel, std::int32_t cellX, std::int32_t cellZ) {
  grid_t* grid = &channel->grid;
  std::uint32_t key = CellKey(cellX, cellZ);
  auto it = grid->cellMap.find(key);
  if (it != grid->cellMap.end()) return it->second;
  if (grid->cells.size() == grid->cells.capacity()) grid->cells.reserve(grid->cells.capacity() * 2 + 1);
  grid->cells.push_back(std::make_unique<gridCell_t>());
  gridCell_t* cell = grid->cells.back().get();
  grid->cellMap.emplace(key, cell);
  grid->cellCount = static_cast<std::int32_t>(grid->cells.size());
  return cell;
}

gridCell_t* FindCell(const mapChannel_t* channel, std::int32_t cellX, std::int32_t cellZ) {
  auto it = channel->grid.cellMap.find(CellKey(cellX, cellZ));
  return it == channel->grid.cellMap.end() ? nullptr : it->second;
}

void EnterGrid(mapChannelClient_t* client) {
  if (!client->player) return;
  mapChannel_t* channel = client->channel;
  actor_t* actor = client->player->actor.get();
  actor->cellX = CellCoordinate(actor->position[0]);
  actor->cellZ = CellCoordinate(actor->position[2]);
  gridCell_t* home = GetCell(channel, actor->cellX, actor->cellZ);
  home->residents.push_back(client);
  for (std::int32_t i = actor->cellX - kViewRadius; i <= actor->cellX + kViewRadius; ++i) {
    for (std::int32_t j = actor->cellZ - kViewRadius; j <= actor->cellZ + kViewRadius; ++j) {
      gridCell_t* cell = GetCell(channel, i, j);
      cell->observers.push_back(client);
      ShowObjects(channel, client, cell);
    }
  }
  std::vector<mapChannelClient_t*> observers = home->observers;
  IntroducePlayer(client, observers.data(), observers.size());
  IntroduceOthers(client, observers.data(), observers.size());
}

void MoveInGrid(mapChannelClient_t* client) {
  if (!client->player || client->connectionLost) return;
  mapChannel_t* channel = client->channel;
  actor_t* actor = client->player->actor.get();
  std::int32_t ncx = CellCoordinate(actor->position[0]);
  std::int32_t ncz = CellCoordinate(actor->position[2]);
  std::int32_t ocx = actor->cellX;
  std::int32_t ocz = actor->cellZ;
  if (ncx == ocx && ncz == ocz) return;

  for (std::int32_t i = ocx - kViewRadius; i <= ocx + kViewRadius; ++i) {
    for (std::int32_t j = ocz - kViewRadius; j <= ocz + kViewRadius; ++j) {
      if (InView(i, j, ncx, ncz)) continue;
      gridCell_t* cell = GetCell(channel, i, j);
      RemoveFirst(&cell->observers, client);
      if (!cell->residents.empty()) PartWithResidents(client, cell);
      std::vector<worldObject_t*> objects = cell->objects;
      for (worldObject_t* object : objects) {
        if (object->ops != nullptr && object->ops->viewLeave != nullptr) {
          mapChannelClient_t* list[1] = {client};
          object->ops->viewLeave(channel, object, list, 1);
        }
        SendGone(client, static_cast<std::int64_t>(object->id));
      }
    }
  }
  for (std::int32_t i = ncx - kViewRadius; i <= ncx + kViewRadius; ++i) {
    for (std::int32_t j = ncz - kViewRadius; j <= ncz + kViewRadius; ++j) {
      if (InView(i, j, ocx, ocz)) continue;
      gridCell_t* cell = GetCell(channel, i, j);
      if (!cell->residents.empty()) {
        std::vector<mapChannelClient_t*> residents = cell->residents;
        IntroducePlayer(client, residents.data(), residents.size());
        IntroduceOthers(client, residents.data(), residents.size());
      }
      cell->observers.push_back(client);
      ShowObjects(channel, client, cell);
    }
  }
  RemoveFirst(&GetCell(channel, ocx, ocz)->residents, client);
  GetCell(channel, ncx, ncz)->residents.push_back(client);
  actor->cellX = ncx;
  actor->cellZ = ncz;
}

void UpdateGrid(mapChannel_t* channel) {
  for (mapChannelClient_t* client : channel->clients) MoveInGrid(client);
}

void LeaveGrid(mapChannelClient_t* client) {
  if (!client->player) return;
  mapChannel_t* channel = client->channel;
  actor_t* actor = client->player->actor.get();
  for (std::int32_t i = actor->cellX - kViewRadius; i <= actor->cellX + kViewRadius; ++i) {
    for (std::int32_t j = actor->cellZ - kViewRadius; j <= actor->cellZ + kViewRadius; ++j) {
      gridCell_t* cell = FindCell(channel, i, j);
      if (cell == nullptr) continue;
      RemoveFirst(&cell->observers, client);
      if (!cell->residents.empty()) PartWithResidents(client, cell);
    }
  }
  gridCell_t* home = FindCell(channel, actor->cellX, actor->cellZ);
  if (home != nullptr) RemoveFirst(&home->residents, client);
}

void PlaceObject(mapChannel_t* channel, worldObject_t* object) {
  object->cellX = CellCoordinate(object->x);
  object->cellZ = CellCoordinate(object->z);
  gridCell_t* cell = GetCell(channel, object->cellX, object->cellZ);
  cell->objects.push_back(object);
  if (cell->observers.empty()) return;
  std::vector<mapChannelClient_t*> observers = cell->observers;
  for (mapChannelClient_t* observer : observers) {
    SendObjectCreation(observer, object);
    if (object->ops != nullptr && object->ops->viewEnter != nullptr) {
      object->ops->viewEnter(channel, object, observers.data(), static_cast<std::int32_t>(observers.size()));
    }
  }
}

void ObjectQuaternion(float a, float b, float c, float out[4]) {
  const float k = 0.785395f;
  float h1 = a * k, h2 = b * k, h3 = c * k;
  float s1 = std::sin(h1), c1 = std::cos(h1);
  float s2 = std::sin(h2), c2 = std::cos(h2);
  float s3 = std::sin(h3), c3 = std::cos(h3);
  float qx = c1 * c2 * s3 - s1 * s2 * c3;
  float qy = s1 * c2 * c3 + c1 * s2 * s3;
  float qz = c1 * s2 * c3 - s1 * c2 * s3;
  float qw = c1 * c2 * c3 + s1 * s2 * s3;
  float sum = qx * qx + qy * qy + qz * qz + qw * qw;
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
  packetWriter_t w;
  StartBlock(&w);
  BeginTuple(&w);
  WriteInt(&w, static_cast<std::int32_t>(object->id));
  WriteInt(&w, object->entityClass);
  WriteNone(&w);
  EndTuple(&w);
  SendCall(client, kObjectService5, 49, w);

  float q[4];
  ObjectQuaternion(object->a, object->b, object->c, q);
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
  SendCall(client, static_cast<std::uint32_t>(object->id), 243, w);
}
