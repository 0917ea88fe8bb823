#!/usr/bin/env bash
# Sets up, builds and runs marrowspindle with GAME_FOLDER (default: the current
# folder) as its current folder.
#   ./run.sh [GAME_FOLDER]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/scripts/packages.sh"
ensure_packages "${BUILD_PACKAGES[@]}"

build="$here/build-release"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMS_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target marrowspindle >/dev/null

folder="${1:-$PWD}"
cd "$folder"
exec "$build/bin/marrowspindle"
