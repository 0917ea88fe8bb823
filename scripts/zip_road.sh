#!/usr/bin/env bash
# A player's first two runs with the release zip: unzips it into a fresh game
# folder whose name has a space and non-ASCII letters, puts the headless
# client there as cindervault.exe, and starts the zip's marrowspindle.exe
# twice with no settings file under 32-bit wine. The first run must create
# a character and keep it in characters.sqlite; the second must find it;
# both must write marrowspindle.log; the first must open its host page.
#   scripts/zip_road.sh            (after scripts/package.sh)
# Where this kernel runs no 32-bit programs (ia32 emulation off), 32-bit wine
# cannot start; the script says so and plays the same road with the 64-bit
# Windows build under wine64 instead, which proves the Windows paths but not
# the shipped exe.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/scripts/packages.sh"
ensure_i386
ensure_packages mingw-w64 unzip wine wine64 wine32:i386
version="$(sed -n 's/^project(marrowspindle VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")"
zip="$here/dist/marrowspindle-$version-win32.zip"
[ -f "$zip" ] || { echo "$zip is missing: run scripts/package.sh first"; exit 1; }
export WINEDEBUG=-all

work="$here/build-zip-road"
rm -rf "$work"
mkdir -p "$work"
game="$work/Gäme Földer ñ"
mkdir -p "$game"

if /usr/lib/wine/wine --version >/dev/null 2>&1; then
  echo "32-bit wine runs: the zip's own 32-bit marrowspindle.exe plays the road"
  wine=(/usr/lib/wine/wine)
  export WINEARCH=win32 WINEPREFIX="$here/build-win32/wineprefix"
  cmake --build "$here/build-win32" --target headless_client >/dev/null
  client="$here/build-win32/bin/headless_client.exe"
  (cd "$game" && unzip -q "$zip" && mv "marrowspindle-$version-win32"/* . && rmdir "marrowspindle-$version-win32")
else
  echo "NOTE: this kernel runs no 32-bit programs (ia32 emulation is off), so 32-bit wine cannot start and"
  echo "      the zip's 32-bit exe is not run here; the road is played with the 64-bit Windows build under wine64"
  wine=(/usr/lib/wine/wine64)
  export WINEPREFIX="$here/build-win64/wineprefix"
  [ -f "$here/build-win64/bin/marrowspindle.exe" ] || { echo "build-win64 is missing: run the Windows leg first"; exit 1; }
  cmake --build "$here/build-win64" --target marrowspindle headless_client >/dev/null
  client="$here/build-win64/bin/headless_client.exe"
  cp "$here/build-win64/bin/marrowspindle.exe" "$game/"
fi
"${wine[@]}" wineboot -i >/dev/null 2>&1 || true
cp "$client" "$game/cindervault.exe"

# Free ports, so that a program of another checkout is never met.
read -r login queue gamePort pagePort < <(python3 -c '
import socket
s=[socket.socket() for _ in range(4)]
for x in s: x.bind(("127.0.0.1",0))
print(*[x.getsockname()[1] for x in s])')
export MARROWSPINDLE_LOGIN_PORT=$login MARROWSPINDLE_QUEUE_PORT=$queue MARROWSPINDLE_GAME_PORT=$gamePort
export MARROWSPINDLE_PAGE_PORT=$pagePort
export MARROWSPINDLE_CLIENT_REPORT=report.txt

run() {  # run N: one start of the program in the game folder, bounded in time
  local status=0
  (cd "$game" && timeout 300 "${wine[@]}" marrowspindle.exe </dev/null >"output-$1.txt" 2>&1) || status=$?
  cp "$game/report.txt" "$game/report-$1.txt" 2>/dev/null || true
  if [ "$status" -ne 0 ]; then
    echo "run $1 ended with status $status"; cat "$game/output-$1.txt"; cat "$game/report-$1.txt" 2>/dev/null || true
    exit 1
  fi
}
expect() {  # expect FILE TEXT
  grep -qF -- "$2" "$game/$1" || { echo "$1 lacks: $2"; cat "$game/$1"; exit 1; }
}

run 1
expect output-1.txt "Host page: http://127.0.0.1:$pagePort/#"
expect report-1.txt "[client] create character: ok (slot 1) t="
expect report-1.txt "[client] result: passed"
[ -f "$game/characters.sqlite" ] || { echo "no characters.sqlite in the game folder"; exit 1; }
expect marrowspindle.log "(0 characters)"
expect marrowspindle.log "Character Wanderer (slot 1) saved"

run 2
expect report-2.txt "[client] create character: ok (slot 1 already holds a character)"
expect report-2.txt "[client] result: passed"
expect marrowspindle.log "(1 character)"
expect marrowspindle.log.1 "(0 characters)"
echo "the road twice in '$game': the character kept from the first run to the second, the log written"
