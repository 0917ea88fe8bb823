// Blowfish's standard initial P-array and S-boxes (the hexadecimal digits of
// pi), written by scripts/gen_blowfish_tables.py into blowfish_tables.cpp.
#pragma once

#include <cstdint>

namespace ms {

extern const std::uint32_t kBlowfishInitialP[18];
extern const std::uint32_t kBlowfishInitialS[4][256];

}  // namespace ms
