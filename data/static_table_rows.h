// The compiled-in table lists, generated at build time from the .csv files
// of data/ (see data/README.md). Only static_tables.cpp reads them.
#pragma once

#include <cstddef>
#include <cstdint>

struct tablePair_t {
  std::uint32_t key;
  std::uint32_t value;
};

struct mapRow_t {
  std::uint32_t contextId;
  const char* name;  // at most 63 characters
  std::uint32_t mapNumber;
  std::uint32_t region;
};

// Each array holds at least one element; only the first ...Count are rows.
extern const tablePair_t kAppearanceSlotRows[];   // class id -> slot
extern const std::size_t kAppearanceSlotRowsCount;
extern const tablePair_t kCreationItemRows[];     // template id -> class id
extern const std::size_t kCreationItemRowsCount;
extern const tablePair_t kItemTemplateRows[];     // template id -> class id
extern const std::size_t kItemTemplateRowsCount;
extern const mapRow_t kMapRows[];
extern const std::size_t kMapRowsCount;
