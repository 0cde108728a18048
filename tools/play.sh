#!/usr/bin/env bash
# Plays a short scripted game: starts orvaned on the loopback and two stand-in
# games (alice and bob) with the client plug-in, in real time, then prints per
# player what they saw at a few moments: the chat box, the "Now at screen:"
# list and the characters with their positions.
#
#   tools/play.sh [--port N] [--keep DIR] [--pictures DIR] [--check]
#
# --port N        the server's UDP port (default 47777); when orvaned cannot
#                 bind it (something else holds it), play says so and exits 1
# --keep DIR      keep each game's directory (mp.ini, script, record, Vantor.log)
#                 under DIR instead of a temporary one
# --pictures DIR  also draw what each player saw at five moments (after the
#                 join, during a walk, while typing, after a chat line in
#                 Cyrillic, after bob left) as PNG files, and a side-by-side
#                 sheet of both players, DIR/sheet.png (needs the native
#                 build's orvview: tools/build.sh native)
# --check         first two orvbots join and chat, then judge what the bots
#                 and both players saw against tools/play/expect.txt with
#                 orvexpect, as smoke/windows-smoke.cmd does on Windows;
#                 exit 1 when a check fails
# The games' scripts are tools/play/alice.script and tools/play/bob.script.
# Needs the x86 build (tools/build.sh x86). About 12 seconds (20 with --check).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
port=47777
keep=""
pictures=""
check=0
while [ $# -gt 0 ]; do
  case "$1" in
    --port) port=$2; shift 2 ;;
    --keep) keep=$2; shift 2 ;;
    --pictures) pictures=$2; shift 2 ;;
    --check) check=1; shift ;;
    -h|--help) sed -n '2,23p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "play: unknown argument $1 (--help lists the options)" >&2; exit 2 ;;
  esac
done

x86=$root/build/x86
orvview=$root/build/native/viewer/orvview
if [ -n "$pictures" ] && [ ! -x "$orvview" ]; then
  echo "play: $orvview is missing; run tools/build.sh native" >&2; exit 1
fi
for f in server/orvaned bot/orvbot smoke/orvexpect gamehost/orvgame gamehost/orvrecord client/orvclient.so runtime/Vantor.so; do
  [ -e "$x86/$f" ] || { echo "play: $x86/$f is missing; run tools/build.sh x86" >&2; exit 1; }
done
# 32-bit programs run through qemu-i386 where the kernel cannot run them itself.
run=()
"$x86/gamehost/orvgame" --help >/dev/null 2>&1 || run=(qemu-i386 -L /)

if [ -n "$keep" ]; then work=$keep; mkdir -p "$work"; else work=$(mktemp -d /tmp/orvplay.XXXXXX); fi
pids=()
cleanup() {
  [ ! -d "$work" ] || touch "$work/bob-done"  # ends the loop that holds alice-bot's input open
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -n "$keep" ] || rm -rf "$work"
}
trap cleanup EXIT

"${run[@]}" "$x86/server/orvaned" --port "$port" >"$work/orvaned.out" 2>&1 &
pids+=($!)
server=$!
# Its own server or none: on a port that something else holds, the games
# would play against that.
for _ in $(seq 200); do
  grep -q "Server started" "$work/orvaned.out" 2>/dev/null && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.05
done
if ! grep -q "Server started" "$work/orvaned.out" 2>/dev/null; then
  said=$(grep -m 1 '^Port ' "$work/orvaned.out" 2>/dev/null || head -n 1 "$work/orvaned.out" 2>/dev/null || true)
  echo "play: orvaned did not start on UDP port $port: ${said:-no word from it}" >&2
  exit 1
fi

# The bots of the smoke check: alice-bot stays a while, bob-bot joins, says
# one line and leaves.
if [ "$check" = 1 ]; then
  bot=("${run[@]}" "$x86/bot/orvbot" --host 127.0.0.1 --port "$port")
  # alice's input stays open until bob is done, however slowly bob starts.
  { while [ -d "$work" ] && [ ! -e "$work/bob-done" ]; do sleep 0.1; done; } |
    "${bot[@]}" --name alice --linger 1000 >"$work/alice-bot.txt" 2>&1 &
  alice_bot=$!
  pids+=($alice_bot)
  for _ in $(seq 200); do grep -q "New player connected" "$work/orvaned.out" 2>/dev/null && break; sleep 0.05; done
  echo "hello all" | "${bot[@]}" --name bob --linger 1000 >"$work/bob-bot.txt" 2>&1 || true
  touch "$work/bob-done"
  wait "$alice_bot" || true
fi

games=()
for player in alice bob; do
  dir=$work/$player
  mkdir -p "$dir/runtime" "$dir/client"
  cp "$x86/runtime/Vantor.so" "$dir/runtime/"
  cp "$x86/client/orvclient.so" "$dir/client/"
  printf 'Port=%s\nServerIP=127.0.0.1\nPlayerName=%s\n' "$port" "$player" >"$dir/mp.ini"
  cp "$root/tools/play/$player.script" "$dir/script.txt"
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
if [ "$check" = 1 ]; then
  set +e
  "${run[@]}" "$x86/smoke/orvexpect" "$root/tools/play/expect.txt" alice-bot="$work/alice-bot.txt" \
      bob-bot="$work/bob-bot.txt" alice="$work/alice/record.jsonl" bob="$work/bob/record.jsonl"
  checked=$?
  set -e
  [ "$checked" = 0 ] || { [ -n "$keep" ] && echo "play: records, scripts and logs are in $work"; exit 1; }
fi
if [ -n "$keep" ]; then echo "play: records, scripts and logs are in $work"; fi
