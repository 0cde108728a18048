#!/usr/bin/env bash
# Builds the server (installing what it needs) and runs it in the foreground.
# Arguments go to orvaned (for example --port 7778).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/bootstrap.sh
if [ ! -f build/native/build.ninja ]; then
  cmake -S . -B build/native -G Ninja >/dev/null
fi
cmake --build build/native --target orvaned >/dev/null
exec build/native/server/orvaned "$@"
