/*
 * Maps world positions to grid cells and tracks, for each cell, the clients living in it, the
 * clients observing it and its world objects. A client lives in one cell and observes every cell
 * within kViewRadius of it in both directions. That is a square of (2 × kViewRadius + 1)² cells.
 * Cells are created on demand by GetCell and freed as soon as CellIsEmpty holds. GridEnter,
 * GridMove and GridLeave keep both lists in step and report the cells whose observers changed, so
 * the caller can send or withdraw what the client sees.
 */
#include "game/world/grid.h"

#include <algorithm>

#include "common/truncate.h"

namespace {

void RemoveFirst(std::vector<mapChannelClient_t*>* list, const mapChannelClient_t* client) {
  auto it = std::find(list->begin(), list->end(), client);
  // Only the first match is removed, so a client added twice stays once.
  if (it != list->end()) list->erase(it);
}

// Frees the cell at `key` when nothing is in it any more; true when it went.
bool FreeIfEmpty(grid_t* grid, std::uint32_t key) {
  auto it = grid->cellMap.find(key);
  if (it == grid->cellMap.end() || !CellIsEmpty(*it->second)) return false;
  grid->cellMap.erase(it);
  // cellCount follows the map size whenever a cell is added or freed.
  grid->cellCount = static_cast<std::int32_t>(grid->cellMap.size());
  return true;
}

// The client stops observing the cell at (i, j); the cell is appended to
// `kept` unless that left it empty and it was freed.
void StopObserving(grid_t* grid, mapChannelClient_t* client, std::int32_t i, std::int32_t j,
                   std::vector<gridCell_t*>* kept) {
  gridCell_t* cell = FindCell(grid, i, j);
  if (cell == nullptr) return;
  RemoveFirst(&cell->observers, client);
  // A freed cell is not added to `kept`, so the list never points at freed memory.
  if (!FreeIfEmpty(grid, CellKey(i, j))) kept->push_back(cell);
}

void StopResiding(grid_t* grid, mapChannelClient_t* client, std::int32_t cx, std::int32_t cz) {
  if (gridCell_t* home = FindCell(grid, cx, cz)) {
    RemoveFirst(&home->residents, client);
    FreeIfEmpty(grid, CellKey(cx, cz));
  }
}

}  // namespace

// Cells are 25 units wide, counted from 32768. For example, v = 100 gives 4 + 32768 = 32772, and v
// = -25 gives 32767.
std::int32_t CellCoordinate(float v) { return ms::TruncateToInt(static_cast<float>(v * 0.04f + 32768.0f)); }

void ReserveGrid(grid_t* grid) {
  grid->cellMap.reserve(2048);
}

gridCell_t* GetCell(grid_t* grid, std::int32_t cellX, std::int32_t cellZ) {
  std::uint32_t key = CellKey(cellX, cellZ);
  auto it = grid->cellMap.find(key);
  if (it != grid->cellMap.end()) return it->second.get();
  // The cell is created on first use, so every cell in view exists after GetCell.
  gridCell_t* cell = grid->cellMap.emplace(key, std::make_unique<gridCell_t>()).first->second.get();
  grid->cellCount = static_cast<std::int32_t>(grid->cellMap.size());
  return cell;
}

gridCell_t* FindCell(const grid_t* grid, std::int32_t cellX, std::int32_t cellZ) {
  auto it = grid->cellMap.find(CellKey(cellX, cellZ));
  return it == grid->cellMap.end() ? nullptr : it->second.get();
}

void GridEnter(grid_t* grid, mapChannelClient_t* client, std::int32_t cx, std::int32_t cz,
               std::vector<gridCell_t*>* view) {
  view->clear();
  // The client becomes a resident of its own cell and also observes it, because that cell lies in
  // the square below.
  GetCell(grid, cx, cz)->residents.push_back(client);
  for (std::int32_t i = cx - kViewRadius; i <= cx + kViewRadius; ++i) {
    for (std::int32_t j = cz - kViewRadius; j <= cz + kViewRadius; ++j) {
      gridCell_t* cell = GetCell(grid, i, j);
      cell->observers.push_back(client);
      view->push_back(cell);
    }
  }
}

void GridMove(grid_t* grid, mapChannelClient_t* client, std::int32_t ocx, std::int32_t ocz, std::int32_t ncx,
              std::int32_t ncz, gridMove_t* move) {
  move->left.clear();
  move->entered.clear();
  // The residence goes first so that a cell the client leaves both as
  // resident and observer is freed once, before `left` could point at it.
  StopResiding(grid, client, ocx, ocz);
  for (std::int32_t i = ocx - kViewRadius; i <= ocx + kViewRadius; ++i) {
    for (std::int32_t j = ocz - kViewRadius; j <= ocz + kViewRadius; ++j) {
      // Cells that are in both the old and the new square are left as they are. For example, a
      // move of one cell along x drops only the old edge column of 2 × kViewRadius + 1 cells.
      if (!InView(i, j, ncx, ncz)) StopObserving(grid, client, i, j, &move->left);
    }
  }
  for (std::int32_t i = ncx - kViewRadius; i <= ncx + kViewRadius; ++i) {
    for (std::int32_t j = ncz - kViewRadius; j <= ncz + kViewRadius; ++j) {
      // Cells already observed from the old position are skipped, so the client is never added
      // twice to an observer list.
      if (InView(i, j, ocx, ocz)) continue;
      gridCell_t* cell = GetCell(grid, i, j);
      cell->observers.push_back(client);
      move->entered.push_back(cell);
    }
  }
  // The new residence is added last, after the old one was removed at the start.
  GetCell(grid, ncx, ncz)->residents.push_back(client);
}

void GridLeave(grid_t* grid, mapChannelClient_t* client, std::int32_t cx, std::int32_t cz,
               std::vector<gridCell_t*>* view) {
  view->clear();
  // As in GridMove, the residence is removed first, so a cell is freed at most once.
  StopResiding(grid, client, cx, cz);
  for (std::int32_t i = cx - kViewRadius; i <= cx + kViewRadius; ++i) {
    for (std::int32_t j = cz - kViewRadius; j <= cz + kViewRadius; ++j) StopObserving(grid, client, i, j, view);
  }
}

gridCell_t* GridAddObject(grid_t* grid, worldObject_t* object, std::int32_t cx, std::int32_t cz) {
  gridCell_t* cell = GetCell(grid, cx, cz);
  // The cell is created when needed, and the caller receives the cell holding the object.
  cell->objects.push_back(object);
  return cell;
}
