#!/usr/bin/env bash
# Lays out a release folder from the Windows build:
#   <out>/game/    what players put into the game folder (Vantor.dll,
#                  orvclient.dll, enet.dll, a sample mp.ini, INSTALL.txt)
#   <out>/server/  what operators run (orvaned.exe, enet.dll, INSTALL.txt)
#   <out>/smoke/   a check for a Windows machine (windows-smoke.cmd and what
#                  it runs beside the two folders above)
# enet.dll is built from an unchanged ENet source tree (ENet 1.3.17; see
# tools/enet-dll.sh --help for where to get it), or taken ready-made.
# Usage: tools/release.sh [--enet-source DIR | --enet PATH/enet.dll] [OUT]   (default OUT: build/release)
#        without either, ../shared/enet-1.3.17 is used when it exists
set -euo pipefail
cd "$(dirname "$0")/.."

enet=""
enet_source=""
out=build/release
while [ $# -gt 0 ]; do
  case "$1" in
    --enet) enet=${2:?--enet needs the path of enet.dll}; shift 2 ;;
    --enet-source) enet_source=${2:?--enet-source needs an ENet source folder}; shift 2 ;;
    -h|--help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "release: unknown option $1 (--help lists them)" >&2; exit 2 ;;
    *) out=$1; shift ;;
  esac
done
if [ -z "$enet" ] && [ -z "$enet_source" ] && [ -d ../shared/enet-1.3.17 ]; then enet_source=../shared/enet-1.3.17; fi
if [ -n "$enet" ] && [ ! -f "$enet" ]; then echo "release: $enet does not exist" >&2; exit 1; fi

tools/build.sh win32 >/dev/null
tools/check-imports.sh >/dev/null
win=build/win32
for f in runtime/Vantor.dll client/orvclient.dll server/orvaned.exe; do
  [ -f "$win/$f" ] || { echo "release: $win/$f was not built" >&2; exit 1; }
done
if [ -n "$enet_source" ]; then
  tools/enet-dll.sh "$enet_source" build/enet-dll >/dev/null
  enet=build/enet-dll/enet.dll
elif [ -n "$enet" ]; then
  tools/enet-dll.sh --check "$enet" >/dev/null
fi

rm -rf "$out"
mkdir -p "$out/game" "$out/server" "$out/smoke"
cp "$win/runtime/Vantor.dll" "$win/client/orvclient.dll" "$out/game/"
cp "$win/server/orvaned.exe" "$out/server/"
if [ -n "$enet" ]; then cp "$enet" "$out/game/enet.dll"; cp "$enet" "$out/server/enet.dll"; fi
# The build keeps debug information (RelWithDebInfo); the release does not need it.
i686-w64-mingw32-strip --strip-debug "$out/game/Vantor.dll" "$out/game/orvclient.dll" "$out/server/orvaned.exe"

# The smoke check: its programs, the scripted game tools/play.sh plays and
# what each player must have seen.
smoke_missing=()
for f in bot/orvbot.exe gamehost/orvgame.exe gamehost/orvtestplugin.dll smoke/orvexpect.exe; do
  if [ -f "$win/$f" ]; then
    cp "$win/$f" "$out/smoke/"
    i686-w64-mingw32-strip --strip-debug "$out/smoke/$(basename "$f")"
  else
    smoke_missing+=("$f")
  fi
done

