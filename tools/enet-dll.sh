#!/usr/bin/env bash
# Builds a 32-bit enet.dll from an unchanged ENet source tree with mingw-w64,
# the way ENet's own build does on Windows (its C files, ENET_DLL and
# ENET_BUILDING_LIB for a DLL, linked with ws2_32 and winmm), with libgcc
# linked in so that the DLL needs Windows' own DLLs only. Then checks it:
# every function that cmake/enet.def lists (what orvaned.exe and
# orvclient.dll import) is exported, and it imports system DLLs only.
# Usage: tools/enet-dll.sh ENET-SOURCE-DIR [OUT-DIR]   (default OUT-DIR: build/enet-dll)
#        tools/enet-dll.sh --check PATH/enet.dll       checks a DLL built elsewhere
# ENet 1.3.17's source: http://enet.bespin.org/download/enet-1.3.17.tar.gz
# (or https://github.com/lsalzman/enet, tag v1.3.17).
set -euo pipefail
cd "$(dirname "$0")/.."
usage() { sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; }
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
  "") usage >&2; exit 2 ;;
esac

objdump=i686-w64-mingw32-objdump
# The DLLs every Windows installation carries that ENet's Windows code uses.
system_dlls="kernel32.dll ws2_32.dll winmm.dll msvcrt.dll"

check() {
  local dll=$1 status=0
  local table exports imports
  table=$("$objdump" -p "$dll") || { echo "enet-dll: $dll is not a Windows DLL" >&2; return 1; }
  if ! grep -q '^architecture: i386' < <("$objdump" -f "$dll"); then
    echo "enet-dll: $dll is not a 32-bit x86 DLL" >&2; return 1
  fi
  exports=$(sed -nE '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^\s*\[\s*[0-9]+\] (\S+)$/\1/p' <<<"$table")
  local wanted missing=0
  for wanted in $(sed -nE 's/^\s+(enet_[a-z0-9_]+)\s*$/\1/p' cmake/enet.def); do
    if ! grep -qx "$wanted" <<<"$exports"; then
      echo "enet-dll: $dll does not export $wanted (listed in cmake/enet.def)" >&2
      missing=$((missing + 1)); status=1
    fi
  done
  imports=$(sed -nE 's/^\s*DLL Name: (.*)$/\1/p' <<<"$table" | tr 'A-Z' 'a-z')
  local dll_name
  for dll_name in $imports; do
    if [[ " $system_dlls " != *" $dll_name "* ]]; then
      echo "enet-dll: $dll imports $dll_name, which a player's machine does not have" >&2
      status=1
    fi
  done
  [ "$status" -eq 0 ] && echo "enet-dll: $dll exports all $(grep -cE '^\s+enet_' cmake/enet.def) functions of cmake/enet.def and imports only $(echo $imports | tr '\n' ' ')"
  return $status
}

if [ "$1" = "--check" ]; then
  [ -f "${2:-}" ] || { echo "enet-dll: --check needs the path of an existing enet.dll" >&2; exit 2; }
  check "$2"
  exit
fi

src=$1
out=${2:-build/enet-dll}
if [ ! -f "$src/include/enet/enet.h" ] || [ ! -f "$src/win32.c" ]; then
  echo "enet-dll: $src is not an ENet source tree (include/enet/enet.h and win32.c are missing)" >&2; exit 1
fi
version=$(sed -nE 's/^#define ENET_VERSION_(MAJOR|MINOR|PATCH) ([0-9]+).*/\2/p' "$src/include/enet/enet.h" | paste -sd.)
if [ "$version" != 1.3.17 ]; then
  echo "enet-dll: note: $src is ENet $version; the build is tested against 1.3.17" >&2
fi
mkdir -p "$out"
# ENet's own CMake build, on mingw, finds none of the Unix functions it asks
# for (fcntl, poll, ...), so it defines none of its HAS_ switches; Windows
# needs none of them.
i686-w64-mingw32-gcc -O2 -Wno-error -shared -DENET_DLL -DENET_BUILDING_LIB -I"$src/include" \
  "$src"/callbacks.c "$src"/compress.c "$src"/host.c "$src"/list.c "$src"/packet.c \
  "$src"/peer.c "$src"/protocol.c "$src"/unix.c "$src"/win32.c \
  -o "$out/enet.dll" -static-libgcc -Wl,--strip-debug -lws2_32 -lwinmm
echo "enet-dll: built $out/enet.dll from ENet $version ($src)"
check "$out/enet.dll"
