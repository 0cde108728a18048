#!/usr/bin/env bash
# The relay benchmark: builds the native flavour in Release (in build/native-release,
# so the everyday build directories keep their settings), then measures orvaned and a
# bare ENet relay side by side.
# Usage: tools/bench.sh [--sizes 32,64,128,200] [--rate R] [--near D] [--processes K] [--seconds S] [--no-pin]
#                       N players in a world, bare relay / orvaned / orvaned --near D, then the overload run
#        tools/bench.sh --flat [--seconds S] [--players N] [--no-pin] [R ...]   32 players, every move to all,
#                       per rate R (default 20 50 100 150)
#        tools/bench.sh --lossy [--delay MS] [--seconds S]   8 players through a proxy with 10% loss, 50 ms each way
#        tools/bench.sh --idle S                how often an idle orvaned wakes over S seconds
#        tools/bench.sh --all                   the world and overload tables, the lossy run and the idle run
#        tools/bench.sh --scripts [--modes DIR] [--rounds K] [--players N] [--seconds S] [--no-pin]   the game
#                       modes: orvaned --near 100 without scripts, with race and tag from DIR (default gamemodes)
#                       and with a mode taking every move, K rounds (default 3); then the script host
#                       in-process (orv_script_host_bench)
#        tools/bench.sh --panel [--players N] [--rate R] [--seconds S] [--no-pin]   the operators' panel: orvaned
#                       --near 100 under N players (default 200) at R moves/s (default 20) with 0, 1 and 10 pages
#                       holding /api/stream, then bad input on its status port under the same load
# Loopback only; about 20 s per row. Prints Markdown tables.
set -euo pipefail
cd "$(dirname "$0")/.."
# What "target met" compares, as bench/bench_main.cpp judges it.
targets() {
  cat <<'TARGETS'
"target met" compares, per run:
  world table: no verdict line; the README sets its rows against the targets (200 players at
    20 moves/s with --near: at most 60 % of one core, near p99 at most 5 ms, far staleness at most
    1.1 s, no reliable message lost); overload run: orvaned loses no connection and no reliable message;
  --flat (R=N lines): orvaned's p99 latency and its CPU are each at most 1.5 times
    the bare ENet relay's at the same rate R, and from R=100 on orvaned delivers every move;
  --lossy: move p50 at most 1.1 and p99 at most 2.5 times the floor (the delays on the path), every join, chat line and leave
    arrives once and in order, no move arrives after a newer one, and every player's last
    position is shown in time;
  --idle: an idle orvaned wakes fewer than 50 times a second (all its threads);
  --scripts: 200 players at 20 moves/s with --near 100; orvaned with race and tag against orvaned without
    scripts (the median figures of the rounds): relay CPU at most 1.15 times, near p99 at most 1.2 times; the
    row of a mode whose move handler takes every move, and the in-process figures after it (ns per Moved(),
    what a stuck chat handler delays: about the 50 ms call limit, Lua memory per player) have no verdict;
  --panel: no verdict line; the "alive and answering" column says whether orvaned still ran and answered /status after each run.
TARGETS
}
if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
  sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'
  echo
  targets
  exit 0
fi
tools/bootstrap.sh
dir=build/native-release
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
targets_built=(orvaned orv_bench orv_bare_relay)
if [ "${1:-}" = "--scripts" ]; then targets_built+=(orv_script_host_bench); fi
if ! log=$(cmake --build "$dir" -j "$(nproc 2>/dev/null || echo 2)" --target "${targets_built[@]}" 2>&1); then
  echo "$log" >&2
  exit 1
fi
bench=("$dir/bench/orv_bench" --server "$dir/server/orvaned" --bare "$dir/bench/orv_bare_relay")
targets
echo
if [ "${1:-}" = "--all" ]; then
  "${bench[@]}" --world --overload
  echo
  "${bench[@]}" --lossy
  echo
  exec "${bench[@]}" --idle 10
fi
if [ "${1:-}" = "--scripts" ]; then
  shift
  status=0
  "${bench[@]}" --scripts "$@" || status=$?
  echo
  "$dir/bench/orv_script_host_bench" || status=$?
  exit "$status"
fi
if [ "${1:-}" = "--panel" ]; then
  exec "${bench[@]}" "$@"
fi
if [ "${1:-}" = "--flat" ]; then
  shift
  exec "${bench[@]}" "$@"
fi
# A rate on its own (not the value of an option) asks for the flat table, as it always did.
previous=""
for arg in "$@"; do
  case "$arg" in --lossy|--idle|--world|--overload) exec "${bench[@]}" "$@" ;; esac
  if [[ "$arg" =~ ^[0-9]+$ ]] && [[ ! "$previous" =~ ^--(seconds|players|sizes|rate|near|processes|delay)$ ]]; then
    exec "${bench[@]}" "$@"
  fi
  previous=$arg
done
exec "${bench[@]}" --world --overload "$@"
