#!/usr/bin/env bash
# Builds the server (installing only what it needs) and runs it in the
# foreground. Every argument goes to orvaned: its options (--port N, --bind
# ADDRESS, --max-players N, --timestamps, ...; "tools/run-server.sh --help"
# ends with orvaned's own --help).
# The server is built once: in build/native when tools/build.sh native has set
# that up, else in build/server (the server and what it needs, nothing else).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = "-h" ] || [ "${1:-}" = "--help" ]; then
  sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'
  echo
fi
if [ -f build/native/build.ninja ]; then
  dir=build/native
else
  dir=build/server
  tools/bootstrap.sh server
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
build() {
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" -G Ninja -DORV_SERVER_ONLY=ON || return 1
  fi
  cmake --build "$dir" --target orvaned
}
# Quiet when it works; the whole output when it does not.
if ! build >"$log" 2>&1; then
  cat "$log" >&2
  echo "run-server: the server did not build in $dir (output above)" >&2
  exit 1
fi
rm -f "$log"
trap - EXIT
exec "$dir/server/orvaned" "$@"
