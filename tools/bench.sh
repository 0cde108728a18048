#!/usr/bin/env bash
# The relay benchmark: builds the native flavour in Release (in build/native-release,
# so the everyday build directories keep their settings), then measures orvaned and a
# bare ENet relay side by side, each rate R (moves a second per player) against both.
# Usage: tools/bench.sh [--seconds S] [--players N] [--no-pin] [R ...]   (default R: 20 50 100 150)
#        tools/bench.sh --lossy [--delay MS] [--seconds S]   8 players through a proxy with 10% loss, 50 ms each way
#        tools/bench.sh --idle S                how often an idle orvaned wakes over S seconds
#        tools/bench.sh --all                   all three, with their defaults
# Loopback only; about half a minute per rate. Prints Markdown tables.
set -euo pipefail
cd "$(dirname "$0")/.."
# What "target met" compares, as bench/bench_main.cpp judges it.
targets() {
  cat <<'TARGETS'
"target met" compares, per run:
  relay table (R=N lines): orvaned's p99 latency and its CPU are each at most 1.5 times
    the bare ENet relay's at the same rate R, and from R=100 on orvaned delivers every move;
  --lossy: move p50 at most 80 ms and p99 at most 250 ms, every join, chat line and leave
    arrives once and in order, no move arrives after a newer one, and every player's last
    position is shown in time;
  --idle: an idle orvaned wakes fewer than 50 times a second (all its threads).
TARGETS
}
if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
  sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'
  echo
  targets
  exit 0
fi
tools/bootstrap.sh
dir=build/native-release
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
if ! log=$(cmake --build "$dir" -j "$(nproc 2>/dev/null || echo 2)" --target orvaned orv_bench orv_bare_relay 2>&1); then
  echo "$log" >&2
  exit 1
fi
bench=("$dir/bench/orv_bench" --server "$dir/server/orvaned" --bare "$dir/bench/orv_bare_relay")
targets
echo
if [ "${1:-}" = "--all" ]; then
  "${bench[@]}"
  echo
  "${bench[@]}" --lossy
  echo
  exec "${bench[@]}" --idle 10
fi
exec "${bench[@]}" "$@"
