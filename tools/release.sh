#!/usr/bin/env bash
# Lays out a release folder from the Windows build:
#   <out>/game/    what players put into the game folder (Vantor.dll,
#                  orvclient.dll, a sample mp.ini, INSTALL.txt)
#   <out>/server/  what operators run (orvaned.exe, INSTALL.txt)
# enet.dll is not built here (see the README); pass --enet PATH to copy a
# 32-bit enet.dll into both folders.
# Usage: tools/release.sh [--enet PATH/enet.dll] [OUT]   (default OUT: build/release)
set -euo pipefail
cd "$(dirname "$0")/.."

enet=""
out=build/release
while [ $# -gt 0 ]; do
  case "$1" in
    --enet) enet=${2:?--enet needs the path of enet.dll}; shift 2 ;;
    -h|--help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) out=$1; shift ;;
  esac
done
if [ -n "$enet" ] && [ ! -f "$enet" ]; then echo "release: $enet does not exist" >&2; exit 1; fi

tools/build.sh win32 >/dev/null
tools/check-imports.sh >/dev/null
win=build/win32
for f in runtime/Vantor.dll client/orvclient.dll server/orvaned.exe; do
  [ -f "$win/$f" ] || { echo "release: $win/$f was not built" >&2; exit 1; }
done

rm -rf "$out"
mkdir -p "$out/game" "$out/server"
cp "$win/runtime/Vantor.dll" "$win/client/orvclient.dll" "$out/game/"
cp "$win/server/orvaned.exe" "$out/server/"
if [ -n "$enet" ]; then cp "$enet" "$out/game/enet.dll"; cp "$enet" "$out/server/enet.dll"; fi
# The build keeps debug information (RelWithDebInfo); the release does not need it.
i686-w64-mingw32-strip --strip-debug "$out/game/Vantor.dll" "$out/game/orvclient.dll" "$out/server/orvaned.exe"

# Windows text files: lines end in CR LF.
crlf() { sed 's/$/\r/'; }

crlf > "$out/game/mp.ini" <<'INI'
Port=7777
ServerIP=127.0.0.1
PlayerName=Player
INI

crlf > "$out/game/INSTALL.txt" <<'TXT'
ORVANE multiplayer for Grand Theft Auto IV - for players
========================================================

Game versions: 1.0.1, 1.0.2, 1.0.3 and 1.0.4. To find yours, right-click the
game's executable (GTAIV.exe) in the game folder, choose Properties, then the
Details tab: "File version" or "Product version" shows it.

What goes where - all into the game folder, beside GTAIV.exe:
  Vantor.dll     the script-runtime layer; keep this name.
  orvclient.dll  the multiplayer plug-in.
  enet.dll       the network library (32-bit), from ENet's own release.
  mp.ini         your settings: edit it (see below).

Loading the plug-in: the game does not load plug-ins by itself. Put an ASI
loader into the game folder (such a loader is a DLL that the game loads at
start because it carries the name of a system DLL); it loads every file ending
in .asi from the game folder at start. Rename orvclient.dll to orvclient.asi
so that the loader picks it up. Vantor.dll is loaded along with it.

mp.ini, three lines:
  Port=7777              the server's UDP port
  ServerIP=127.0.0.1     the server's IPv4 address
  PlayerName=Player      the name the others see

Keys in the game:
  F1                     start multiplayer (connects to the server)
  the key left of 1      open the chat line (the ` or ~ key on US keyboards)
  Enter                  send the chat line
  Backspace              delete the last character

The layer writes Vantor.log beside Vantor.dll; look there when nothing happens
(for example a game version it does not recognise).
TXT

crlf > "$out/server/INSTALL.txt" <<'TXT'
ORVANE multiplayer server - for operators
=========================================

Files, in one folder:
  orvaned.exe    the server (a console program; stop it with Ctrl+C)
  enet.dll       the network library (32-bit), from ENet's own release

The server listens on UDP port 7777 and takes up to 32 players. Open UDP
port 7777 for incoming traffic in the firewall (and forward it on the
router when players come from outside your network). Players put this
machine's address into ServerIP= of their mp.ini.

orvaned.exe --help lists its options.
TXT

echo "release: $out"
find "$out" -type f | sort | sed 's/^/  /'
[ -n "$enet" ] || echo "release: no enet.dll copied (--enet PATH); players and operators need one beside the programs"
