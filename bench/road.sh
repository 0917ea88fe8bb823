#!/usr/bin/env bash
# Whole-program figures with the headless client (Release build):
#   launch to world: from starting marrowspindle to the answer of 107
#   load: echo (202) round trips and movement relayed between two sessions,
#         with 1, 10 and 50 sessions on the game port
# Usage: bench/road.sh [SECONDS_PER_LOAD_RUN]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-5}"
build="$here/build-release"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMS_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target marrowspindle headless_client >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$build/bin/headless_client" "$work/cindervault.exe"
cd "$work"

run() {  # run [load options]; leaves the report in $work/report.txt
  rm -f report.txt
  MARROWSPINDLE_CLIENT_REPORT="$work/report.txt" MARROWSPINDLE_CLIENT_LOAD="${1:-}" \
    "$build/bin/marrowspindle" </dev/null >"$work/log.txt" 2>&1
  grep -q "result: passed" report.txt || { echo "run failed:"; cat report.txt; exit 1; }
}

printf "%-28s %s\n" "measure" "result"
for i in 1 2 3; do
  start=$(date +%s%3N)
  run
  world=$(grep "enter world: ok" report.txt | sed 's/.* t=//')
  printf "%-28s %s ms\n" "launch to world (run $i)" "$((world - start))"
done
for n in 1 10 50; do
  run "--clients $n --seconds $seconds"
  echo_line=$(grep "load echo 202" report.txt | sed 's/.*ok (//; s/) t=.*//')
  relay_line=$(grep "load movement relay" report.txt | sed 's/.*ok (//; s/) t=.*//')
  printf "%-28s %s\n" "echo, $n client(s)" "$echo_line"
  printf "%-28s %s\n" "movement relay, $n client(s)" "$relay_line"
done
