#!/usr/bin/env bash
# Reads the import table of every Windows artifact and fails when one depends
# on a DLL other than Windows' own, enet.dll or (for the plug-in) Vantor.dll:
# the C++ run time, libgcc and the thread library must be linked statically,
# since a player's game folder holds none of them. Our dinput8.dll must also
# export exactly the five functions of the system's dinput8.dll, which it
# forwards.
# Usage: tools/check-imports.sh [build-dir]   (default build/win32)
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  -h|--help) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
esac
dir=${1:-build/win32}
objdump=i686-w64-mingw32-objdump

# DLLs that every Windows installation carries (compared in lower case);
# bcrypt.dll gives the server its random bytes (password salts).
system_dlls="kernel32.dll user32.dll gdi32.dll advapi32.dll bcrypt.dll ws2_32.dll winmm.dll msvcrt.dll ntdll.dll shell32.dll"

# artifact (relative to the build directory) and the project DLLs it may import.
artifacts=(
  "server/orvaned.exe:enet.dll"
  "runtime/Vantor.dll:"
  "client/orvclient.dll:enet.dll vantor.dll"
  "bot/orvbot.exe:enet.dll"
  "smoke/orvexpect.exe:"
  "gamehost/orvgame.exe:"
  "gamehost/orvtestplugin.dll:vantor.dll"
  "loader/dinput8.dll:"
  "loader/orvloadercheck.exe:"
)
# The system dinput8.dll's exports, which ours forwards (sorted).
loader_exports="DirectInput8Create DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer"

status=0
checked=0
for entry in "${artifacts[@]}"; do
  file=$dir/${entry%%:*}
  allowed="$system_dlls ${entry#*:}"
  if [ ! -f "$file" ]; then
    # The plug-in joins the build once its folder exists; the others must be there.
    if [[ $file == */client/* && ! -d client ]]; then continue; fi
    echo "check-imports: $file is missing" >&2; status=1; continue
  fi
  checked=$((checked + 1))
  imports=$("$objdump" -p "$file" | sed -nE 's/^\s*DLL Name: (.*)$/\1/p' | tr 'A-Z' 'a-z')
  for dll in $imports; do
    if [[ " $allowed " != *" $dll "* ]]; then
      echo "check-imports: $file imports $dll, which a player's machine does not have" >&2
      status=1
    fi
  done
  echo "check-imports: $file: $(echo $imports | tr '\n' ' ')"
done

# The names in the export table (the lines "[   n] Name" that objdump prints).
exports=""
if [ -f "$dir/loader/dinput8.dll" ]; then
  exports=$("$objdump" -p "$dir/loader/dinput8.dll" | sed -nE 's/^\s*\[ *[0-9]+\] +([^ ]+)$/\1/p' | sort | tr '\n' ' ')
  exports=${exports% }
  if [ "$exports" != "$loader_exports" ]; then
    echo "check-imports: loader/dinput8.dll exports \"$exports\", expected exactly \"$loader_exports\"" >&2
    status=1
  else
    echo "check-imports: loader/dinput8.dll exports: $exports"
  fi
fi
[ "$status" -eq 0 ] && echo "check-imports: $checked artifacts depend on system DLLs and their own only"
exit $status
