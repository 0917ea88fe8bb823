// The visibility grid of a map channel, as an index: square cells 25 units on
// a side over x and z, each with the clients that stand in it (residents),
// the clients whose 5 x 5 view holds it (observers) and the world objects
// placed in it. Entering, moving and leaving change the index and return the
// cells that came into or went out of view; telling the clients is the
// visibility code's (visibility.h). A cell exists while anything stands in,
// looks at or is placed in it: the one that empties is freed, so a player
// wandering far holds only the 25 cells around it. World thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

struct mapChannelClient_t;
struct worldObject_t;

struct gridCell_t {
  std::vector<mapChannelClient_t*> residents;  // clients whose player stands here
  std::vector<mapChannelClient_t*> observers;  // clients whose view holds this cell
  std::vector<worldObject_t*> objects;
};

struct grid_t {
  std::unordered_map<std::uint32_t, std::unique_ptr<gridCell_t>> cellMap;  // by CellKey
  std::int32_t cellCount = 0;  // cells in cellMap
};

inline constexpr std::int32_t kViewRadius = 2;

// The cell coordinate of a position coordinate: truncate(v * 0.04 + 32768) in
// single precision. Values outside the integer range (and NaN) are held at its
// ends (NaN at 0).
std::int32_t CellCoordinate(float v);
inline std::uint32_t CellKey(std::int32_t cellX, std::int32_t cellZ) {
  return (static_cast<std::uint32_t>(cellZ) << 16) | (static_cast<std::uint32_t>(cellX) & 0xFFFF);
}
inline bool InView(std::int32_t i, std::int32_t j, std::int32_t cx, std::int32_t cz) {
  return i >= cx - kViewRadius && i <= cx + kViewRadius && j >= cz - kViewRadius && j <= cz + kViewRadius;
}

void ReserveGrid(grid_t* grid);  // 2048 cells
inline bool CellIsEmpty(const gridCell_t& cell) {
  return cell.residents.empty() && cell.observers.empty() && cell.objects.empty();
}
// The cell, created on first use.
gridCell_t* GetCell(grid_t* grid, std::int32_t cellX, std::int32_t cellZ);
// The cell if it exists, else null; never creates one.
gridCell_t* FindCell(const grid_t* grid, std::int32_t cellX, std::int32_t cellZ);

// The client becomes a resident of (cx, cz) and an observer of the 25 cells
// around it; `view` receives those cells, i outer and j inner.
void GridEnter(grid_t* grid, mapChannelClient_t* client, std::int32_t cx, std::int32_t cz,
               std::vector<gridCell_t*>* view);

struct gridMove_t {
  std::vector<gridCell_t*> left;     // of the old view only, i outer and j inner
  std::vector<gridCell_t*> entered;  // of the new view only, in the same order
};
// Moves the client's residence from (ocx, ocz) to (ncx, ncz) and its view with
// it: it stops observing the cells in `left` and observes those in `entered`.
// A cell of the old view that this leaves empty is freed and not in `left`
// (it has nobody to part with and no object to hide).
void GridMove(grid_t* grid, mapChannelClient_t* client, std::int32_t ocx, std::int32_t ocz, std::int32_t ncx,
              std::int32_t ncz, gridMove_t* move);
// The client stops observing every cell around (cx, cz) and stops standing
// in (cx, cz); `view` receives the cells of that view that still exist (the
// ones left empty are freed).
void GridLeave(grid_t* grid, mapChannelClient_t* client, std::int32_t cx, std::int32_t cz,
               std::vector<gridCell_t*>* view);
// Puts the object into cell (cx, cz) and returns the cell. Objects never
// move or leave.
gridCell_t* GridAddObject(grid_t* grid, worldObject_t* object, std::int32_t cx, std::int32_t cz);
