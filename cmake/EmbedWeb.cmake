# cmake -DWEB_DIR=... -DOUT=... -P EmbedWeb.cmake: writes the host page's
# files (index.html, page.css, page.js) into one C++ source of byte arrays
# and the table FindPageAsset reads. The page weighs at most 100 KB.
set(files index.html page.css page.js)
set(paths "/" "/page.css" "/page.js")
set(types text/html text/css text/javascript)
set(total 0)
set(arrays "")
set(rows "")
foreach(i RANGE 2)
  list(GET files ${i} file)
  list(GET paths ${i} path)
  list(GET types ${i} type)
  file(SIZE ${WEB_DIR}/${file} size)
  math(EXPR total "${total} + ${size}")
  file(READ ${WEB_DIR}/${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char kFile${i}[] = {${bytes}};\n")
  string(APPEND rows "    {\"${path}\", \"${type}; charset=utf-8\", kFile${i}, ${size}},\n")
endforeach()
if(total GREATER 102400)
  message(FATAL_ERROR "The host page weighs ${total} bytes, more than 100 KB")
endif()
file(WRITE ${OUT}.tmp "// Made at build time from web/: do not edit.
#include <cstring>

#include \"page/page_assets.h\"

namespace ms::page {
namespace {
${arrays}
const pageAsset_t kAssets[] = {
${rows}};
}  // namespace

const pageAsset_t* FindPageAsset(const char* path) {
  for (const pageAsset_t& asset : kAssets) {
    if (std::strcmp(asset.path, path) == 0) return &asset;
  }
  return nullptr;
}

}  // namespace ms::page
")
file(RENAME ${OUT}.tmp ${OUT})
