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
  - the smoke check's logic: tools/play.sh --check (bots and two stand-in games
    judged against tools/play/expect.txt, as smoke/windows-smoke.cmd does),
    and tools/check-play-busy-port.sh (play.sh refuses a port another holds),
  - enet.dll built from ../shared/enet-1.3.17 and checked (skipped, saying so,
    when that folder is missing),
  - the release script's checks (tools/check-release.sh: no release without
    enet.dll unless asked for; licence, notices, sample configuration),
  - the Debian package of the server (tools/check-deb.sh: lintian, then
    installed into a throw-away root, run, removed and purged),
  - the Windows artifact checks (import tables, a foreign plug-in's virtual tables).
  - the plug-in kit's example built from the kit alone (tools/check-sdk.sh).
  - the operators' page in headless Chromium against a stand-in of the panel
    API (tools/panel-browser-test.py; its picture in build/panel/panel.png).
Arguments go to ctest, e.g. "tools/test.sh -R server" runs only the matching test
programs. The build is quiet: only warnings, errors and failures are shown.
The closing line counts test cases (each gtest TEST, plus each check above):
"total: N passed, N failed"; when some failed, the lines just before it name
them; the line before those says how long each phase took. Exit status 0 when
nothing failed.
About 11 minutes on an idle 2-core machine once built, over 20 on a busy one;
a first build of every flavour adds about 20 minutes.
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
# build/<suite>/gtest-results, which the closing total adds up (a program
# split into shards writes one report per shard there itself). One test at a
# time per core; the long programs are split into shards so they do not end
# the suite alone.
run_suite() {
  local dir=$1; shift
  rm -rf "$dir/gtest-results"
  mkdir -p "$dir/gtest-results"
  GTEST_OUTPUT="xml:$(pwd)/$dir/gtest-results/" \
    ctest --test-dir "$dir" --output-on-failure -j "$(nproc 2>/dev/null || echo 2)" "$@" | tee "$dir/ctest.out"
}

# How long each phase took, said once at the end: "phase NAME" ends the
# phase before it.
phase_report=()
phase_name=""
phase_start=$SECONDS
phase() {
  if [ -n "$phase_name" ]; then phase_report+=("$phase_name $((SECONDS - phase_start)) s"); fi
  phase_name=$1
  phase_start=$SECONDS
}

# Runs one fuzz target in the background for ORV_FUZZ_SECONDS: DIR NAME
# COMMAND... runs COMMAND NAME in DIR (its corpus folder), its output in
# DIR/NAME.log and its exit status in DIR/NAME.rc; fuzz_results reads them.
fuzz_in_background() {
  local dir=$1 name=$2; shift 2
  mkdir -p "$dir/$name"
  echo "== fuzz $name for ${ORV_FUZZ_SECONDS:-20} s =="
  (set +e; cd "$dir" && "$@" -max_total_time="${ORV_FUZZ_SECONDS:-20}" -print_final_stats=0 "$name" >"$name.log" 2>&1;
   echo $? >"$name.rc") &
}
fuzz_results() {  # DIR NAME, after the job has ended
  if [ "$(cat "$1/$2.rc" 2>/dev/null)" != 0 ]; then
    tail -30 "$1/$2.log"; status=1; extra_failed+=("fuzz $2")
  fi
}

# Checks that are no gtest program (the smoke logic, enet.dll, the Windows
# checks, the fuzzers) each count as one case of the closing total.
extra_failed=()
extra_passed=0
extra() {  # NAME COMMAND...
  local name=$1; shift
  if "$@"; then extra_passed=$((extra_passed + 1)); else extra_failed+=("$name"); status=1; fi
}

phase build
quietly tools/build.sh all
status=0
for flavour in native x86; do
  phase "$flavour tests"
  echo "== $flavour tests =="
  run_suite "build/$flavour" "$@" || status=1
done
# --- Sanitizers and fuzzing -------------------------------------------------
# The native suite once more, built by clang with AddressSanitizer and
# UndefinedBehaviorSanitizer (build/sanitize), then a short run of each fuzz
# target (ORV_FUZZ_SECONDS each, default 20; crashes are kept in build/sanitize/fuzz).
# A longer fuzzing run: ORV_FUZZ_SECONDS=3600 tools/test.sh -R nothing
phase "sanitize build"
sanitize=build/sanitize
if [ ! -f "$sanitize/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$sanitize" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
fi
quietly cmake --build "$sanitize" -j "$(nproc 2>/dev/null || echo 2)"
quietly cmake --build "$sanitize" --target protocol_fuzz server_fuzz query_fuzz config_fuzz mode_fuzz
phase "sanitize tests"
echo "== sanitize tests =="
export LSAN_OPTIONS="suppressions=$(pwd)/tools/lsan.supp"
run_suite "$sanitize" "$@" || status=1
phase "fuzz build"
# The client's receive path is 32-bit code: its fuzzer is built by clang for
# 32 bits (build/fuzz32), with AddressSanitizer where this machine runs 32-bit
# programs itself, and through qemu-i386 with UndefinedBehaviorSanitizer only
# where it does not (AddressSanitizer's shadow memory does not fit there).
fuzz32=build/fuzz32
run32=()
sanitizers32=address,undefined
# The x86 build's own decision (with -DORV_FORCE_EMULATOR=ON too).
emulator32=$(sed -nE 's/^ORV_EMULATOR_COMMAND:INTERNAL=(.*)$/\1/p' build/x86/CMakeCache.txt 2>/dev/null || true)
if [ -n "$emulator32" ]; then
  read -r -a run32 <<<"$emulator32"; sanitizers32=undefined
fi
if [ ! -f "$fuzz32/build.ninja" ]; then
  cmake -S . -B "$fuzz32" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/linux-x86-clang.cmake -DCMAKE_BUILD_TYPE=Debug \
    -DORV_WARNINGS_AS_ERRORS=OFF -DCMAKE_C_FLAGS="-m32" \
    -DCMAKE_CXX_FLAGS="-m32 -fsanitize=fuzzer-no-link,$sanitizers32 -fno-omit-frame-pointer -fno-sanitize-recover=undefined" \
    -DCMAKE_EXE_LINKER_FLAGS="-m32 -fsanitize=$sanitizers32" -DCMAKE_SHARED_LINKER_FLAGS="-m32 -fsanitize=$sanitizers32" >/dev/null
fi
quietly cmake --build "$fuzz32" --target client_fuzz
# Two at a time, one a core: each still gets a whole core for its time.
phase fuzz
mkdir -p "$sanitize/fuzz" "$fuzz32/fuzz"
fuzz_in_background "$sanitize/fuzz" protocol_fuzz ../protocol/protocol_fuzz
fuzz_in_background "$sanitize/fuzz" server_fuzz ../server/server_fuzz
wait
fuzz_in_background "$sanitize/fuzz" query_fuzz ../server/query_fuzz
fuzz_in_background "$fuzz32/fuzz" client_fuzz ${run32[@]+"${run32[@]}"} ../client/client_fuzz
wait
# Inputs longer than the reader's line bound (8 KB; libFuzzer's default is 4 KB),
# mutated with TOML's tokens.
fuzz_in_background "$sanitize/fuzz" config_fuzz ../server/config_fuzz -max_len=10000 \
  -dict="$(pwd)/server/fuzz_config.dict"
# Players' lines through the script host (a test mode and freeroam), mutated
# with the commands' words and the patterns' and formats' characters, from a
# seed that uses every command once.
fuzz_in_background "$sanitize/fuzz" mode_fuzz ../scripting/mode_fuzz -max_len=4096 \
  -dict="$(pwd)/scripting/fuzz_mode.dict" -seed_inputs="$(pwd)/scripting/fuzz_mode.seed"
wait
for name in protocol_fuzz server_fuzz query_fuzz config_fuzz mode_fuzz; do fuzz_results "$sanitize/fuzz" "$name"; done
fuzz_results "$fuzz32/fuzz" client_fuzz
# --- end of sanitizers and fuzzing ------------------------------------------

# --- The smoke check's logic and the release's own files ---------------------
# What smoke/windows-smoke.cmd does on Windows, as far as it can run here: the
# same scripted game and bots (tools/play/), judged by the same orvexpect
# against the same expectations. Then enet.dll from ENet's source, when the
# source is at hand (../shared/enet-1.3.17 from the project's root).
phase "smoke logic"
echo "== smoke check's logic (tools/play.sh --check) =="
free_port=$(python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
extra "smoke logic: tools/play.sh --check" tools/play.sh --check --port "$free_port"
extra "smoke logic: tools/check-play-busy-port.sh" tools/check-play-busy-port.sh
phase enet.dll
echo "== enet.dll =="
if [ -d ../shared/enet-1.3.17 ]; then
  extra "enet.dll: tools/enet-dll.sh ../shared/enet-1.3.17" tools/enet-dll.sh ../shared/enet-1.3.17
else
  echo "enet.dll: skipped: no ENet source at ../shared/enet-1.3.17 (tools/enet-dll.sh --help says where to get it)"
fi
phase release
echo "== release (tools/check-release.sh) =="
extra "release: tools/check-release.sh" tools/check-release.sh
phase "debian package"
echo "== debian package (tools/check-deb.sh) =="
extra "debian package: tools/check-deb.sh" tools/check-deb.sh
# --- Windows artifacts ------------------------------------------------------
# Nothing here runs Windows code: the import tables of every Windows artifact
# (system DLLs, enet.dll, Vantor.dll only), and a plug-in built for
# Microsoft's compiler linked against Vantor.dll with its virtual tables
# compared slot by slot.
phase "win32 checks"
echo "== win32 checks =="
for check in tools/check-imports.sh tools/check-foreign-plugin.sh; do
  extra "win32: $check" "$check"
done
# The plug-in kit's example, built from the kit's folder alone for
# Microsoft's target, with mingw and for Linux (the stand-in game plays it in
# the x86 suite: sdk_example_test).
extra "win32: tools/check-sdk.sh" tools/check-sdk.sh
# ----------------------------------------------------------------------------
# The operators' page (panel/) in headless Chromium, against the test's own
# stand-in of the panel API. Debian's python3 by path: the one first on PATH
# may lack Debian's selenium.
phase "panel page"
echo "== panel page (tools/panel-browser-test.py) =="
extra "panel: tools/panel-browser-test.py" /usr/bin/python3 tools/panel-browser-test.py --screenshot build/panel/panel.png

# Test cases, not programs: each program's XML report gives its cases and
# which of them failed; a program that failed without a report (it crashed,
# say) counts as one failed case. The failed cases are listed by name just
# before the total.
report=$(python3 - "${extra_failed[@]+"${extra_failed[@]}"}" <<'PY'
import glob, os, re, sys, xml.etree.ElementTree as ET
passed = failed = 0
names = []
for flavour in ("native", "x86", "sanitize"):
    d = os.path.join("build", flavour)
    seen = set()
    for path in sorted(glob.glob(os.path.join(d, "gtest-results", "*.xml"))):
        program = os.path.basename(path)[:-4]
        seen.add(program)
        try:
            root = ET.parse(path).getroot()
        except ET.ParseError:
            failed += 1; names.append(f"{flavour}.{program} (unreadable report)"); continue
        for case in root.iter("testcase"):
            if case.get("status") == "notrun" or case.get("result") == "skipped" or case.find("skipped") is not None:
                continue
            if case.find("failure") is not None or case.find("error") is not None:
                failed += 1; names.append(f"{flavour}.{program}: {case.get('classname')}.{case.get('name')}")
            else:
                passed += 1
    try:
        out = open(os.path.join(d, "ctest.out"), encoding="utf-8", errors="replace").read()
    except OSError:
        continue
    for program in re.findall(r"^\s*\d+ - [a-z0-9]+\.(\w+) \(", out, re.M):
        if program not in seen:
            failed += 1; names.append(f"{flavour}.{program} (ended without a report)")
extra = sys.argv[1:]
print(passed, failed + len(extra))
for name in names + extra:
    print(name)
PY
)
phase ""
printf -v phases '%s, ' "${phase_report[@]}"
echo "time: ${phases%, }; all $SECONDS s"
read -r passed failed <<<"$(head -1 <<<"$report")"
passed=$((passed + extra_passed))
if [ "$failed" -gt 0 ]; then
  echo "failed:"
  tail -n +2 <<<"$report" | sed 's/^/  /'
fi
echo "total: $passed passed, $failed failed"
exit $status
