#!/usr/bin/env bash
# Builds every flavour and runs every test: the 64-bit and the 32-bit suites.
# Arguments are passed to ctest (for example -R server).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
  cat <<'USAGE'
usage: tools/test.sh [CTEST ARGUMENTS...]
Builds every flavour (native, x86, win32; installing what is missing), then runs:
  - the native and the x86 test suites (x86 through qemu-i386 where needed),
  - the native suite again under AddressSanitizer and UndefinedBehaviorSanitizer,
  - each fuzz target for ORV_FUZZ_SECONDS (default 20) seconds,
  - the Windows artifact checks (import tables, a foreign plug-in's virtual tables).
Arguments go to ctest, e.g. "tools/test.sh -R server" runs only the matching test
programs. The build is quiet: only warnings, errors and failures are shown.
The closing line counts test cases (each gtest TEST, plus each Windows check):
"total: N passed, N failed". Exit status 0 when nothing failed.
USAGE
  exit 0
fi

# Runs a build step showing only what matters: warnings, errors and the
# output of a failed step, not a progress line per file.
quietly() {
  set +e
  "$@" 2>&1 | { grep -vE '^\[[0-9]+/[0-9]+\] |^ninja: (no work to do|Entering directory)' || true; }
  local rc=${PIPESTATUS[0]}
  set -e
  return "$rc"
}

# Runs one suite with every gtest program writing its case counts to
# build/<suite>/gtest-results, which the closing total adds up.
run_suite() {
  local dir=$1; shift
  rm -rf "$dir/gtest-results"
  mkdir -p "$dir/gtest-results"
  GTEST_OUTPUT="xml:$(pwd)/$dir/gtest-results/" \
    ctest --test-dir "$dir" --output-on-failure -j 2 "$@" | tee "$dir/ctest.out"
}

quietly tools/build.sh all
status=0
for flavour in native x86; do
  echo "== $flavour tests =="
  run_suite "build/$flavour" "$@" || status=1
done
# --- Sanitizers and fuzzing -------------------------------------------------
# The native suite once more, built by clang with AddressSanitizer and
# UndefinedBehaviorSanitizer (build/sanitize), then a short run of each fuzz
# target (ORV_FUZZ_SECONDS each, default 20; crashes are kept in build/sanitize/fuzz).
# A longer fuzzing run: ORV_FUZZ_SECONDS=3600 tools/test.sh -R nothing
sanitize=build/sanitize
if [ ! -f "$sanitize/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$sanitize" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
fi
quietly cmake --build "$sanitize" -j "$(nproc 2>/dev/null || echo 2)"
quietly cmake --build "$sanitize" --target protocol_fuzz server_fuzz query_fuzz
echo "== sanitize tests =="
export LSAN_OPTIONS="suppressions=$(pwd)/tools/lsan.supp"
run_suite "$sanitize" "$@" || status=1
for fuzzer in protocol/protocol_fuzz server/server_fuzz server/query_fuzz; do
  name=$(basename "$fuzzer")
  mkdir -p "$sanitize/fuzz/$name"
  echo "== fuzz $name for ${ORV_FUZZ_SECONDS:-20} s =="
  if ! (cd "$sanitize/fuzz" && "../$fuzzer" -max_total_time="${ORV_FUZZ_SECONDS:-20}" -print_final_stats=0 \
        "$name" >"$name.log" 2>&1); then
    tail -30 "$sanitize/fuzz/$name.log"; status=1
  fi
done
# The client's receive path is 32-bit code: its fuzzer is built by clang for
# 32 bits (build/fuzz32), with AddressSanitizer where this machine runs 32-bit
# programs itself, and through qemu-i386 with UndefinedBehaviorSanitizer only
# where it does not (AddressSanitizer's shadow memory does not fit there).
fuzz32=build/fuzz32
run32=()
sanitizers32=address,undefined
if grep -q '^ORV_QEMU_I386:' build/x86/CMakeCache.txt 2>/dev/null; then
  run32=(qemu-i386 -L /); sanitizers32=undefined
fi
if [ ! -f "$fuzz32/build.ninja" ]; then
  cmake -S . -B "$fuzz32" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/linux-x86-clang.cmake -DCMAKE_BUILD_TYPE=Debug \
    -DORV_WARNINGS_AS_ERRORS=OFF -DCMAKE_C_FLAGS="-m32" \
    -DCMAKE_CXX_FLAGS="-m32 -fsanitize=fuzzer-no-link,$sanitizers32 -fno-omit-frame-pointer -fno-sanitize-recover=undefined" \
    -DCMAKE_EXE_LINKER_FLAGS="-m32 -fsanitize=$sanitizers32" -DCMAKE_SHARED_LINKER_FLAGS="-m32 -fsanitize=$sanitizers32" >/dev/null
fi
quietly cmake --build "$fuzz32" --target client_fuzz
mkdir -p "$fuzz32/fuzz/client_fuzz"
echo "== fuzz client_fuzz for ${ORV_FUZZ_SECONDS:-20} s =="
if ! (cd "$fuzz32/fuzz" && ${run32[@]+"${run32[@]}"} ../client/client_fuzz -max_total_time="${ORV_FUZZ_SECONDS:-20}" \
      -print_final_stats=0 client_fuzz >client_fuzz.log 2>&1); then
  tail -30 "$fuzz32/fuzz/client_fuzz.log"; status=1
fi
# --- end of sanitizers and fuzzing ------------------------------------------

# Test cases, not programs: each program's XML report gives its cases and
# failures; a program that failed without a report (it crashed, say) counts as
# one failed case.
passed=0; failed=0
for flavour in native x86 sanitize; do
  dir=build/$flavour
  for report in "$dir"/gtest-results/*.xml; do
    [ -f "$report" ] || continue
    head=$(grep -m1 '<testsuites ' "$report")
    cases=$(sed -nE 's/.* tests="([0-9]+)".*/\1/p' <<<"$head")
    bad=$(( $(sed -nE 's/.* failures="([0-9]+)".*/\1/p' <<<"$head") + $(sed -nE 's/.* errors="([0-9]+)".*/\1/p' <<<"$head") ))
    disabled=$(sed -nE 's/.* disabled="([0-9]+)".*/\1/p' <<<"$head")
    skipped=$(sed -nE 's/.* skipped="([0-9]+)".*/\1/p' <<<"$head")
    passed=$((passed + ${cases:-0} - bad - ${disabled:-0} - ${skipped:-0})); failed=$((failed + bad))
  done
  # Programs that failed: those whose report says so are counted above.
  while read -r program; do
    [ -n "$program" ] || continue
    [ -f "$dir/gtest-results/$program.xml" ] || failed=$((failed + 1))
  done < <(sed -nE 's/^[[:space:]]*[0-9]+ - [a-z0-9]+\.([A-Za-z0-9_]+) \(.*/\1/p' "$dir/ctest.out" 2>/dev/null)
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
