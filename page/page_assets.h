// The page's own files, compiled in from web/ at build time.
#pragma once

#include <cstddef>

namespace ms::page {

struct pageAsset_t {
  const char* path;  // "/", "/page.js"
  const char* type;  // its content type
  const unsigned char* data;
  std::size_t size;
};

// The file served at `path`, or null.
const pageAsset_t* FindPageAsset(const char* path);

}  // namespace ms::page
