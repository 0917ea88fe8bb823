// MD5 (RFC 1321).
#pragma once

#include <cstddef>
#include <cstdint>

namespace ms {

void Md5(const std::uint8_t* data, std::size_t length, std::uint8_t (&digest)[16]);

}  // namespace ms
