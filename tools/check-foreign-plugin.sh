#!/usr/bin/env bash
# Builds the plug-in in winabi/ the way someone with Microsoft's compiler would
# (clang for the i686-pc-windows-msvc target, lld-link, no Windows SDK: the
# plug-in declares what it uses and brings its own entry point) against
# Vantor.lib, so that every member it imports must resolve; then checks the
# virtual tables of Vantor.dll and of the plug-in slot by slot.
# Usage: tools/check-foreign-plugin.sh [build-dir]   (default build/win32)
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  -h|--help) sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
esac
dir=${1:-build/win32}
out=$dir/winabi
mkdir -p "$out"
for tool in clang lld-link python3; do
  command -v "$tool" >/dev/null || { echo "check-foreign-plugin: $tool is missing (tools/bootstrap.sh)" >&2; exit 1; }
done

# Built twice: from the classes' descriptions alone (winabi/vantor_abi.h), and
# from the layer's own headers as a plug-in writer includes them (they need
# only <stdint.h> and <stddef.h>, which the compiler itself brings).
status=0
for from in descriptions headers; do
  flags=(); check=()
  if [ "$from" = headers ]; then
    flags=(-DORV_WINABI_FROM_HEADERS -ffreestanding -Iruntime/include); check=(--from-headers)
  fi
  clang --target=i686-pc-windows-msvc -std=c++17 -O1 -fno-rtti -fno-exceptions \
    -Wall -Wextra -Werror -I. "${flags[@]}" -c winabi/plugin.cpp -o "$out/plugin-$from.obj"
  # The table is exported only so that the check can find it.
  lld-link /nologo /dll /nodefaultlib /entry:PluginEntry /out:"$out/orvwinabi-$from.dll" \
    /map:"$out/orvwinabi-$from.map" '/export:??_7CustomFiberThread@@6B@,DATA' \
    "$out/plugin-$from.obj" "$dir/runtime/Vantor.lib"
  echo "check-foreign-plugin: linked $out/orvwinabi-$from.dll (from the $from) against Vantor.lib"
  python3 tools/check_vtables.py "$dir/runtime/Vantor.dll" "$out/orvwinabi-$from.dll" \
    "$out/orvwinabi-$from.map" "${check[@]}" || status=1
done
exit $status
