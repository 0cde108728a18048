#!/usr/bin/env bash
# Builds every flavour and runs every test: the 64-bit and the 32-bit suites.
# Arguments are passed to ctest (for example -R server).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/build.sh all
status=0
for flavour in native x86; do
  echo "== $flavour tests =="
  ctest --test-dir "build/$flavour" --output-on-failure -j 2 "$@" | tee "build/$flavour/ctest.out" || status=1
done
passed=0; failed=0
for flavour in native x86; do
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of' "build/$flavour/ctest.out" || true)
  total=$(sed -nE 's/.*failed out of ([0-9]+).*/\1/p' <<<"$line")
  bad=$(sed -nE 's/.* ([0-9]+) tests failed out of.*/\1/p' <<<"$line")
  passed=$((passed + ${total:-0} - ${bad:-0})); failed=$((failed + ${bad:-0}))
done
# --- Windows artifacts ------------------------------------------------------
# Nothing here runs Windows code: the import tables of orvaned.exe, Vantor.dll
# and orvclient.dll (system DLLs, enet.dll, Vantor.dll only), and a plug-in
# built for Microsoft's compiler linked against Vantor.dll with its virtual
# tables compared slot by slot.
echo "== win32 checks =="
for check in tools/check-imports.sh tools/check-foreign-plugin.sh; do
  if "$check"; then passed=$((passed + 1)); else failed=$((failed + 1)); status=1; fi
done
# ----------------------------------------------------------------------------
echo "total: $passed passed, $failed failed"
exit $status
