#!/usr/bin/env bash
# Lays out a release folder from the Windows build:
#   <out>/game/    what players put into the game folder (our loader
#                  dinput8.dll, Vantor.dll, the plug-in as orvclient.asi,
#                  enet.dll, a sample mp.ini, INSTALL.txt)
#   <out>/server/  what operators run (orvaned.exe, enet.dll, a sample
#                  orvaned.toml, INSTALL.txt)
#   <out>/smoke/   a check for a Windows machine (windows-smoke.cmd and what
#                  it runs beside the two folders above)
#   <out>/sdk/     the kit for plug-in writers (tools/make-sdk.sh)
# Each folder also holds LICENSE.txt and THIRD-PARTY-NOTICES.txt.
# enet.dll is built from an unchanged ENet source tree (ENet 1.3.17; see
# tools/enet-dll.sh --help for where to get it), or taken ready-made.
# Usage: tools/release.sh [--enet-source DIR | --enet PATH/enet.dll | --without-enet] [OUT]
#        (default OUT: build/release)
#   --enet-source DIR  build enet.dll from ENet's source in DIR
#   --enet PATH        take a ready enet.dll (checked as a built one is)
#   --without-enet     a release without enet.dll (whoever hands it out adds it)
# With none of the three, the ENet source in $ORV_ENET_SOURCE (default
# ../shared/enet-1.3.17) is used; when that folder is missing, the release
# fails: it would not run without enet.dll.
set -euo pipefail
cd "$(dirname "$0")/.."

enet=""
enet_source=""
without_enet=0
out=build/release
while [ $# -gt 0 ]; do
  case "$1" in
    --enet) enet=${2:?--enet needs the path of enet.dll}; shift 2 ;;
    --enet-source) enet_source=${2:?--enet-source needs an ENet source folder}; shift 2 ;;
    --without-enet) without_enet=1; shift ;;
    -h|--help) sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "release: unknown option $1 (--help lists them)" >&2; exit 2 ;;
    *) out=$1; shift ;;
  esac
done
if [ "$without_enet" = 1 ] && [ -n "$enet$enet_source" ]; then
  echo "release: --without-enet goes with neither --enet nor --enet-source" >&2; exit 2
fi
default_source=${ORV_ENET_SOURCE-../shared/enet-1.3.17}
if [ "$without_enet" = 0 ] && [ -z "$enet" ] && [ -z "$enet_source" ]; then
  if [ -n "$default_source" ] && [ -d "$default_source" ]; then
    enet_source=$default_source
  else
    echo "release: no ENet source for enet.dll (${default_source:-none set} is missing): pass --enet-source DIR" \
         "(tools/enet-dll.sh --help says where to get it), --enet PATH, or --without-enet for a release without it" >&2
    exit 1
  fi
fi
if [ -n "$enet" ] && [ ! -f "$enet" ]; then echo "release: $enet does not exist" >&2; exit 1; fi
if [ -n "$enet_source" ] && [ ! -d "$enet_source" ]; then echo "release: $enet_source is no folder" >&2; exit 1; fi

tools/build.sh win32 >/dev/null
tools/check-imports.sh >/dev/null
win=build/win32
for f in loader/dinput8.dll runtime/Vantor.dll client/orvclient.dll server/orvaned.exe; do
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
# The plug-in under the name an ASI loader looks for, so that both roads of
# INSTALL.txt (our dinput8.dll, or the player's own ASI loader) take it as it is.
cp "$win/loader/dinput8.dll" "$win/runtime/Vantor.dll" "$out/game/"
cp "$win/client/orvclient.dll" "$out/game/orvclient.asi"
cp "$win/server/orvaned.exe" "$out/server/"
if [ -n "$enet" ]; then cp "$enet" "$out/game/enet.dll"; cp "$enet" "$out/server/enet.dll"; fi
# The build keeps debug information (RelWithDebInfo); the release does not need it.
i686-w64-mingw32-strip --strip-debug "$out/game/dinput8.dll" "$out/game/Vantor.dll" "$out/game/orvclient.asi" \
  "$out/server/orvaned.exe"

# The smoke check: its programs, the scripted game tools/play.sh plays and
# what each player must have seen.
smoke_missing=()
for f in bot/orvbot.exe gamehost/orvgame.exe gamehost/orvtestplugin.dll smoke/orvexpect.exe loader/orvloadercheck.exe; do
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

# The licences go with every folder: each is handed out on its own.
for folder in game server smoke; do
  crlf <LICENSE >"$out/$folder/LICENSE.txt"
  crlf <THIRD-PARTY-NOTICES >"$out/$folder/THIRD-PARTY-NOTICES.txt"
