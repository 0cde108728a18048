#!/usr/bin/env bash
# Builds the server (installing only what it needs) and runs it in the
# foreground. Arguments go to orvaned (for example --port 7778).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/bootstrap.sh server
log=$(mktemp)
trap 'rm -f "$log"' EXIT
build() {
  if [ ! -f build/server/build.ninja ]; then
    cmake -S . -B build/server -G Ninja -DORV_SERVER_ONLY=ON || return 1
  fi
  cmake --build build/server --target orvaned
}
# Quiet when it works; the whole output when it does not.
if ! build >"$log" 2>&1; then
  cat "$log" >&2
  echo "run-server: the server did not build (output above)" >&2
  exit 1
fi
rm -f "$log"
trap - EXIT
exec build/server/server/orvaned "$@"
