#!/usr/bin/env bash
# Builds the Debian package of the server, orvaned_VERSION_ARCH.deb, from the
# native build with dpkg-deb alone: orvaned, orvquery and orvctl in /usr/bin
# (with manual pages), /etc/orvaned/orvaned.toml (a conffile), the systemd
# unit, the game modes in /usr/share/orvaned/gamemodes, and the maintainer
# scripts of deploy/debian/ (a system account orvaned owning /var/lib/orvaned,
# which they make).
# VERSION is the server's own (kServerVersion) with the package's revision.
# The Maintainer field is DEBFULLNAME <DEBEMAIL> when both are set.
# Usage: tools/package-deb.sh [OUTPUT-FOLDER]   (default build/deb; needs
# tools/build.sh native first; prints the package's path)
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  -h|--help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
esac
out=$(realpath -m "${1:-build/deb}")
build=build/native
revision=1  # raised when only the packaging changes

fail() { echo "package-deb: $*" >&2; exit 1; }
programs=(server/orvaned query/orvquery server/orvctl)
for program in "${programs[@]}"; do
  [ -x "$build/$program" ] || fail "$build/$program is missing: run tools/build.sh native first"
done
upstream=$(sed -nE 's/^constexpr char kServerVersion\[\] = "([^"]+)";.*/\1/p' server/server_watch.h)
[ -n "$upstream" ] || fail "no kServerVersion in server/server_watch.h"
version="$upstream-$revision"
arch=$(dpkg --print-architecture)
maintainer="ORVANE developers <maintainers@orvane.example>"
if [ -n "${DEBFULLNAME:-}" ] && [ -n "${DEBEMAIL:-}" ]; then maintainer="$DEBFULLNAME <$DEBEMAIL>"; fi
# The last commit's time, so that the same tree gives the same package.
stamp=$(git log -1 --format=%ct 2>/dev/null || date +%s)

work=$(mktemp -d /tmp/orvdeb.XXXXXX)
trap 'rm -rf "$work"' EXIT
root=$work/root
mkdir -p "$root/DEBIAN" "$out"

# --- The files -------------------------------------------------------------
installed=()
for program in "${programs[@]}"; do
  installed+=("$root/usr/bin/$(basename "$program")")
  install -D -m 0755 "$build/$program" "${installed[-1]}"
  strip --strip-unneeded --remove-section=.comment --remove-section=.note "${installed[-1]}"
done

# A manual page for each program: its --help, which is where its options are
# kept, below the first line of its description.
man=$root/usr/share/man/man1
mkdir -p "$man"
for program in "${installed[@]}"; do
  name=$(basename "$program")
  help=$("$program" --help)
  {
    echo ".TH ${name^^} 1 \"$(date -u -d "@$stamp" +%Y-%m-%d)\" \"orvaned $upstream\" \"ORVANE\""
    echo ".SH NAME"
    echo "$name \\- $(sed -n 2p <<<"$help" | sed 's/\.$//')"
    echo ".SH SYNOPSIS"
    sed -n '1s/^usage: //p' <<<"$help"
    echo ".SH DESCRIPTION"
    echo ".nf"
    # roff's escape and its control characters at a line's start, made plain.
    tail -n +3 <<<"$help" | sed -e 's/\\/\\e/g' -e "s/^\([.']\)/\\\\\&\1/"
    echo ".fi"
  } | gzip -9n >"$man/$name.1.gz"
done

# Rewrites FILE in place with sed's EXPRESSION, failing when it changed
# nothing: a reworded sample must not slip through unnoticed.
rewrite() {  # FILE EXPRESSION
  local before
  before=$(cksum <"$1")
  sed -i -e "$2" "$1"
  [ "$(cksum <"$1")" != "$before" ] || fail "deploy/$(basename "$1"): nothing matched $2"
}

