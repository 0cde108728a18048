#!/usr/bin/env bash
# Builds the plug-in kit's example from the kit's folder alone, as a plug-in
# writer would, and checks what comes out:
#   - for Microsoft's target with clang (i686-pc-windows-msvc) and lld-link
#     against lib/Vantor.lib, once unoptimised (every inline member of the
#     layer's classes then goes through the import library) and once with -O2;
#     this machine has no Microsoft run time, so the few names the compiler
#     asks of it come from tools/check-sdk-crt.cpp and everything else must
#     come from Vantor.dll;
#   - with mingw through the example's own CMakeLists.txt against
#     lib/libVantor.dll.a: hello_plugin.asi imports Vantor.dll and Windows
#     only;
#   - on Linux through the same CMakeLists.txt against the x86 build's
#     Vantor.so (the build that the stand-in game runs: sdk_example_test).
# Warnings are errors in every build. The kit is laid out first from the
# win32 build (tools/make-sdk.sh) unless a kit folder is given.
# Usage: tools/check-sdk.sh [kit-dir]   (needs build/win32; build/x86 for the Linux part)
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  -h|--help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
esac
for tool in clang clang++ lld-link llvm-readobj i686-w64-mingw32-g++ i686-w64-mingw32-objdump cmake; do
  command -v "$tool" >/dev/null || { echo "check-sdk: $tool is missing (tools/bootstrap.sh)" >&2; exit 1; }
done
work=$(mktemp -d /tmp/orvsdkcheck.XXXXXX)
trap 'rm -rf "$work"' EXIT
if [ $# -ge 1 ]; then
  kit=$(cd "$1" && pwd)
else
  tools/make-sdk.sh build/win32 "$work/kit" >/dev/null
  kit=$work/kit
fi
# The kit is copied away from the source tree, so nothing of the project can
# be found by a relative path.
cp -r "$kit" "$work/sdk"
kit=$work/sdk
status=0
fail() { echo "check-sdk: $*" >&2; status=1; }

# The DLLs that a plug-in may import: the layer and Windows' own.
imports_allowed() {
  local name
  while read -r name; do
    case "${name,,}" in
      vantor.dll|kernel32.dll|user32.dll|msvcrt.dll|api-ms-win-*) ;;
      *) echo "$name"; return 1 ;;
    esac
  done
}

# Microsoft's target: the headers alone (clang's own <stdint.h>, no C++ library).
clang++ --target=i686-pc-windows-msvc -std=c++17 -ffreestanding -fno-builtin -O0 -c tools/check-sdk-crt.cpp -o "$work/crt.obj"
for opt in O0 O2; do
  obj=$work/hello-msvc-$opt.obj
  dll=$work/hello-msvc-$opt.asi
  if ! clang++ --target=i686-pc-windows-msvc -std=c++17 -ffreestanding -nostdinc++ -$opt -Wall -Wextra -Werror \
       -I "$kit/include" -c "$kit/example/hello_plugin.cpp" -o "$obj"; then
    fail "Microsoft's target, -$opt: the example does not compile"; continue
  fi
  if ! lld-link /nologo /dll /noentry /nodefaultlib /machine:x86 /out:"$dll" "$obj" "$work/crt.obj" \
       "$kit/lib/Vantor.lib" >"$work/link-$opt.out" 2>&1; then
    fail "Microsoft's target, -$opt: linking against lib/Vantor.lib failed: $(cat "$work/link-$opt.out")"; continue
  fi
  found=$(llvm-readobj --coff-imports "$dll" | sed -nE 's/^ *Name: (.*\.dll)$/\1/Ip' | sort -u)
  if [ "$found" != "Vantor.dll" ]; then fail "Microsoft's target, -$opt: imports $found, expected Vantor.dll alone"; fi
  echo "check-sdk: Microsoft's target (-$opt): hello_plugin.asi linked against lib/Vantor.lib"
done

# mingw, through the example's CMakeLists.txt.
if cmake -S "$kit/example" -B "$work/mingw" -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_CXX_COMPILER=i686-w64-mingw32-g++ \
     -DCMAKE_CXX_FLAGS=-Werror >"$work/mingw.out" 2>&1 && cmake --build "$work/mingw" >>"$work/mingw.out" 2>&1; then
  asi=$work/mingw/hello_plugin.asi
  # Read whole before it is searched: a search that stops at its first match
  # would end the reader early, which pipefail counts as a failure.
  dlls=$([ -f "$asi" ] && i686-w64-mingw32-objdump -p "$asi" | sed -nE 's/^[[:space:]]*DLL Name: (.*)$/\1/p')
  if [ ! -f "$asi" ]; then
    fail "mingw: no hello_plugin.asi"
  elif ! bad=$(imports_allowed <<<"$dlls"); then
    fail "mingw: hello_plugin.asi imports $bad"
  elif ! grep -qx 'Vantor.dll' <<<"$dlls"; then
    fail "mingw: hello_plugin.asi does not import Vantor.dll"
  else
    echo "check-sdk: mingw: hello_plugin.asi built with the example's CMakeLists.txt against lib/libVantor.dll.a"
  fi
else
  fail "mingw: the example's build failed: $(tail -20 "$work/mingw.out")"
fi

# Linux, through the same CMakeLists.txt, against the stand-in's layer.
so=build/x86/runtime/Vantor.so
if [ -f "$so" ]; then
  if cmake -S "$kit/example" -B "$work/linux" -DCMAKE_CXX_FLAGS="-m32 -Werror" -DVANTOR_LIBRARY="$(pwd)/$so" \
       >"$work/linux.out" 2>&1 && cmake --build "$work/linux" >>"$work/linux.out" 2>&1 && [ -f "$work/linux/hello_plugin.so" ]; then
    echo "check-sdk: Linux: hello_plugin.so built with the example's CMakeLists.txt against $so"
  else
    fail "Linux: the example's build failed: $(tail -20 "$work/linux.out")"
  fi
else
  echo "check-sdk: the Linux build skipped: no $so (tools/build.sh x86)"
fi

if [ "$status" = 0 ]; then echo "check-sdk: all checks passed"; fi
exit $status
