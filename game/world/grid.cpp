#include "game/world/grid.h"

#include <algorithm>

#include "common/truncate.h"

namespace {

void RemoveFirst(std::vector<mapChannelClient_t*>* list, const mapChannelClient_t* client) {
  auto it = std::find(list->begin(), list->end(), client);
  if (it != list->end()) list->erase(it);
}

}  // namespace

std::int32_t CellCoordinate(float v) { return ms::TruncateToInt(static_cast<float>(v * 0.04f + 32768.0f)); }

void ReserveGrid(grid_t* grid) {
  grid->cellMap.reserve(2048);
  grid->cells.reserve(2048);
}

gridCell_t* GetCell(grid_t* grid, std::int32_t cellX, std::int32_t cellZ) {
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

gridCell_t* FindCell(const grid_t* grid, std::int32_t cellX, std::int32_t cellZ) {
  auto it = grid->cellMap.find(CellKey(cellX, cellZ));
  return it == grid->cellMap.end() ? nullptr : it->second;
}

void GridEnter(grid_t* grid, mapChannelClient_t* client, std::int32_t cx, std::int32_t cz,
               std::vector<gridCell_t*>* view) {
  view->clear();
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
  for (std::int32_t i = ocx - kViewRadius; i <= ocx + kViewRadius; ++i) {
    for (std::int32_t j = ocz - kViewRadius; j <= ocz + kViewRadius; ++j) {
      if (InView(i, j, ncx, ncz)) continue;
      gridCell_t* cell = GetCell(grid, i, j);
      RemoveFirst(&cell->observers, client);
      move->left.push_back(cell);
    }
  }
  for (std::int32_t i = ncx - kViewRadius; i <= ncx + kViewRadius; ++i) {
    for (std::int32_t j = ncz - kViewRadius; j <= ncz + kViewRadius; ++j) {
      if (InView(i, j, ocx, ocz)) continue;
      gridCell_t* cell = GetCell(grid, i, j);
      cell->observers.push_back(client);
      move->entered.push_back(cell);
    }
  }
  RemoveFirst(&GetCell(grid, ocx, ocz)->residents, client);
  GetCell(grid, ncx, ncz)->residents.push_back(client);
}

void GridLeave(grid_t* grid, mapChannelClient_t* client, std::int32_t cx, std::int32_t cz,
               std::vector<gridCell_t*>* view) {
  view->clear();
  for (std::int32_t i = cx - kViewRadius; i <= cx + kViewRadius; ++i) {
    for (std::int32_t j = cz - kViewRadius; j <= cz + kViewRadius; ++j) {
      gridCell_t* cell = FindCell(grid, i, j);
      if (cell == nullptr) continue;
      RemoveFirst(&cell->observers, client);
      view->push_back(cell);
    }
  }
  if (gridCell_t* home = FindCell(grid, cx, cz)) RemoveFirst(&home->residents, client);
}

gridCell_t* GridAddObject(grid_t* grid, worldObject_t* object, std::int32_t cx, std::int32_t cz) {
  gridCell_t* cell = GetCell(grid, cx, cz);
  cell->objects.push_back(object);
  return cell;
}
