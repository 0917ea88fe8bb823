#!/usr/bin/env bash
# Paced load through the whole program (Release build): N sessions in the
# world on one map, each sending an echo every 100 ms and a movement every
# second; prints the echo round trip, the relay delay of every movement to
# every other session, and the server's CPU and memory. Before the window,
# what everyone's entry into the world sent is read until it stops; what is
# sent in the window's first 2 s is answered and counted but not timed.
#
# With --floor, the program and the floor (bench/bench_floor.cpp: the same
# load served with no game logic, its frames enciphered as the program's, or
# in the clear with --plain) take turns, driven by the
# same load client, R times for each N (the floor gathering its output to as
# many frames per send as the program's run just before it carried, so that
# both do the same network work); each run prints echo and relay p50 and
# p99, server CPU per message, sends per frame and resident memory (in all and
# per player) of both, and their ratios (program / floor), then the min /
# median / max of each ratio over the repetitions. Each repetition also runs
# both at a small base size B (--base, default 100) and prints the marginal
# memory per player: (resident at N - resident at B) / (N - B), the cost of
# one more player without the process's fixed part. --maps K puts the sessions
# in K groups out of each other's view (K spots on the one map the shipped
# tables offer; K groups for the floor). --program DIR runs the marrowspindle
# of another build folder (an earlier version, say) in place of this one's,
# against the same load client and floor. --echo runs the plainest server
# (bench_floor --echo: one send per frame, as each is made) in the program's
# place, to check that the floor is no slower than it should be. With
# --natural the floor does not gather: it sends once a pass, as fast as it
# serves (its passes are shorter than the program's, so it makes more sends).
# --plain runs the floor (and the --echo server) without ciphers: what the
# ciphers cost the program is then in its ratios.
#
# With --page, the program runs R times without its host page (page_port =
# 0) and R times with it while 4 clients poll it every 100 ms
# (bench/page_pollers.py), in turns, and prints the echo p50 and p99 of each
# run and the min / median / max of both sides and of the ratio with / without.
#
# Usage: bench/paced.sh [SECONDS] [SESSIONS...]   (default: 10 s; 100 200 500 1000)
#        bench/paced.sh --page [SECONDS] [N...] [--reps R]   (default 20 s; 20; 3)
#        bench/paced.sh --floor [SECONDS] [N...] [--maps K] [--reps R] [--base B] [--program DIR | --echo] [--natural] [--plain]
#          (default 10 s; 500; 1 map; 3; 100; this build's program)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
floor=0
page=0
if [ "${1:-}" = "--floor" ]; then
  floor=1
  shift
elif [ "${1:-}" = "--page" ]; then
  page=1
  shift
fi
seconds=10
[ $page = 1 ] && seconds=20
if [ $# -gt 0 ] && [[ "$1" =~ ^[0-9]+$ ]]; then
  seconds="$1"
  shift
fi
counts=()
maps=1
reps=3
base=100
program=""
echo_side=0
natural=0
plain=0
while [ $# -gt 0 ]; do
  case "$1" in
    --maps) maps="$2"; shift 2 ;;
    --reps) reps="$2"; shift 2 ;;
    --base) base="$2"; shift 2 ;;
    --program) program="$(cd "$2" && pwd)/bin/marrowspindle"; shift 2 ;;
    --echo) echo_side=1; shift ;;
    --natural) natural=1; shift ;;
    --plain) plain=1; shift ;;
    *) counts+=("$1"); shift ;;
  esac
