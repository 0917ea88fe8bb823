#!/usr/bin/env bash
# Bot soak: 64 sparring partners fight one player and revive for SECONDS
# (default 600) in the world of the bots benchmark (bench/bench_bots.cpp, a
# Release build with the benchmarks); the world thread's CPU a second and the
# resident size of the last fifth must stay within 10 % of the first fifth.
# Usage: scripts/bot_soak.sh [SECONDS] [BUILD_DIR]   (default: 600 s; build-release)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-600}"
build="${2:-$here/build-release}"
source "$here/scripts/packages.sh"
ensure_packages "${BUILD_PACKAGES[@]}" libbenchmark-dev libgmp-dev
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMS_BUILD_TESTS=OFF -DMS_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target bench_bots >/dev/null
timeout $((seconds + 120)) "$build/bin/bench_bots" --soak "$seconds"
