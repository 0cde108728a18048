#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build and the tests need and this
# machine lacks. Idempotent: when everything is present it only runs a few dpkg queries.
# Needs Debian 12 (bookworm) or later (older releases lack some packages).
# Usage: tools/bootstrap.sh [server]   (server: only what building orvaned needs)
set -euo pipefail
case "${1:-}" in
  -h|--help) sed -n '2,5p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
esac

# clang's run-time libraries (sanitizers, libFuzzer) are packaged under clang's
# major version: libclang-rt-N-dev from Debian 12 on, inside
# libclang-common-N-dev before. Named once clang is there or apt's lists are.
clang_version() {
  clang --version 2>/dev/null | sed -nE 's/.*clang version ([0-9]+).*/\1/p' | head -1
}
clang_runtime() {
  local version
  version=$(clang_version)
  [ -n "$version" ] || version=$(apt-cache depends clang 2>/dev/null | sed -nE 's/.*Depends: clang-([0-9]+)$/\1/p' | head -1)
  [ -n "$version" ] || { echo "bootstrap: cannot tell which clang this Debian release offers" >&2; return 1; }
  if apt-cache show "libclang-rt-$version-dev" >/dev/null 2>&1; then
    echo "libclang-rt-$version-dev"
  else
    echo "libclang-common-$version-dev"
  fi
}

need_i386=(libenet-dev:i386 libgtest-dev:i386 libc6-dev:i386 libcpp-httplib-dev:i386
           libsqlite3-dev:i386 libargon2-dev:i386 liblua5.4-dev:i386)
arch=$(dpkg --print-architecture)
need_native=(cmake ninja-build g++ g++-multilib "libenet-dev:$arch" "libgtest-dev:$arch"
             qemu-user g++-mingw-w64-i686 g++-mingw-w64-i686-posix binutils-mingw-w64-i686
             clang lld llvm python3
             libcairo2-dev nlohmann-json3-dev fonts-dejavu-core pkgconf libcli11-dev "libcpp-httplib-dev:$arch" libtomlplusplus-dev
             libsqlite3-dev libargon2-dev "liblua5.4-dev:$arch"
             chromium chromium-driver python3-selenium dpkg-dev lintian curl)
# chromium, chromium-driver and python3-selenium: the operators' page tested in
# a real browser (tools/panel-browser-test.py); dpkg-dev and lintian: the
# server's Debian package built and checked (tools/check-deb.sh).

# "server" asks only for what building and running orvaned needs.
if [ "${1:-all}" = server ]; then
  need_native=(cmake ninja-build g++ "libenet-dev:$arch" "libgtest-dev:$arch" libcli11-dev
               "libcpp-httplib-dev:$arch" nlohmann-json3-dev libtomlplusplus-dev
               libsqlite3-dev libargon2-dev "liblua5.4-dev:$arch")
  need_i386=()
fi

missing=()
have() { dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null | grep -q '^install ok installed$'; }
for p in "${need_native[@]}" ${need_i386[@]+"${need_i386[@]}"}; do have "$p" || missing+=("$p"); done
# The run-time package is asked for by name only when its libFuzzer is missing.
want_runtime=0
if [ "${1:-all}" != server ]; then
  version=$(clang_version)
  if [ -z "$version" ] || ! compgen -G "/usr/lib/llvm-$version/lib/clang/*/lib/linux/libclang_rt.fuzzer-*.a" >/dev/null; then
    want_runtime=1
  fi
fi
[ ${#missing[@]} -eq 0 ] && [ "$want_runtime" = 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "bootstrap: installing ${missing[*]}" >&2
if [ ${#need_i386[@]} -gt 0 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
if [ "$want_runtime" = 1 ]; then missing+=("$(clang_runtime)"); fi
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
