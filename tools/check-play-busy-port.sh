#!/usr/bin/env bash
# tools/play.sh on a UDP port that another program holds must not play
# against that program: it ends with status 1 and one line saying its server
# could not bind the port, before any game starts.
# Usage: tools/check-play-busy-port.sh   (needs the x86 build, as play.sh does)
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  -h|--help) sed -n '2,5p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
esac
exec python3 - <<'PY'
import socket, subprocess, sys

# Every address, as orvaned binds it; silent, as a stray program would be.
holder = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
holder.bind(("0.0.0.0", 0))
port = holder.getsockname()[1]
run = subprocess.run(["tools/play.sh", "--port", str(port)], capture_output=True, text=True, timeout=120)
wanted = f"play: orvaned did not start on UDP port {port}: Port {port} could not be bound: Address already in use; exiting"
problems = []
if run.returncode != 1:
    problems.append(f"status {run.returncode}, expected 1")
if run.stderr.splitlines() != [wanted]:
    problems.append(f"expected the one line\n  {wanted}\ngot\n  " + "\n  ".join(run.stderr.splitlines() or ["(nothing)"]))
if "what alice saw" in run.stdout:
    problems.append("the games played anyway")
for problem in problems:
    print(f"check-play-busy-port: {problem}", file=sys.stderr)
if not problems:
    print(f"check-play-busy-port: play.sh refused the taken port {port}")
sys.exit(1 if problems else 0)
PY
