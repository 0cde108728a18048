#!/usr/bin/env bash
# Lays out the plug-in kit from the Windows build (tools/build.sh win32):
#   <out>/include/vantor/  the layer's headers, the same the project builds with
#   <out>/lib/Vantor.lib   import library for Microsoft's linker (and lld-link)
#   <out>/lib/libVantor.dll.a  import library for mingw, made with dlltool from
#                          a .def of Vantor.dll's exports under g++'s names
#   <out>/example/         the example plug-in: one source file and its CMakeLists.txt
#   <out>/plugins.md       how plug-ins are loaded, run, and tried (docs/plugins.md)
#   <out>/LICENSE.txt
# Usage: tools/make-sdk.sh [build-dir] [out]   (defaults build/win32, build/sdk)
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
esac
dir=${1:-build/win32}
out=${2:-build/sdk}
exports=$dir/runtime/Vantor-exports.def
for f in "$dir/runtime/Vantor.dll" "$dir/runtime/Vantor.lib" "$exports"; do
  [ -f "$f" ] || { echo "make-sdk: $f was not built (tools/build.sh win32)" >&2; exit 1; }
done
dlltool=$(command -v i686-w64-mingw32-dlltool || true)
[ -n "$dlltool" ] || { echo "make-sdk: i686-w64-mingw32-dlltool is missing (tools/bootstrap.sh)" >&2; exit 1; }

rm -rf "$out"
mkdir -p "$out/include" "$out/lib" "$out/example"
cp -r runtime/include/vantor "$out/include/"
cp "$dir/runtime/Vantor.lib" "$out/lib/"
# mingw's names only: the same classes under Microsoft's names, the
# constructor thunks and the table symbols that Vantor.dll also exports are for
# Vantor.lib's users.
{
  echo "LIBRARY Vantor.dll"
  echo "EXPORTS"
  sed -nE 's/^[[:space:]]+(_Z[^[:space:]]*)([[:space:]]+@[0-9]+)?([[:space:]]+DATA)?.*$/  \1\3/p' "$exports"
} >"$out/lib/Vantor-mingw.def"
if [ "$(grep -c '^  _Z' "$out/lib/Vantor-mingw.def")" = 0 ]; then
  echo "make-sdk: no g++ names in $exports" >&2; exit 1
fi
"$dlltool" -m i386 -d "$out/lib/Vantor-mingw.def" -D Vantor.dll -l "$out/lib/libVantor.dll.a"
rm "$out/lib/Vantor-mingw.def"
cp sdk/example/hello_plugin.cpp sdk/example/CMakeLists.txt "$out/example/"
cp docs/plugins.md "$out/plugins.md"
cp LICENSE "$out/LICENSE.txt"
echo "make-sdk: the plug-in kit is in $out"
