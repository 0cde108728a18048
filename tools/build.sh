#!/usr/bin/env bash
# Configures and builds one flavour or all of them: native | x86 | win32 | all.
# Each flavour has its own directory under build/. About 4 minutes a flavour
# from scratch on an idle 2-core machine (more when it is busy); a rebuild
# after a small change takes seconds.
# Usage: tools/build.sh [native|x86|win32|all]   (default all)
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  -h|--help) sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
esac
"$(pwd)/tools/bootstrap.sh"
jobs=$(nproc 2>/dev/null || echo 2)

configure_and_build() {
  local flavour=$1; shift
  local dir=build/$flavour
  # A changed toolchain file (another compiler, say) needs a fresh configure:
  # CMake keeps the compiler it found first.
  local toolchain
  toolchain=$(sed -nE 's/^-DCMAKE_TOOLCHAIN_FILE=(.*)$/\1/p' <<<"${1:-}")
  if [ -n "$toolchain" ] && [ -f "$dir/CMakeCache.txt" ] && [ "$toolchain" -nt "$dir/CMakeCache.txt" ]; then
    rm -rf "$dir"
  fi
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  fi
  cmake --build "$dir" -j "$jobs"
}

want=${1:-all}
case "$want" in
  native|all) configure_and_build native ;;&
  x86|all)    configure_and_build x86 -DCMAKE_TOOLCHAIN_FILE=cmake/linux-x86.cmake ;;&
  win32|all)  configure_and_build win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake ;;&
  native|x86|win32|all) ;;
  *) echo "usage: $0 [native|x86|win32|all]" >&2; exit 2 ;;
esac
