#!/usr/bin/env bash
# Soak: the whole program with the headless client started as its game
# client, which for SECONDS opens sessions and drops them at every stage,
# then checks that the server's memory and open descriptors are back within
# a small margin of their start and that a normal session still plays.
# Usage: scripts/soak.sh [SECONDS] [BUILD_DIR]   (default: 60 s; build)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
build="${2:-$here/build}"
source "$here/scripts/packages.sh"
ensure_packages "${BUILD_PACKAGES[@]}"
quietly cmake -S "$here" -B "$build" -G Ninja
quietly cmake --build "$build" --target marrowspindle headless_client

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$build/bin/headless_client" "$work/cindervault.exe"
cd "$work"
status=0
MARROWSPINDLE_CLIENT_REPORT="$work/report.txt" MARROWSPINDLE_CLIENT_LOAD="--soak $seconds" \
  timeout $((seconds + 300)) "$build/bin/marrowspindle" </dev/null >"$work/log.txt" 2>&1 || status=$?
sed 's/ t=[0-9]*$//' report.txt
if [ "$status" -ne 0 ] || ! grep -q "result: passed" report.txt; then
  echo "soak failed (program exit status $status); the last lines of the server's log:"
  tail -n 20 "$work/log.txt"
  exit 1
fi
