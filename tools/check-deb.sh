#!/usr/bin/env bash
# Checks the Debian package of the server (tools/package-deb.sh): lintian
# finds no error; installed with dpkg into a throw-away root it creates the
# system account orvaned, gives it /var/lib/orvaned, keeps the configuration
# readable by its group only, registers the conffile and enables the unit;
# the installed server accepts the installed configuration, then starts,
# reloads and stops as that account with it; "dpkg -r" keeps /var/lib/orvaned
# and the account, "dpkg --purge" removes them with the configuration.
# The install goes into a folder, not onto this machine, which other tests
# share: dpkg --root with --force-script-chrootless runs the maintainer
# scripts here with DPKG_ROOT set, and they make the account and the
# ownerships inside the folder. The server then runs in a mount namespace of
# its own where the folder's /var/lib and /usr/share stand at their places.
# Usage: tools/check-deb.sh   (as root; needs tools/build.sh native first)
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  -h|--help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
esac
status=0
fail() { echo "check-deb: $*" >&2; status=1; }
give_up() { echo "check-deb: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || give_up "needs root (dpkg --root keeps owners, the server runs as orvaned)"
work=$(mktemp -d /tmp/orvcheckdeb.XXXXXX)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
chmod 0755 "$work"  # the server's account reads the configuration inside
host_had_account=$(getent passwd orvaned >/dev/null && echo yes || echo no)

deb=$(tools/package-deb.sh "$work/out") || give_up "tools/package-deb.sh failed"

# --- lintian: no error; its warnings are shown ---------------------------------
if ! lintian --fail-on error "$deb" >"$work/lintian.out" 2>&1; then
  fail "lintian finds errors:"; grep '^E:' "$work/lintian.out" >&2 || cat "$work/lintian.out" >&2
fi
grep '^W:' "$work/lintian.out" | sed 's/^/check-deb: lintian: /' || true

# --- The throw-away root --------------------------------------------------------
# Its dpkg database knows this machine's packages (so the package's
# dependencies are checked against what is really here), with empty file
# lists; its accounts are this machine's, so that the ids it hands out are
# free here too.
root=$work/root
admin=$root/var/lib/dpkg
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers" "$root/etc"
cp /var/lib/dpkg/status "$admin/status"
touch "$admin/available"
dpkg-query -W -f='${binary:Package}\n' | sed "s|.*|$admin/info/&.list|" | xargs touch
cp -p /etc/passwd /etc/group /etc/login.defs "$root/etc/"
# Empty: the machine's password hashes stay where they are.
install -m 0640 /dev/null "$root/etc/shadow"
install -m 0640 /dev/null "$root/etc/gshadow"
in_root() { dpkg --root="$root" --force-script-chrootless "$@" >>"$work/dpkg.out" 2>&1; }

in_root -i "$deb" || { cat "$work/dpkg.out" >&2; give_up "dpkg -i failed"; }
account=$(awk -F: '$1 == "orvaned"' "$root/etc/passwd")
IFS=: read -r _ _ uid gid _ home shell <<<"$account"
if [ -z "$account" ]; then give_up "no account orvaned"; fi
if [ "$uid" -ge 1000 ] || [ "$home" != /var/lib/orvaned ] || [ "$shell" != /usr/sbin/nologin ]; then
  fail "the account is no system account at home in /var/lib/orvaned: $account"
fi
owner() { stat -c '%u:%g %a' "$1" 2>/dev/null || echo missing; }
expect() {  # WHAT GOT WANTED
  [ "$2" = "$3" ] || fail "$1: $2, expected $3"
}
expect "/var/lib/orvaned" "$(owner "$root/var/lib/orvaned")" "$uid:$gid 750"
expect "/etc/orvaned/orvaned.toml" "$(owner "$root/etc/orvaned/orvaned.toml")" "0:$gid 640"
expect "conffiles" "$(dpkg-query --admindir="$admin" -W -f='${Conffiles}' orvaned | awk 'NF {print $1}')" \
  /etc/orvaned/orvaned.toml
expect "the unit's symlink" "$(readlink "$root/etc/systemd/system/multi-user.target.wants/orvaned.service")" \
  /lib/systemd/system/orvaned.service
for f in usr/bin/orvaned usr/bin/orvquery usr/bin/orvctl usr/share/orvaned/gamemodes/race/main.lua \
         usr/share/doc/orvaned/copyright usr/share/doc/orvaned/changelog.Debian.gz \
         usr/share/man/man1/orvaned.1.gz usr/share/man/man1/orvctl.1.gz; do
  [ -s "$root/$f" ] || fail "/$f is missing"
done
unit=$root/lib/systemd/system/orvaned.service
for line in 'ExecStart=/usr/bin/orvaned --config /etc/orvaned/orvaned.toml' 'ExecReload=/bin/kill -HUP $MAINPID' \
            'Restart=on-failure' 'RestartPreventExitStatus=2' 'User=orvaned' 'StateDirectory=orvaned'; do
  grep -qxF "$line" "$unit" || fail "the unit lacks $line"
done
if grep -q '/usr/local' "$unit"; then fail "the unit names /usr/local"; fi

# The other programs start (their libraries are there); the server runs below.
for program in orvquery orvctl; do
  "$root/usr/bin/$program" --help >/dev/null 2>&1 || fail "/usr/bin/$program --help fails"
done

# --- The installed server with the installed configuration --------------------
# In the namespace the folder's /var/lib and /usr/share are at their places,
# so the configuration's paths are the package's; the server runs as the
# account (by number: the name exists only inside the folder). It replaces
# the shell that runs it: started with "&", the server keeps the job's
# process id.
as_orvaned() {
  exec unshare --mount --propagation private -- sh -c '
    root=$1; uid=$2; gid=$3; shift 3
    mount --bind "$root/var/lib" /var/lib && mount --bind "$root/usr/share" /usr/share &&
      exec setpriv --reuid="$uid" --regid="$gid" --clear-groups "$root/usr/bin/orvaned" \
        --config "$root/etc/orvaned/orvaned.toml" "$@"' sh "$root" "$uid" "$gid" "$@"
}
if ! (as_orvaned --check-config) >"$work/check.out" 2>&1; then
  fail "orvaned --check-config refuses the installed configuration: $(cat "$work/check.out")"
fi
ports=$(python3 -c 'import socket
u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); u.bind(("127.0.0.1", 0))
t = socket.socket(); t.bind(("127.0.0.1", 0))
print(u.getsockname()[1], t.getsockname()[1])')
read -r game_port status_port <<<"$ports"
as_orvaned --port "$game_port" --status-port "$status_port" </dev/null >"$work/server.out" 2>&1 &
server_pid=$!
# Waits up to 20 s for the server to say COUNT times that the freeroam mode
# (from /usr/share) is loaded, or to end.
wait_for_loads() {  # COUNT
  for _ in $(seq 200); do
    [ "$(grep -c '^\[freeroam\] freeroam loaded' "$work/server.out")" -ge "$1" ] && return 0
    kill -0 "$server_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
if wait_for_loads 1 && curl -sf "http://127.0.0.1:$status_port/status" | grep -q '"version":"'; then
  # SIGHUP, as "systemctl reload" sends it, loads the modes again.
  kill -HUP "$server_pid"
  wait_for_loads 2 || fail "SIGHUP did not load the game modes again: $(tail -5 "$work/server.out")"
  kill -TERM "$server_pid"
  rc=0; wait "$server_pid" || rc=$?
  server_pid=""
  expect "the server's status after SIGTERM" "$rc" 0
  grep -q '^Server stopped' "$work/server.out" || fail "no 'Server stopped': $(tail -5 "$work/server.out")"
  expect "the moderation log" "$(owner "$root/var/lib/orvaned/moderation.log" | cut -d' ' -f1)" "$uid:$gid"
else
  fail "the installed server did not come up: $(tail -10 "$work/server.out")"
fi

# --- Removal keeps the state, purging drops it -----------------------------------
in_root -r orvaned || fail "dpkg -r failed: $(tail -5 "$work/dpkg.out")"
[ ! -e "$root/usr/bin/orvaned" ] || fail "dpkg -r left /usr/bin/orvaned"
[ -d "$root/var/lib/orvaned" ] || fail "dpkg -r removed /var/lib/orvaned"
[ -f "$root/etc/orvaned/orvaned.toml" ] || fail "dpkg -r removed the configuration"
grep -q '^orvaned:' "$root/etc/passwd" || fail "dpkg -r removed the account"
in_root --purge orvaned || fail "dpkg --purge failed: $(tail -5 "$work/dpkg.out")"
for f in var/lib/orvaned etc/orvaned/orvaned.toml etc/systemd/system/multi-user.target.wants/orvaned.service; do
  [ ! -e "$root/$f" ] || fail "dpkg --purge left /$f"
done
if grep -q '^orvaned:' "$root/etc/passwd" "$root/etc/group"; then fail "dpkg --purge left the account"; fi
if [ -s "$admin/statoverride" ]; then fail "dpkg --purge left $(cat "$admin/statoverride")"; fi

if [ "$host_had_account" = no ] && getent passwd orvaned >/dev/null; then fail "this machine got an account orvaned"; fi
if [ "$status" = 0 ]; then echo "check-deb: $(basename "$deb") installs, runs, is removed and purged"; fi
exit $status
