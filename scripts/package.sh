#!/usr/bin/env bash
# Builds the release packages into dist/:
#   marrowspindle-<version>-win32.zip          the 32-bit Windows program
#   marrowspindle-<version>-linux-x86_64.tar.gz the Linux program, with
#                                               SQLite compiled in
#   SHA256SUMS                                  the checksums of both
# each with the READ-ME, the example settings file, the README and the
# licence notes (what cmake --install puts in place).
#   scripts/package.sh
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/scripts/packages.sh"
ensure_packages "${BUILD_PACKAGES[@]}" mingw-w64 zip
version="$(sed -n 's/^project(marrowspindle VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")"
dist="$here/dist"
rm -rf "$dist"
mkdir -p "$dist"

package() {  # package NAME BUILD_DIR [CMAKE_ARGS...]
  local name="$1" build="$2"
  shift 2
  quietly cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMS_BUILD_TESTS=OFF "$@"
  quietly cmake --build "$build" --target marrowspindle
  rm -rf "$dist/$name"
  quietly cmake --install "$build" --prefix "$dist/$name"
}

package "marrowspindle-$version-win32" "$here/build-win32" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-i686.cmake"
(cd "$dist" && zip -qr "marrowspindle-$version-win32.zip" "marrowspindle-$version-win32")
package "marrowspindle-$version-linux-x86_64" "$here/build-release" -DMS_VENDORED_SQLITE=ON
(cd "$dist" && tar czf "marrowspindle-$version-linux-x86_64.tar.gz" "marrowspindle-$version-linux-x86_64")
(cd "$dist" && sha256sum "marrowspindle-$version-win32.zip" "marrowspindle-$version-linux-x86_64.tar.gz" >SHA256SUMS)
ls -l "$dist"/*.zip "$dist"/*.tar.gz "$dist/SHA256SUMS"
