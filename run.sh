#!/usr/bin/env bash
# Sets up, builds and runs marrowspindle.
#   ./run.sh              a demo: the folder demo/ whose game client is our
#                         headless client, which plays one whole session
#   ./run.sh GAME_FOLDER  the program in your game folder (cindervault.exe)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/scripts/packages.sh"
ensure_packages "${BUILD_PACKAGES[@]}"

build="$here/build-release"
quietly cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMS_BUILD_TESTS=OFF
quietly cmake --build "$build" --target marrowspindle headless_client

if [ $# -ge 1 ]; then
  folder="$1"
else
  # The folder stays from run to run, with its characters; the client is
  # the one just built.
  folder="$here/demo"
  mkdir -p "$folder"
  cp -f "$build/bin/headless_client" "$folder/cindervault.exe"
fi
cd "$folder"
exec "$build/bin/marrowspindle"
