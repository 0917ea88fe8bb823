// The visibility grid of a map channel: square cells 25 units on a side over
// x and z. A player sees the 5 x 5 cells around its own; the grid decides who
// is introduced to whom and gives the broadcast scopes of the world.
// World thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

struct mapChannel_t;
struct mapChannelClient_t;
struct worldObject_t;

struct gridCell_t {
  std::vector<mapChannelClient_t*> residents;  // clients whose player stands here
  std::vector<mapChannelClient_t*> observers;  // clients whose view holds this cell
  std::vector<worldObject_t*> objects;
};

struct grid_t {
  std::unordered_map<std::uint32_t, gridCell_t*> cellMap;  // by CellKey
  std::int32_t cellCount = 0;
  std::vector<std::unique_ptr<gridCell_t>> cells;  // every cell; never shrinks
};

inline constexpr std::int32_t kViewRadius = 2;

// The cell coordinate of a position coordinate: truncate(v * 0.04 + 32768) in
// single precision. Values outside the integer range (and NaN) are held at its
// ends (NaN at 0).
std::int32_t CellCoordinate(float v);
inline std::uint32_t CellKey(std::int32_t cellX, std::int32_t cellZ) {
  return (static_cast<std::uint32_t>(cellZ) << 16) | (static_cast<std::uint32_t>(cellX) & 0xFFFF);
}
// Float to int, truncated toward zero; out-of-range values are held at the
// ends of the range and NaN gives 0.
std::int32_t TruncateToInt(double v);

void ReserveGrid(grid_t* grid);  // 2048 cells
// The cell, created on first use.
gridCell_t* GetCell(mapChannel_t* channel, std::int32_t cellX, std::int32_t cellZ);
// The cell if it exists, else null; never creates one.
gridCell_t* FindCell(const mapChannel_t* channel, std::int32_t cellX, std::int32_t cellZ);

void EnterGrid(mapChannelClient_t* client);
void UpdateGrid(mapChannel_t* channel);
void MoveInGrid(mapChannelClient_t* client);
void LeaveGrid(mapChannelClient_t* client);
void PlaceObject(mapChannel_t* channel, worldObject_t* object);
void SendObjectCreation(mapChannelClient_t* client, const worldObject_t* object);

// The orientation quaternion (qx, qy, qz, qw) of three object angles.
void ObjectQuaternion(float a, float b, float c, float out[4]);