# The sample configuration with the package's places.
conf=$root/etc/orvaned/orvaned.toml
install -D -m 0644 deploy/orvaned.toml "$conf"
# Sets KEY in the sample (its line, commented out or not) and checks that it
# is there once.
set_key() {  # KEY VALUE
  sed -i -E "s|^#?$1 = .*|$1 = \"$2\"|" "$conf"
  [ "$(grep -cxF "$1 = \"$2\"" "$conf")" = 1 ] || fail "deploy/orvaned.toml: no single line for $1"
}
set_key ban-file /var/lib/orvaned/orvaned.bans
set_key log /var/lib/orvaned/moderation.log
set_key scripts /usr/share/orvaned/gamemodes
set_key data /var/lib/orvaned/data
echo "/etc/orvaned/orvaned.toml" >"$root/DEBIAN/conffiles"

# The sample unit, run by the package's account instead of a dynamic one;
# its state folder holds the bans, the log and the modes' data.
unit=$root/lib/systemd/system/orvaned.service
install -D -m 0644 deploy/orvaned.service "$unit"
rewrite "$unit" '1,/enable --now orvaned$/c\
# orvaned as a service, as its Debian package installs it.'
rewrite "$unit" 's|/usr/local/bin/orvaned|/usr/bin/orvaned|g'
rewrite "$unit" '/^# No account of its own needed/,/^DynamicUser=yes$/c\
# The package'"'"'s own account; its home, the state folder, holds the ban file,\
# the moderation log and the game modes'"'"' data (/var/lib/orvaned).\
User=orvaned\
Group=orvaned'
rewrite "$unit" '/^LogsDirectory=/d'
for line in 'ExecReload=/bin/kill -HUP $MAINPID' 'Restart=on-failure' 'RestartPreventExitStatus=2' 'User=orvaned'; do
  grep -qxF "$line" "$unit" || fail "the unit lacks $line"
done

mkdir -p "$root/usr/share/orvaned"
cp -R gamemodes "$root/usr/share/orvaned/gamemodes"
find "$root/usr/share/orvaned" -type d -exec chmod 0755 {} + -o -type f -exec chmod 0644 {} +

doc=$root/usr/share/doc/orvaned
install -D -m 0644 deploy/debian/copyright "$doc/copyright"
{
  echo "orvaned ($version) unstable; urgency=medium"
  echo
  echo "  * The server $upstream: orvaned, orvquery, the game modes and a systemd unit."
  echo
  echo " -- $maintainer  $(LC_ALL=C date -u -R -d "@$stamp")"
} | gzip -9n >"$doc/changelog.Debian.gz"
chmod 0644 "$doc/changelog.Debian.gz"

for script in postinst prerm postrm; do
  install -m 0755 "deploy/debian/$script" "$root/DEBIAN/$script"
done

# --- The control file --------------------------------------------------------
# dpkg-shlibdeps wants a source package's debian/control beside it.
mkdir -p "$work/src/debian"
printf 'Source: orvaned\n\nPackage: orvaned\nArchitecture: any\n' >"$work/src/debian/control"
shlibs=$(cd "$work/src" && dpkg-shlibdeps -O "${installed[@]}" | sed -n 's/^shlibs:Depends=//p')
[ -n "$shlibs" ] || fail "dpkg-shlibdeps found no libraries"
size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
cat >"$root/DEBIAN/control" <<EOF
Package: orvaned
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $size
Depends: $shlibs, passwd
Section: net
Priority: optional
Description: ORVANE multiplayer game server
 The server of ORVANE, a multiplayer modification for GTA IV: players
 connect to it over UDP (port 7777 by default); game modes written in Lua
 add commands, races and server-controlled characters. orvquery asks a
 server for its name and players without joining it; orvctl runs the
 operator console's commands (players, kick, ban, say, reload...) on the
 running service.
 .
 The package runs the server as a systemd service under its own system
 account; its configuration is /etc/orvaned/orvaned.toml.
EOF

# Owned by root whoever builds it, with times from the last commit.
find "$root" -exec touch -h -d "@$stamp" {} +
deb="$out/orvaned_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