# Windows text files: lines end in CR LF.
crlf() { sed 's/$/\r/'; }
crlf <tools/windows-smoke.cmd >"$out/smoke/windows-smoke.cmd"
for f in tools/play/*; do crlf <"$f" >"$out/smoke/$(basename "$f")"; done

crlf > "$out/game/mp.ini" <<'INI'
Port=7777
ServerIP=127.0.0.1
PlayerName=Player
INI

crlf > "$out/game/INSTALL.txt" <<'TXT'
ORVANE multiplayer for Grand Theft Auto IV - for players
========================================================

Nothing here needs to be compiled: copy files, edit one, start the game.

Game versions: 1.0.1, 1.0.2, 1.0.3 and 1.0.4. To find yours, right-click the
game's executable (GTAIV.exe) in the game folder, choose Properties, then the
Details tab: "File version" or "Product version" shows it.

1. What goes where - all into the game folder, beside GTAIV.exe:
     Vantor.dll     the script-runtime layer; keep this name.
     orvclient.dll  the multiplayer plug-in; rename it to orvclient.asi (step 2).
     enet.dll       the network library; keep this name.
     mp.ini         your settings: edit it (step 3).

2. The plug-in loader. The game does not load plug-ins by itself: it needs an
   ASI loader, a small DLL that the game loads at start because it carries
   the name of a DLL the game asks for, and which then loads every file
   ending in .asi from the game folder. For Grand Theft Auto IV the loader's
   file must be called dinput8.dll and lie in the game folder beside
   GTAIV.exe. Rename orvclient.dll to orvclient.asi so that the loader picks
   it up; Vantor.dll and enet.dll are then loaded along with it.

3. mp.ini: exactly three lines, in this order (the plug-in reads them by
   their place: the first line must be Port=, the second ServerIP=, the
   third PlayerName=):
     Port=7777              the server's UDP port
     ServerIP=127.0.0.1     the server's IPv4 address (ask its operator)
     PlayerName=Player      the name the others see: one word, no spaces
                            (everything after a space is dropped), at most
                            31 characters, unique on the server

4. Start the game and load into the city. Press F1.

What success looks like: after F1 the text "MultiPlayer starting" shows in
the middle of the screen for a moment, and a chat box titled
"ORVANE MULTIPLAYER CHAT" appears. Other players who are near you appear as
characters, and their names are listed under "Now at screen:" on the right.

Keys in the game:
  F1                     start multiplayer (connects to the server)
  the key left of 1      open the chat line (the ` or ~ key on US keyboards)
  Enter                  send the chat line
  Backspace              delete the last character

When nothing happens: the layer writes Vantor.log beside Vantor.dll. It says
whether the game version was recognised, what mp.ini held, and whether the
server answered ("Can't connect to server" when it did not). A game version
that is not supported is also said once in a message box as the game starts;
multiplayer then stays off.
TXT

crlf > "$out/server/INSTALL.txt" <<'TXT'
ORVANE multiplayer server - for operators
=========================================

Nothing here needs to be compiled. Files, in one folder:
  orvaned.exe    the server, a console program
  enet.dll       the network library; keep it beside orvaned.exe

Start it in a console window (cmd or PowerShell):  orvaned.exe
orvaned.exe --help lists its options (port, address, number of players,
chat limit, a configuration file, ...).

Console: while it runs, type a command and Enter:
  players        who is connected (id, name, address, round-trip time)
  kick ID        ends that player's game
  say TEXT       a chat line "Server: TEXT" to every player
  quit           stops the server (as Ctrl+C or closing the window do)

Configuration: the options can also be kept in a configuration file (TOML)
that orvaned.exe reads with --config FILE; orvaned.exe --help shows its
keys. Options on the command line win over the file.

Port: the server listens on UDP port 7777 (--port N for another) and takes
up to 32 players. Allow orvaned.exe, or UDP port 7777 for incoming traffic,
in Windows Firewall (Windows asks the first time it starts), and forward UDP
7777 on the router when players come from outside your network. Players put
this machine's address into ServerIP= of their mp.ini (and the port into
Port= when it is not 7777).
TXT

echo "release: $out"
find "$out" -type f | sort | sed 's/^/  /'
if [ -z "$enet" ]; then
  echo "release: no enet.dll: pass --enet-source DIR (ENet 1.3.17's source; tools/enet-dll.sh --help says where to get it) or --enet PATH"
fi
if [ ${#smoke_missing[@]} -gt 0 ]; then
  echo "release: smoke/ lacks ${smoke_missing[*]} (not built by this tree's win32 flavour)"
fi
