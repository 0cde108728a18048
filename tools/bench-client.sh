#!/usr/bin/env bash
# The client plug-in under a full server: builds what it needs (the server and
# the players' driver in build/native, the client's side in build/x86), then
# runs one client and 199 other players walking in groups and moving R times a
# second each through a real orvaned on loopback, for every rate R, with the
# distance relay off and on (--near D, default 100; 0: off only), and prints a
# Markdown table (frame times, natives called per frame).
# Usage: tools/bench-client.sh [--seconds S] [--players N] [--near D] [--drivers] [--qemu] [R ...]   (default R: 20, S: 10)
# --drivers runs each case twice, all on foot and with half of the others
# driving cars, and adds a table of the bytes the car feature adds per player.
# --qemu runs the 32-bit client through qemu-i386 even where the kernel runs it
# natively; without it qemu is used only when the kernel cannot.
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
esac
tools/bootstrap.sh
jobs=$(nproc 2>/dev/null || echo 2)

seconds=10
players=199
near=100
force_qemu=0
drivers_args=()
rates=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --players) players=$2; shift 2 ;;
    --near) near=$2; shift 2 ;;
    --drivers) drivers_args=(--drivers); shift ;;
    --qemu) force_qemu=1; shift ;;
    -*) echo "bench-client: unknown option $1 (--help lists them)" >&2; exit 2 ;;
    *) rates+=("$1"); shift ;;
  esac
done
[ ${#rates[@]} -gt 0 ] || rates=(20)
near_args=()
[ "$near" = 0 ] || near_args=(--near "$near")

build() {
  local dir=$1; shift
  local targets=$1; shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  fi
  local log
  # shellcheck disable=SC2086
  if ! log=$(cmake --build "$dir" -j "$jobs" --target $targets 2>&1); then
    echo "$log" >&2
    exit 1
  fi
}
build build/native "orvaned client_load_driver"
build build/x86 "client_server_bench" -DCMAKE_TOOLCHAIN_FILE=cmake/linux-x86.cmake

client=build/x86/client/bench/client_server_bench
emulator=""
# The program answers no arguments with its usage and exit code 2 when the
# kernel can run it.
if [ "$force_qemu" = 1 ] || { "$client" >/dev/null 2>&1; [ $? -ne 2 ]; }; then
  emulator="qemu-i386 -L /"
fi
exec build/native/client/bench/client_load_driver --server build/native/server/orvaned --client "$client" \
  --emulator "$emulator" --players "$players" --seconds "$seconds" "${near_args[@]}" "${drivers_args[@]}" "${rates[@]}"
