#!/usr/bin/env bash
# Idle cost with nobody on: the program runs its servers while the client it
# starts only sleeps (it never connects), and its CPU time over the window is
# read from /proc. Beside it, in the same window, runs the anchor
# (idle_anchor.cpp: two threads waking every 100 ms). Prints each run's CPU
# as a fraction of one core, for the program and the anchor, and their ratio.
# Several builds may be given to compare them in the same session; runs are
# interleaved (build 1, build 2, build 1, ...).
# Usage: bench/idle.sh [SECONDS] [RUNS] [BUILD_DIR...]   (default: build)
# Linux only. CPU time is the sum of every thread's run time
# (/proc/PID/task/*/schedstat, nanoseconds).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
runs="${2:-3}"
shift $(( $# > 2 ? 2 : $# ))
builds=("$@")
[ ${#builds[@]} -gt 0 ] || builds=("$here/build")

work="$(mktemp -d)"
cleanup() {
  for p in $(jobs -p); do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
c++ -O2 -pthread -o "$work/anchor" "$here/bench/idle_anchor.cpp"

# Ports of their own, so that another copy on the default ports does not
# stop the start.
export MARROWSPINDLE_LOGIN_PORT=${MARROWSPINDLE_LOGIN_PORT:-24106}
export MARROWSPINDLE_QUEUE_PORT=${MARROWSPINDLE_QUEUE_PORT:-24001}
export MARROWSPINDLE_GAME_PORT=${MARROWSPINDLE_GAME_PORT:-24102}
export MARROWSPINDLE_DATABASE=:memory:

cpu_ns() {  # the run time of every thread of process $1, nanoseconds
  local total=0 t
  for t in /proc/"$1"/task/*/schedstat; do
    total=$(( total + $(cut -d' ' -f1 "$t" 2>/dev/null || echo 0) ))
  done
  echo "$total"
}

# One window: the program with a sleeping client, and the anchor beside it.
# Prints "program_fraction anchor_fraction" (fractions of one core).
measure() {
  local build="$1" folder="$work/run" pid anchor p0 a0 t0 p1 a1 t1
  rm -rf "$folder" && mkdir -p "$folder"
  # The client sleeps longer than the window; the program is stopped after.
  printf '#!/bin/sh\nexec sleep %d\n' $((seconds + 30)) >"$folder/cindervault.exe"
  chmod +x "$folder/cindervault.exe"
  (cd "$folder" && exec "$build/bin/marrowspindle" </dev/null >"$folder/log.txt" 2>&1) &
  pid=$!
  for _ in $(seq 100); do grep -q "Waiting for Cindervault" "$folder/log.txt" 2>/dev/null && break; sleep 0.1; done
  grep -q "Waiting for Cindervault" "$folder/log.txt" || { echo "no start:"; cat "$folder/log.txt"; exit 1; }
  sleep 2  # start-up work done
  "$work/anchor" $((seconds + 5)) &
  anchor=$!
  sleep 1
  t0=$(date +%s%N); p0=$(cpu_ns "$pid"); a0=$(cpu_ns "$anchor")
  sleep "$seconds"
  t1=$(date +%s%N); p1=$(cpu_ns "$pid"); a1=$(cpu_ns "$anchor")
  local client
  client=$(cat /proc/"$pid"/task/*/children 2>/dev/null | tr ' ' '\n' | grep . || true)
  kill -INT "$pid"; wait "$pid" || true
  [ -z "$client" ] || kill $client 2>/dev/null || true
  kill "$anchor" 2>/dev/null || true; wait "$anchor" 2>/dev/null || true
  awk -v p=$((p1 - p0)) -v a=$((a1 - a0)) -v t=$((t1 - t0)) 'BEGIN { printf "%.5f %.5f\n", p / t, a / t }'
}

printf "%-40s %12s %12s %8s\n" "build (run)" "program %" "anchor %" "ratio"
declare -A all ratios
for run in $(seq "$runs"); do
  for build in "${builds[@]}"; do
    read -r prog anch < <(measure "$build")
    printf "%-40s %12.4f %12.4f %8.2f\n" "$(basename "$(dirname "$build")")/$(basename "$build") ($run)" \
      "$(awk -v x="$prog" 'BEGIN{print x*100}')" "$(awk -v x="$anch" 'BEGIN{print x*100}')" \
      "$(awk -v p="$prog" -v a="$anch" 'BEGIN{print (a > 0 ? p / a : 0)}')"
    all[$build]+="$(awk -v x="$prog" 'BEGIN{print x*100}') "
    ratios[$build]+="$(awk -v p="$prog" -v a="$anch" 'BEGIN{print (a > 0 ? p / a : 0)}') "
  done
done
echo
for build in "${builds[@]}"; do
  echo "${all[$build]}" | tr ' ' '\n' | grep . | sort -g |
    awk -v b="$build" '{v[NR]=$1} END {printf "%-40s min %.4f %%  median %.4f %%  max %.4f %% of a core\n", b, v[1], v[int((NR+1)/2)], v[NR]}'
  echo "${ratios[$build]}" | tr ' ' '\n' | grep . | sort -g |
    awk '{v[NR]=$1} END {printf "%-40s ratio to the anchor: min %.2f  median %.2f  max %.2f\n", "", v[1], v[int((NR+1)/2)], v[NR]}'
done
