// The argument reader driven as handlers drive it. Input: byte 0 gives the
// number of steps n (mod 64), the next n bytes the steps, the rest the block.
// A step's low 3 bits pick a read: 0 tuple, 1 list, 2 dict header, 3 int,
// 4 int64, 5 float, 6 string (capacity = the high 5 bits), 7 a loop over the
// innermost container's count. Then the rest of the block is read by its tags.
#include <cstdint>
#include <vector>

#include "fuzz/handler_reads.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::size_t steps = data[0] % 64;
  if (size < 1 + steps) return 0;
  std::vector<std::uint8_t> block(data + 1 + steps, data + size);
  packetReader_t r;
  Attach(&r, block.data(), static_cast<std::uint32_t>(block.size()));
  for (std::size_t i = 0; i < steps; ++i) {
    std::uint8_t step = data[1 + i];
    std::uint32_t before = r.position;
    std::uint32_t depth = r.depth;
    bool opened = false;
    switch (step & 7) {
      case 0: opened = ReadTupleHeader(&r); break;
      case 1: opened = ReadListHeader(&r); break;
      case 2: opened = ReadDictHeader(&r); break;
      case 3: ReadInt(&r); break;
      case 4: ReadInt64(&r); break;
      case 5: ReadFloat(&r); break;
      case 6: fuzz::CheckedString(&r, step >> 3); break;
      case 7: {
        // A handler's loop over a dict or list: the count is bounded by the
        // bytes left, so the loop is too.
        std::uint32_t count = InnermostCount(&r);
        fuzz::Require(count <= r.length);
        for (std::uint32_t k = 0; k < count && r.error == 0; ++k) {
          ReadInt(&r);
          ReadTupleHeader(&r);
        }
        break;
      }
    }
    fuzz::CheckReader(&r);
    if (opened) fuzz::Require(r.depth == depth + 1 && r.position > before);
    if ((step & 7) < 3 && !opened) fuzz::Require(r.position == before && r.depth == depth);
  }
  fuzz::ReadEverything(&r);
  return 0;
}