done

# The game modes and their manual, for operators to run and to learn from.
cp -r gamemodes "$out/server/gamemodes"
crlf <docs/scripting.md >"$out/server/scripting.md"

# The operators' sample configuration: the service's sample with the
# Windows server's places (the working folder) and its reload (the console's
# "reload"; Windows has no SIGHUP).
sed -e 's|^# orvaned.s configuration: orvaned --config .*|# The configuration of orvaned.exe: orvaned.exe --config orvaned.toml|' \
    -e 's|^ban-file = .*|#ban-file = "orvaned.bans"|' \
    -e 's|^log = .*|#log = "moderation.log"|' \
    -e 's|"reload" on the console or SIGHUP reads|"reload" on the console reads|' \
    -e 's|; SIGHUP reopens$|; "reload" on the|' \
    -e 's|^# it, so logrotate can move it away\.|# console reopens it, so it can be moved away.|' \
    -e 's|^# beside this file\.$|# in the folder orvaned.exe is started in.|' \
    -e '/^# The HTTP status page/i # Not in the Windows server: there status-port stops it with a line saying so.' \
    deploy/orvaned.toml | crlf >"$out/server/orvaned.toml"
if grep -nE '/var/|/etc/|SIGHUP|logrotate' "$out/server/orvaned.toml" >&2; then
  echo "release: deploy/orvaned.toml changed; tools/release.sh must make the lines above fit Windows" >&2
  exit 1
fi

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

1. What goes where - all into the game folder, beside GTAIV.exe; keep every
   file's name:
     dinput8.dll    ORVANE's loader: it loads the next two files (step 2; leave
                    it out when you use an ASI loader of your own).
     Vantor.dll     the script-runtime layer.
     orvclient.asi  the multiplayer plug-in.
     enet.dll       the network library.
     mp.ini         your settings: edit it (step 3).

2. The loader. The game does not load plug-ins by itself. Choose one of two
   ways:
   a. ORVANE's loader, which needs nothing else: copy dinput8.dll into the
      game folder beside GTAIV.exe. The game loads it at start in place of
      DirectInput (the keyboard and mouse library); it hands every DirectInput
      call on to Windows' own dinput8.dll and loads Vantor.dll, then
      orvclient.asi, from the game folder, and nothing else. To have it load
      further plug-ins, write their file names into a file loader.ini beside
      it, one name a line (blank lines and lines beginning with # or ; are
      skipped). Only plain names of files in the game folder are taken: a
      name with a folder in it (/ \ : ..) or a wildcard (* ?) is refused and
      the refusal noted in orvloader.log.
   b. An ASI loader you already use (a DLL of another name or of the same
      name, dinput8.dll, which loads every file ending in .asi from the game
      folder): keep it and leave ORVANE's dinput8.dll out - do not copy it
      over yours. Your loader then loads orvclient.asi, and Vantor.dll and
      enet.dll are loaded along with it.

