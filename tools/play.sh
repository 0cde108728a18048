#!/usr/bin/env bash
# Plays a short scripted game: starts orvaned on the loopback and two stand-in
# games (alice and bob) with the client plug-in, in real time, then prints per
# player what they saw at a few moments: the chat box, the "Now at screen:"
# list and the characters with their positions.
#
#   tools/play.sh [--port N] [--keep DIR] [--pictures DIR]
#
# --port N        the server's UDP port (default 47777)
# --keep DIR      keep each game's directory (mp.ini, script, record, Vantor.log)
#                 under DIR instead of a temporary one
# --pictures DIR  also draw what each player saw at five moments (after the
#                 join, during a walk, while typing, after a chat line in
#                 Cyrillic, after bob left) as PNG files, and a side-by-side
#                 sheet of both players, DIR/sheet.png (needs the native
#                 build's orvview: tools/build.sh native)
# Needs the x86 build (tools/build.sh x86). About 12 seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
port=47777
keep=""
pictures=""
while [ $# -gt 0 ]; do
  case "$1" in
    --port) port=$2; shift 2 ;;
    --keep) keep=$2; shift 2 ;;
    --pictures) pictures=$2; shift 2 ;;
    *) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done

x86=$root/build/x86
orvview=$root/build/native/viewer/orvview
if [ -n "$pictures" ] && [ ! -x "$orvview" ]; then
  echo "play: $orvview is missing; run tools/build.sh native" >&2; exit 1
fi
for f in server/orvaned gamehost/orvgame gamehost/orvrecord client/orvclient.so runtime/Vantor.so; do
  [ -e "$x86/$f" ] || { echo "play: $x86/$f is missing; run tools/build.sh x86" >&2; exit 1; }
done
# 32-bit programs run through qemu-i386 where the kernel cannot run them itself.
run=()
"$x86/gamehost/orvgame" --help >/dev/null 2>&1 || run=(qemu-i386 -L /)

if [ -n "$keep" ]; then work=$keep; mkdir -p "$work"; else work=$(mktemp -d /tmp/orvplay.XXXXXX); fi
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -n "$keep" ] || rm -rf "$work"
}
trap cleanup EXIT

# The game: both join, alice walks, bob ducks and jumps, alice chats in the US
# layout, bob in the Russian one, alice gets into a car and drives, bob quits.
alice_script='10 key F1
150 walk 897 -573.338 13.3952
250 key OEM_3
260 type Hi bob!
275 key RETURN
480 enter-vehicle
490 walk 905 -570 13.3952
600 end'
bob_script='30 key F1
300 duck
330 jump
360 layout 00000419
370 key OEM_3
380 type Привет, Алиса!
395 key RETURN
410 enter-vehicle 2
520 end-scripts
600 end'

"${run[@]}" "$x86/server/orvaned" --port "$port" >"$work/orvaned.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q "Server started" "$work/orvaned.out" 2>/dev/null && break; sleep 0.05; done

games=()
for player in alice bob; do
  dir=$work/$player
  mkdir -p "$dir/runtime" "$dir/client"
  cp "$x86/runtime/Vantor.so" "$dir/runtime/"
  cp "$x86/client/orvclient.so" "$dir/client/"
  printf 'Port=%s\nServerIP=127.0.0.1\nPlayerName=%s\n' "$port" "$player" >"$dir/mp.ini"
  script_var=${player}_script
  printf '%s\n' "${!script_var}" >"$dir/script.txt"
  "${run[@]}" "$x86/gamehost/orvgame" --dir "$dir" --plugin "$dir/client/orvclient.so" \
      --script "$dir/script.txt" --record "$dir/record.jsonl" --frame-sleep-ms 16 >"$dir/orvgame.out" 2>&1 &
  games+=($!)
  pids+=($!)
done
for i in 0 1; do
  if ! wait "${games[$i]}"; then
    player=$([ "$i" = 0 ] && echo alice || echo bob)
    echo "play: $player's game failed:" >&2
    cat "$work/$player/orvgame.out" >&2
    exit 1
  fi
done

# The moments, by frame, that both the text and the pictures show (the scripts
# above run frame by frame, so each lands at the same point of the game).
moments=120,200,268,470,590
echo "moments: 120 both joined, 200 alice walking, 268 alice typing, 470 bob's Cyrillic line arrived," \
     "590 bob gone from alice's world"
echo
for player in alice bob; do
  echo "===== what $player saw ====="
  "${run[@]}" "$x86/gamehost/orvrecord" "$work/$player/record.jsonl" --at "$moments"
  echo
done
if [ -n "$pictures" ]; then
  mkdir -p "$pictures"
  "$orvview" --frames "$moments" --out-dir "$pictures" --sheet "$pictures/sheet.png" \
      "$work/alice/record.jsonl=alice" "$work/bob/record.jsonl=bob"
  echo "play: pictures and the sheet are in $pictures"
fi
if [ -n "$keep" ]; then echo "play: records, scripts and logs are in $work"; fi
