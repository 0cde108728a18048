#!/usr/bin/env bash
# Checks tools/release.sh from outside: without ENet's source (and without
# --without-enet) it fails at once with one line and lays out nothing; with
# --without-enet it makes a release without enet.dll and says so; every
# folder of a release holds the licence and the third-party notices, the
# server's folder a sample orvaned.toml that the server accepts, and the
# INSTALL texts name them and the operators' commands; the game's folder
# holds our loader dinput8.dll and the plug-in as orvclient.asi, and its
# INSTALL text names both loaders' roads and the loader's log; the plug-in kit
# in sdk/ holds what it should and its example builds from it alone
# (tools/check-sdk.sh); with ENet's source at hand, enet.dll is in game/ and
# server/.
# Usage: tools/check-release.sh   (needs the win32 build, which release.sh
# brings up to date, and the native server for the sample's check)
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
esac
status=0
fail() { echo "check-release: $*" >&2; status=1; }
work=$(mktemp -d /tmp/orvrelease.XXXXXX)
trap 'rm -rf "$work"' EXIT

# No ENet source, no flag: refused before anything is built or laid out.
rc=0
ORV_ENET_SOURCE="$work/no-enet-here" tools/release.sh "$work/refused" >"$work/refused.out" 2>"$work/refused.err" || rc=$?
if [ "$rc" != 1 ]; then fail "without ENet's source: status $rc, expected 1"; fi
if [ "$(wc -l <"$work/refused.err")" != 1 ] || ! grep -q '^release: no ENet source for enet.dll.*--without-enet' "$work/refused.err"; then
  fail "without ENet's source: expected one line naming --without-enet, got: $(cat "$work/refused.err")"
fi
if [ -e "$work/refused" ]; then fail "without ENet's source: a release was laid out anyway"; fi

# Asked for: a release without enet.dll, which says what it lacks.
tools/release.sh --without-enet "$work/bare" >"$work/bare.out" 2>&1 || fail "--without-enet: status $?: $(tail -3 "$work/bare.out")"
if ! grep -q '^release: without enet.dll' "$work/bare.out"; then fail "--without-enet: no line saying enet.dll is missing"; fi
for f in game/enet.dll server/enet.dll; do
  if [ -e "$work/bare/$f" ]; then fail "--without-enet: $f is there"; fi
done

# What every release holds, and what its INSTALL texts name.
for folder in game server smoke; do
  for f in LICENSE.txt THIRD-PARTY-NOTICES.txt; do
    if [ ! -s "$work/bare/$folder/$f" ]; then fail "$folder/$f is missing"; fi
  done
done
if ! grep -q 'Copyright (c) [0-9]* the ORVANE developers' "$work/bare/server/LICENSE.txt"; then
  fail "LICENSE.txt lacks the project's copyright line"
fi
# Every library inside the release's programs (check-imports.sh makes sure
# that they import nothing else but Windows, enet.dll and Vantor.dll).
for library in 'ENet' 'CLI11' 'toml++' 'nlohmann-json' 'Lua 5.4' 'sol2' 'SQLite' 'Argon2' \
               'mingw-w64 run time' 'winpthreads' 'GCC Runtime Library Exception'; do
  if ! grep -qF "$library" "$work/bare/game/THIRD-PARTY-NOTICES.txt"; then fail "THIRD-PARTY-NOTICES.txt does not name $library"; fi
done
if [ ! -s "$work/bare/server/orvaned.toml" ]; then fail "server/orvaned.toml is missing"; fi
for mode in freeroam race tag; do
  if [ ! -s "$work/bare/server/gamemodes/$mode/main.lua" ]; then fail "server/gamemodes/$mode/main.lua is missing"; fi
done
for word in orvaned.toml LICENSE.txt THIRD-PARTY-NOTICES.txt 'ban ID' 'unban ADDRESS' bans reload orvaned.bans \
            --ban-file 'Moderation log' --log --check-config --scripts scripting.md; do
  if ! grep -qF -- "$word" "$work/bare/server/INSTALL.txt"; then fail "server/INSTALL.txt does not name $word"; fi
done
for word in LICENSE.txt THIRD-PARTY-NOTICES.txt dinput8.dll orvclient.asi Vantor.dll enet.dll mp.ini \
            "ORVANE's loader" 'ASI loader you already use' loader.ini orvloader.log 'wrong architecture'; do
  if ! grep -qF -- "$word" "$work/bare/game/INSTALL.txt"; then fail "game/INSTALL.txt does not name $word"; fi
done
# Our loader and the files it loads, under the names it loads them by.
for f in dinput8.dll Vantor.dll orvclient.asi; do
  if [ ! -s "$work/bare/game/$f" ]; then fail "game/$f is missing"; fi
done
if [ -e "$work/bare/game/orvclient.dll" ]; then fail "game/orvclient.dll is there: the plug-in goes as orvclient.asi"; fi
if [ -s "$work/bare/game/dinput8.dll" ] && ! tools/check-imports.sh >/dev/null 2>&1; then
  fail "tools/check-imports.sh fails (the loader's exports or an import)"
fi
# The plug-in kit: its example builds from the kit's folder alone (for
# Microsoft's target, with mingw, and for the stand-in game when built).
for f in include/vantor/api.h include/vantor/native_call.h lib/Vantor.lib lib/libVantor.dll.a \
         example/hello_plugin.cpp example/CMakeLists.txt plugins.md LICENSE.txt; do
  if [ ! -s "$work/bare/sdk/$f" ]; then fail "sdk/$f is missing"; fi
done
if grep -rnE '#include +"(platform|runtime|client|gamehost)/' "$work/bare/sdk/include" >&2; then
  fail "sdk/include names a header from outside the kit"
fi
tools/check-sdk.sh "$work/bare/sdk" >"$work/sdk.out" 2>&1 || fail "the kit's example: $(cat "$work/sdk.out")"

server=build/native/server/orvaned
if [ -x "$server" ]; then
  (cd "$work/bare/server" && "$OLDPWD/$server" --config orvaned.toml --check-config >/dev/null) ||
    fail "the server refuses server/orvaned.toml"
else
  echo "check-release: the sample's check skipped: no $server (tools/build.sh native)"
fi

# The ordinary release, when ENet's source is at hand.
if [ -d ../shared/enet-1.3.17 ]; then
  tools/release.sh "$work/full" >"$work/full.out" 2>&1 || fail "with ENet's source: status $?: $(tail -3 "$work/full.out")"
  for f in game/enet.dll server/enet.dll; do
    if [ ! -s "$work/full/$f" ]; then fail "with ENet's source: $f is missing"; fi
  done
else
  echo "check-release: the release with enet.dll skipped: no ENet source at ../shared/enet-1.3.17"
fi

if [ "$status" = 0 ]; then echo "check-release: all checks passed"; fi
exit "$status"
