#!/usr/bin/env bash
# Launch to world with the headless client: from starting the program to the
# client's "enter world" line, and the steps from the server list to the
# server login and from the server login to the queue's redirect (the
# client's report carries the wall-clock time of each line). Several builds
# may be given; runs are interleaved (build 1, build 2, build 1, ...), and
# each build's min/median/max follow.
# Usage: bench/launch.sh [RUNS] [BUILD_DIR...]   (default: 3 runs of build)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-3}"
shift $(( $# > 0 ? 1 : 0 ))
builds=("$@")
[ ${#builds[@]} -gt 0 ] || builds=("$here/build")

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export MARROWSPINDLE_LOGIN_PORT=${MARROWSPINDLE_LOGIN_PORT:-25106}
export MARROWSPINDLE_QUEUE_PORT=${MARROWSPINDLE_QUEUE_PORT:-25001}
export MARROWSPINDLE_GAME_PORT=${MARROWSPINDLE_GAME_PORT:-25102}
export MARROWSPINDLE_DATABASE=:memory:

at() { grep "\[client\] $1: ok" "$work/report.txt" | sed 's/.* t=//'; }

printf "%-40s %10s %14s %14s\n" "build (run)" "to world" "list->login" "login->queue"
declare -A all
for run in $(seq "$runs"); do
  for build in "${builds[@]}"; do
    cp "$build/bin/headless_client" "$work/cindervault.exe"
    rm -f "$work/report.txt"
    start=$(date +%s%3N)
    (cd "$work" && MARROWSPINDLE_CLIENT_REPORT="$work/report.txt" "$build/bin/marrowspindle" </dev/null >"$work/log.txt" 2>&1)
    grep -q "result: passed" "$work/report.txt" || { echo "run failed:"; cat "$work/report.txt" "$work/log.txt"; exit 1; }
    world=$(( $(at "enter world") - start ))
    list_login=$(( $(at "server login") - $(at "server list") ))
    login_queue=$(( $(at "queue") - $(at "server login") ))
    printf "%-40s %7d ms %11d ms %11d ms\n" "$(basename "$(dirname "$build")")/$(basename "$build") ($run)" \
      "$world" "$list_login" "$login_queue"
    all[$build]+="$world "
  done
done
echo
for build in "${builds[@]}"; do
  echo "${all[$build]}" | tr ' ' '\n' | grep . | sort -n |
    awk -v b="$build" '{v[NR]=$1} END {printf "%-40s launch to world: min %d  median %d  max %d ms\n", b, v[1], v[int((NR+1)/2)], v[NR]}'
done
