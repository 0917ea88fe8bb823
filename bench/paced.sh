#!/usr/bin/env bash
# Paced load through the whole program (Release build): N sessions in the
# world on one map, each sending an echo every 100 ms and a movement every
# second; prints the echo round trip, the relay delay of every movement to
# every other session, and the server's CPU and memory.
# Usage: bench/paced.sh [SECONDS] [SESSIONS...]   (default: 10 s; 100 200 500 1000)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-10}"
shift || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(100 200 500 1000)
build="$here/build-release"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMS_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target marrowspindle headless_client >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$build/bin/headless_client" "$work/cindervault.exe"
cd "$work"
for n in "${counts[@]}"; do
  rm -f report.txt
  MARROWSPINDLE_CLIENT_REPORT="$work/report.txt" MARROWSPINDLE_CLIENT_LOAD="--clients $n --seconds $seconds --paced" \
    "$build/bin/marrowspindle" </dev/null >"$work/log.txt" 2>&1 || true
  echo "== $n sessions, one map"
  grep -E "load (setup|paced|server)|FAILED" report.txt | sed 's/ t=[0-9]*$//; s/^\[client\] //'
done