3. mp.ini: three lines, in any order (blank lines and lines beginning
   with ; are skipped; spaces around = are fine; the keys are written
   exactly so, capitals included):
     Port=7777              the server's UDP port
     ServerIP=127.0.0.1     the server's IPv4 address (ask its operator)
     PlayerName=Player      the name the others see: one word, no spaces
                            (everything after a space is dropped), at most
                            31 characters, unique on the server
   A wrong line is named on screen when the game starts ("mp.ini line 2:
   ..."), and in Vantor.log.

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

When nothing happens: with ORVANE's loader (step 2a), look first at
orvloader.log in the game folder, beside dinput8.dll. The loader writes it
anew at every start of the game: whether Windows' own dinput8.dll was found,
then every file it loaded, and for each one it did not load, why - missing, of
the wrong architecture (a 64-bit file: the game is 32-bit), not a library at
all, or a library it needs is missing (enet.dll, say) - with Windows' own
words and the file's full path. A missing or broken file never stops the game:
without Vantor.dll or orvclient.asi it starts without multiplayer, and
orvloader.log says why; a further file that cannot be loaded is skipped. No
orvloader.log after a start means the game did not load ORVANE's dinput8.dll:
check its name and that it lies beside GTAIV.exe.

Once the plug-in is loaded, the layer writes Vantor.log beside Vantor.dll. It
says whether the game version was recognised, what mp.ini held, and whether
the server answered ("Can't connect to server" when it did not). A game
version that is not supported is also said once in a message box as the game
starts; multiplayer then stays off. On F1 it names every game function the
client uses, one line each: "native NAME: found", or "lacking" and what goes
without it (a function multiplayer needs stops it; one that a feature such as
cars needs turns only that feature off). Please send those lines to the
developers when something is lacking: nobody has been able to try this version
in the real game yet.

Licences: LICENSE.txt (ORVANE's, MIT) and THIRD-PARTY-NOTICES.txt (ENet and
the other libraries inside these files) need not go into the game folder;
keep them with the release.
TXT

crlf > "$out/server/INSTALL.txt" <<'TXT'
ORVANE multiplayer server - for operators
=========================================

Nothing here needs to be compiled. Files, in one folder:
  orvaned.exe              the server, a console program
  enet.dll                 the network library; keep it beside orvaned.exe
  orvaned.toml             a sample configuration file (below)
  gamemodes\               three game modes: freeroam, race, tag (below)
  scripting.md             the manual for writing game modes (Lua)
  LICENSE.txt              ORVANE's licence (MIT)
  THIRD-PARTY-NOTICES.txt  the licences of ENet and the other libraries
                           inside orvaned.exe and enet.dll

Start it in a console window (cmd or PowerShell):  orvaned.exe
orvaned.exe --help lists its options (port, address, number of players,
chat limit, name, ban file, moderation log, a configuration file, ...).

Console: while it runs, type a command and Enter:
  players                  who is connected (id, name, address, round-trip
                           time, seconds connected)
  kick ID [REASON]         ends that player's game, telling it why
  say TEXT                 a chat line "Server: TEXT" to every player
  ban ID [REASON]          bans that player's address and kicks the player,
                           telling it why
  ban ADDRESS [REASON]     bans an IPv4 address, whoever uses it next
  unban ADDRESS            lifts a ban
  bans                     the bans in force, with when and why
  reload                   reads the ban file again and reopens the
                           moderation log
  quit                     tells every player the server is shutting down,
                           closes their connections and stops the server (as
                           Ctrl+C or closing the window do)

Bans last across restarts. They are kept in the ban file: orvaned.bans
beside the configuration file given with --config, else in the folder
orvaned.exe is started in, or the file that --ban-file FILE (the ban-file
key) names. One ban a line: the
address, when (UTC) and why:
  203.0.113.7  2026-12-17T11:40:05Z  spoke only in insults
The server rewrites the file whole on every ban and unban. To edit it by
hand while the server runs, save it and type reload; a line that cannot be
read is reported with its line number and skipped. A banned address that
connects is told "Server: you are banned from this server: REASON" and
closed. When the file cannot be written, ban says so.

Moderation log: with --log FILE (the log key), the server appends one line
per join, name, chat line, departure, kick, ban and say to FILE, each with
its UTC time:
  2026-12-17T11:40:05Z chat 3 mallory: hi
reload reopens the file, so it can be renamed or moved away and a new one
started.

Configuration: every option can also be kept in a configuration file (TOML):
  orvaned.exe --config orvaned.toml
orvaned.toml here is a sample: each key is an option without its "--", and
each line shows the default behind a # (remove the # to set it). Options on
the command line win over the file. Check a changed file before a start:
  orvaned.exe --config orvaned.toml --check-config
A mistake stops the server before it starts, with one line naming the file,
the line and the key. The status page (status-port) is not in the Windows
server.

Game modes: the server can run games written in Lua, one folder a mode with
its main.lua. To run the three that come with it:
  orvaned.exe --scripts gamemodes --data data
(the scripts and data keys of orvaned.toml do the same). Players type /help
in the chat for the commands. Their databases (best times, scores, accounts)
go to the data folder. On the console, scripts shows each mode's state,
reload MODE and reload-scripts load modes again after an edit; the players
stay connected. scripting.md tells how to write a mode.

Port: the server listens on UDP port 7777 (--port N for another) and takes
up to 32 players. Allow orvaned.exe, or UDP port 7777 for incoming traffic,
in Windows Firewall (Windows asks the first time it starts), and forward UDP
7777 on the router when players come from outside your network. Players put
this machine's address into ServerIP= of their mp.ini (and the port into
Port= when it is not 7777).
TXT

# The plug-in kit: the layer's headers, its import libraries for Microsoft's
# linker and for mingw, an example plug-in and how to write one.
tools/make-sdk.sh "$win" "$out/sdk" >/dev/null

echo "release: $out"
find "$out" -type f | sort | sed 's/^/  /'
if [ -z "$enet" ]; then
  echo "release: without enet.dll (--without-enet): put ENet 1.3.17's enet.dll into game/ and server/ before handing it out"
fi
if [ ${#smoke_missing[@]} -gt 0 ]; then
  echo "release: smoke/ lacks ${smoke_missing[*]} (not built by this tree's win32 flavour)"
fi