done
build="$here/build-release"
targets=(marrowspindle headless_client)
bench_flag=()
if [ $floor = 1 ]; then
  targets+=(bench_floor)
  bench_flag=(-DMS_BUILD_BENCH=ON)
  [ ${#counts[@]} -gt 0 ] || counts=(500)
elif [ $page = 1 ]; then
  [ ${#counts[@]} -gt 0 ] || counts=(20)
else
  [ ${#counts[@]} -gt 0 ] || counts=(100 200 500 1000)
fi
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMS_BUILD_TESTS=OFF "${bench_flag[@]}" >/dev/null
cmake --build "$build" --target "${targets[@]}" >/dev/null
[ -n "$program" ] || program="$build/bin/marrowspindle"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$build/bin/headless_client" "$work/cindervault.exe"
cd "$work"

# Runs one side; leaves report.txt and log.txt.
run_side() {  # program|floor N
  rm -f report.txt
  local load="--clients $2 --seconds $seconds --paced --maps $maps"
  if [ "$1" = floor ] || { [ "$1" = program ] && [ $echo_side = 1 ]; }; then
    local mode=()
    [ "$1" = program ] && mode=(--echo)
    [ "$1" = floor ] && [ -n "$gather" ] && mode=(--frames-per-send "$gather")
    local floor_load="$load --floor"
    [ $plain = 1 ] && { mode+=(--plain); floor_load="$floor_load --plain"; }
    MARROWSPINDLE_CLIENT_REPORT="$work/report.txt" MARROWSPINDLE_CLIENT_LOAD="$floor_load" \
      "$build/bin/bench_floor" "${mode[@]}" </dev/null >"$work/log.txt" 2>&1 || true
  elif [ "$1" = page ]; then
    rm -f log.txt
    MARROWSPINDLE_PAGE_PORT="$page_port" MARROWSPINDLE_CLIENT_REPORT="$work/report.txt" \
      MARROWSPINDLE_CLIENT_LOAD="$load" "$program" </dev/null >"$work/log.txt" 2>&1 &
    local server=$!
    python3 "$here/bench/page_pollers.py" "$work/log.txt" 4 100 >"$work/pollers.txt" 2>&1 &
    local pollers=$!
    wait "$server" || true
    kill -TERM "$pollers" 2>/dev/null || true
    wait "$pollers" || true
  else
    MARROWSPINDLE_PAGE_PORT=0 MARROWSPINDLE_CLIENT_REPORT="$work/report.txt" MARROWSPINDLE_CLIENT_LOAD="$load" \
      "$program" </dev/null >"$work/log.txt" 2>&1 || true
  fi
}

# One line of figures from report.txt and log.txt:
# echo_p50 echo_p99 relay_p50 relay_p99 us_per_message sends_per_frame rss_mib kib_per_player
# and, given the resident MiB at the base size, the marginal KiB per player.
figures() {  # N [BASE_RSS_MIB]
  awk -v n="$1" -v b="$base" -v brss="${2:-}" '
    { sub(/\r$/, "") }
    function ms(line, key,   m) { if (match(line, key " [0-9.]+ ms")) { m = substr(line, RSTART, RLENGTH); sub(key " ", "", m); sub(" ms", "", m); return m } return "nan" }
    /load paced echo 202/ { ep50 = ms($0, "p50"); ep99 = ms($0, "p99") }
    /load paced movement relay/ { rp50 = ms($0, "p50"); rp99 = ms($0, "p99") }
    /load server/ { if (match($0, "memory [0-9.]+ MiB")) { rss = substr($0, RSTART + 7, RLENGTH - 11) }
                    if (match($0, "[0-9.]+ us CPU per message")) { cpu = substr($0, RSTART, RLENGTH - 20) } }
    /[Oo]utput: [0-9]+ frames in [0-9]+ sends/ { for (i = 1; i <= NF; ++i) { if ($i == "frames") f = $(i - 1); if ($i == "sends" || $i == "sends,") s = $(i - 1) } }
    /FAILED/ { failed = 1 }
    END {
      if (failed || rss == "") { print "failed"; exit }
      spf = (f > 0) ? s / f : "nan"
      printf "%s %s %s %s %s %s %s %.1f", ep50, ep99, rp50, rp99, cpu, spf, rss, rss * 1024 / n
      if (brss != "") printf " %s", (brss != "failed" && n > b) ? sprintf("%.1f", (rss - brss) * 1024 / (n - b)) : "nan"
      printf "\n"
    }' report.txt log.txt
}

# The frames per send of the program's run just made, which the floor's run
# then gathers to (none with --echo or --natural: the floor then sends once a
# pass).
gather=""
frames_per_send() {  # N
  [ $echo_side = 1 ] || [ $natural = 1 ] && return 0
  figures "$1" | awk '$1 != "failed" && $6 + 0 > 0 { printf "%.3f\n", 1 / $6 }'
}

# The min / median / max of the numbers on standard input.
spread() {
  sort -g | awk '{ v[n++] = $1 } END { if (n == 0) { print "none"; exit } printf "%s / %s / %s\n", v[0], v[int((n - 1) / 2)], v[n - 1] }'
}

if [ $page = 1 ]; then
  page_port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
  for n in "${counts[@]}"; do
    echo "== $n paced players, one map, $seconds s, $reps repetition(s): without the page / with it polled by 4 clients every 100 ms"
    printf "%-4s %-8s %9s %9s  %s\n" rep side "echo p50" "echo p99" "pollers"
    : >"$work/without.txt"; : >"$work/with.txt"; : >"$work/ratio.txt"
    for r in $(seq 1 "$reps"); do
      run_side program "$n"
      a=$(figures "$n")
      run_side page "$n"
      b=$(figures "$n")
      printf "%-4s %-8s %9s %9s\n" "$r" without $(echo "$a" | awk '{ print $1, $2 }')
      printf "%-4s %-8s %9s %9s  %s\n" "$r" with $(echo "$b" | awk '{ print $1, $2 }') "$(cat "$work/pollers.txt")"
      if [ "$a" != failed ] && [ "$b" != failed ]; then
        echo "$a" | awk '{ print $2 }' >>"$work/without.txt"
        echo "$b" | awk '{ print $2 }' >>"$work/with.txt"
        awk -v a="$(echo "$a" | awk '{ print $2 }')" -v b="$(echo "$b" | awk '{ print $2 }')" \
          'BEGIN { if (a > 0) printf "%.3f\n", b / a }' >>"$work/ratio.txt"
      fi
    done
    echo "-- echo p99 over the repetitions: min / median / max"
    echo "without the page   $(spread <"$work/without.txt") ms"
    echo "with the page      $(spread <"$work/with.txt") ms"
    echo "ratio with/without $(spread <"$work/ratio.txt")"
  done
  exit 0
fi

if [ $floor = 0 ]; then
  for n in "${counts[@]}"; do
    run_side program "$n"
    echo "== $n sessions, one map"
    grep -E "load (setup|paced|server)|FAILED" report.txt | sed 's/ t=[0-9]*$//; s/^\[client\] //'
  done
  exit 0
fi

names=(echo_p50 echo_p99 relay_p50 relay_p99 cpu_per_msg sends_per_frame rss_mib rss_per_player marginal_per_pl)
for n in "${counts[@]}"; do
  side="program"
  [ $echo_side = 1 ] && side="echo (bench_floor --echo)"
  echo "== $n players, $maps map(s), $seconds s, $reps repetition(s): $side / floor"
  echo "   (marg/pl: marginal KiB per player against $base players in the same repetition)"
  printf "%-4s %-8s %9s %9s %9s %9s %9s %9s %9s %9s %9s\n" rep side "echo p50" "echo p99" "relay p50" "relay p99" \
    "us/msg" "send/frm" "RSS MiB" "KiB/pl" "marg/pl"
  : >"$work/ratios.txt"
  for r in $(seq 1 "$reps"); do
    run_side program "$base"
    pb=$(figures "$base" | awk '{ print ($1 == "failed") ? "failed" : $7 }')
    gather=$(frames_per_send "$base")
    run_side floor "$base"
    fb=$(figures "$base" | awk '{ print ($1 == "failed") ? "failed" : $7 }')
    run_side program "$n"
    p=$(figures "$n" "$pb")
    [ "$p" = failed ] && grep -E "FAILED" report.txt | sed 's/^\[client\] //'
    gather=$(frames_per_send "$n")
    run_side floor "$n"
    f=$(figures "$n" "$fb")
    [ "$f" = failed ] && grep -E "FAILED" report.txt | sed 's/^\[client\] //'
    printf "%-4s %-8s %9s %9s %9s %9s %9s %9s %9s %9s %9s\n" "$r" program $p
    printf "%-4s %-8s %9s %9s %9s %9s %9s %9s %9s %9s %9s\n" "$r" floor $f
    if [ "$p" != failed ] && [ "$f" != failed ]; then
      ratio=$(awk -v p="$p" -v f="$f" 'BEGIN { np = split(p, a); split(f, b); line = "";
        for (i = 1; i <= np; ++i) line = line sprintf("%9s ", (b[i] + 0 > 0 && a[i] != "nan") ? sprintf("%.2f", a[i] / b[i]) : "nan");
        print line }')
      printf "%-4s %-8s %s\n" "$r" ratio "$ratio"
      echo "$ratio" >>"$work/ratios.txt"
    fi
  done
  echo "-- ratios program / floor over the repetitions: min / median / max"
  for i in "${!names[@]}"; do
    col=$((i + 1))
    awk -v c="$col" -v name="${names[$i]}" '{ if ($c != "nan") v[n++] = $c }
      END { if (n == 0) { printf "%-16s none\n", name; exit }
            for (i = 0; i < n; ++i) for (j = i + 1; j < n; ++j) if (v[j] + 0 < v[i] + 0) { t = v[i]; v[i] = v[j]; v[j] = t }
            printf "%-16s %s / %s / %s\n", name, v[0], v[int((n - 1) / 2)], v[n - 1] }' "$work/ratios.txt"
  done
done
