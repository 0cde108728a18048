#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build and the tests need and this
# machine lacks. Idempotent: when everything is present it only runs a few dpkg queries.
set -euo pipefail

need_i386=(libenet-dev:i386 libgtest-dev:i386 libc6-dev:i386)
arch=$(dpkg --print-architecture)
need_native=(cmake ninja-build g++ g++-multilib "libenet-dev:$arch" "libgtest-dev:$arch"
             qemu-user g++-mingw-w64-i686 g++-mingw-w64-i686-posix binutils-mingw-w64-i686
             clang libclang-rt-14-dev lld llvm python3
             libcairo2-dev nlohmann-json3-dev fonts-dejavu-core pkgconf libcli11-dev libtomlplusplus-dev)

# "server" asks only for what building and running orvaned needs.
if [ "${1:-all}" = server ]; then
  need_native=(cmake ninja-build g++ "libenet-dev:$arch" "libgtest-dev:$arch" libcli11-dev libtomlplusplus-dev)
  need_i386=()
fi

missing=()
have() { dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null | grep -q '^install ok installed$'; }
for p in "${need_native[@]}" ${need_i386[@]+"${need_i386[@]}"}; do have "$p" || missing+=("$p"); done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "bootstrap: installing ${missing[*]}" >&2
if [ ${#need_i386[@]} -gt 0 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
