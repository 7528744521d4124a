#!/usr/bin/env bash
# Installs the Debian package on this machine, runs what it installed, checks the files it laid
# out and removes it again. Needs root. The package must come from
#   RAVIKHUB_ENDPOINTS=loopback scripts/package
# (service endpoints on loopback): the application is started, and it checks for updates at
# start. It runs in a network namespace of its own that holds only a loopback interface.
#
#   tests/package/test_install.sh build/package-loopback/ravikhub_*.deb
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 PACKAGE.deb" >&2; exit 2; }
deb=$(realpath "$1")
[ "$(id -u)" -eq 0 ] || { echo "test_install: needs root (apt-get install)" >&2; exit 2; }
export DEBIAN_FRONTEND=noninteractive

fail() { echo "test_install: FAIL: $*" >&2; exit 1; }
pass() { echo "test_install: ok: $*"; }

work=$(mktemp -d /tmp/ravikhub-install-test.XXXXXX)
app_pid=""
instances_pid=""
# What the agent instances' part lays out as systemd would, removed again at the end.
instance_paths=(/var/lib/ravikhub /var/lib/ravikhub-site-a /var/lib/ravikhub-site-b /var/lib/private/ravikhub-site-a
                /var/lib/private/ravikhub-site-b /var/cache/ravikhub-site-a /var/cache/ravikhub-site-b
                /var/cache/private/ravikhub-site-a /var/cache/private/ravikhub-site-b
                /etc/credstore/ravikhub-site-a.api_key /etc/credstore/ravikhub-site-a.miner_password)
made_paths=()
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  for agent in "$work"/*.pid; do [ -f "$agent" ] && kill "$(cat "$agent")" 2>/dev/null || true; done
  [ -n "$instances_pid" ] && kill "$instances_pid" 2>/dev/null || true
  for path in "${made_paths[@]}"; do rm -rf "$path"; done
  if dpkg-query -W -f='${Status}' ravikhub 2>/dev/null | grep -q "install ok installed"; then
    apt-get purge -y -q ravikhub </dev/null >/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# A package with the maker's hosts baked in must not be started here: the endpoints are
# UTF-16 literals in the binaries, so both encodings are searched.
dpkg-deb -x "$deb" "$work/tree"
for binary in ravikhub ravikhub-cli; do
  texts=$( (strings -a "$work/tree/usr/bin/$binary"; strings -a -el "$work/tree/usr/bin/$binary") )
  if grep -q "ravikos\.com" <<<"$texts" || ! grep -q "^http://127\.0\.0\.1:18080$" <<<"$texts"; then
    fail "$deb does not have its service endpoints on loopback; build it with RAVIKHUB_ENDPOINTS=loopback scripts/package"
  fi
done

dpkg-query -W ravikhub >/dev/null 2>&1 && fail "ravikhub is installed already; remove it first"
apt-get install -y -q --no-install-recommends "$deb" </dev/null >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get install"; }
pass "installed $(dpkg-query -W -f='${Package} ${Version}' ravikhub)"

# Exactly these files, where the desktop, man, bash-completion and systemd look for them.
unit_dir=$(pkg-config --variable=systemdsystemunitdir systemd 2>/dev/null || echo /lib/systemd/system)
expected=(
  /usr/bin/ravikhub
  /usr/bin/ravikhub-cli
  /usr/share/applications/com.ravikos.RavikHUB.desktop
  /usr/share/metainfo/com.ravikos.RavikHUB.metainfo.xml
  /usr/share/icons/hicolor/scalable/apps/com.ravikos.RavikHUB.svg
  /usr/share/man/man1/ravikhub.1.gz
  /usr/share/man/man1/ravikhub-cli.1.gz
  /usr/share/bash-completion/completions/ravikhub-cli
  "$unit_dir/ravikhub-agent.service"
  "$unit_dir/ravikhub-agent@.service"
  /usr/share/doc/ravikhub/copyright
  /usr/share/doc/ravikhub/changelog.Debian.gz
  /usr/share/lintian/overrides/ravikhub
)
for size in 16 22 24 32 48 64 128 256 512; do
  expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/com.ravikos.RavikHUB.png")
done
listed=$(dpkg -L ravikhub | while read -r path; do [ -d "$path" ] || echo "$path"; done | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sort)
[ "$listed" = "$wanted" ] || fail "the package's files differ from the expected ones:
$(diff <(echo "$wanted") <(echo "$listed") || true)"
for size in 16 48 512; do
  file "/usr/share/icons/hicolor/${size}x${size}/apps/com.ravikos.RavikHUB.png" | grep -q "PNG image data, $size x $size" \
    || fail "the ${size}x${size} icon is not a $size-pixel PNG"
done
pass "files laid out"

# What the formats' own tools say about the installed files.
desktop-file-validate /usr/share/applications/com.ravikos.RavikHUB.desktop || fail "desktop entry"
appstreamcli validate --no-net /usr/share/metainfo/com.ravikos.RavikHUB.metainfo.xml >/dev/null || fail "metainfo"
zcat /usr/share/man/man1/ravikhub-cli.1.gz | grep -q '^\.SH EXIT STATUS' || fail "manual page of ravikhub-cli"
bash -c 'source /usr/share/bash-completion/completions/ravikhub-cli && complete -p ravikhub-cli' >/dev/null \
  || fail "bash completion does not register"
if command -v systemd-analyze >/dev/null; then
  # The plain unit and an instance of the template, which is checked as an instance.
  for unit in ravikhub-agent.service ravikhub-agent@site-a.service; do
    systemd-analyze verify "$unit_dir/$unit" || fail "systemd-analyze verify $unit"
    # The unit's sandbox: its exposure stays at 1.6 or below (the scale is read in tenths).
    systemd-analyze security --offline=yes --threshold=16 "$unit_dir/$unit" >"$work/security.txt" 2>&1 \
      || fail "the exposure of $unit is above 1.6: $(tail -n 1 "$work/security.txt")"
  done
fi
grep -q '^Type=notify$' "$unit_dir/ravikhub-agent.service" || fail "unit type"
grep -q '^Type=notify$' "$unit_dir/ravikhub-agent@.service" || fail "template unit type"
pass "desktop entry, metainfo, manual page, completion and unit valid"

# The command-line front.
version=$(dpkg-query -W -f='${Version}' ravikhub)
[ "$(ravikhub-cli --version)" = "ravikhub-cli ${version%-*}" ] || fail "ravikhub-cli --version said $(ravikhub-cli --version)"
ravikhub-cli scan --help | grep -q '^usage: ravikhub-cli scan RANGE' || fail "ravikhub-cli scan --help"
code=0; ravikhub-cli scan 10.0.0.0/40 2>/dev/null || code=$?
[ "$code" -eq 2 ] || fail "a bad range exits with $code, not 2"
pass "ravikhub-cli runs"

# The application, offscreen, with a throw-away profile, in a network namespace with only a
# loopback interface: whatever it tries to reach, nothing leaves this machine.
mkdir -p "$work/config" "$work/cache"
unshare --net true 2>/dev/null || fail "cannot make a network namespace (unshare --net); the application is not started outside one"
unshare --net sh -c 'ip link set lo up 2>/dev/null || true; exec "$@"' sh \
  env -i PATH=/usr/bin:/bin HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" \
      XDG_RUNTIME_DIR="$work" QT_QPA_PLATFORM=offscreen RAVIKHUB_TRACE_STARTUP=1 /usr/bin/ravikhub \
  >"$work/app.out" 2>"$work/app.err" &
app_pid=$!
for _ in $(seq 1 300); do
  grep -q '^startup: main window shown after [0-9]* ms$' "$work/app.err" && break
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q '^startup: main window shown after [0-9]* ms$' "$work/app.err" || { cat "$work/app.err" >&2; fail "the window was not shown within 30 s"; }
sleep 1.5 # a second or two of running
kill -0 "$app_pid" 2>/dev/null || { cat "$work/app.err" >&2; fail "the application ended by itself"; }
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=""
pass "$(grep '^startup:' "$work/app.err")"

# Two instances of the agent template, site-a and site-b, as systemd runs them (this test needs
# no systemd manager): each with the settings its instance of the installed template names
# (StateDirectory=, CacheDirectory=, Environment=, LoadCredential=, %i resolved), as a dynamic
# user of its own, its state and cache directories in /var/lib/private and /var/cache/private
# and shown to it alone in a mount namespace, its credentials copied into a directory of its
# own; both in one network namespace with only a loopback interface.
template="$unit_dir/ravikhub-agent@.service"
instance_setting() { # NAME KEY: the values of KEY= in the instance NAME, one a line
  sed -n "s/^$2=//p" "$template" | sed -e "s/%i/$1/g" -e "s|%S|/var/lib|g" -e "s|%C|/var/cache|g"
}
for path in "${instance_paths[@]}"; do
  [ ! -e "$path" ] && [ ! -L "$path" ] || fail "$path exists already; the instances' part does not run over it"
done
made_paths=("${instance_paths[@]}")
[ -d /etc/credstore ] || { mkdir -m 0700 /etc/credstore; made_paths+=(/etc/credstore); }
declare -A uid=([site-a]=61201 [site-b]=61202)
for name in site-a site-b; do
  getent passwd "${uid[$name]}" >/dev/null && fail "uid ${uid[$name]} is taken on this host"
  [ "$(instance_setting $name StateDirectory)" = "ravikhub-$name" ] || fail "the state directory of $name: $(instance_setting $name StateDirectory)"
done

# The first start of a unit with DynamicUser=yes: its directories go to private/, linked from
# their place, and become the dynamic user's (systemd moves one that exists already).
first_start() { # NAME
  local name=$1 key dir root
  for key in StateDirectory CacheDirectory; do
    dir=$(instance_setting "$name" $key)
    root=/var/lib; [ $key = CacheDirectory ] && root=/var/cache
    mkdir -p -m 0700 "$root/private"
    if [ -d "$root/$dir" ] && [ ! -L "$root/$dir" ]; then mv "$root/$dir" "$root/private/$dir"; else mkdir -m 0700 "$root/private/$dir"; fi
    ln -s "private/$dir" "$root/$dir"
    chown -R "${uid[$name]}:${uid[$name]}" "$root/private/$dir"
  done
}
owner_of_list() { stat -L -c %u "/var/lib/ravikhub-$1/Ravik/RavikHUB.conf"; }

# Before site-a ever ran, its list is root's; after the first start, its dynamic user's, and
# `devices --instance` keeps it so.
ravikhub-cli devices add 127.0.0.11 --instance site-a >"$work/devices.out" || fail "devices --instance site-a before its first start"
[ "$(owner_of_list site-a)" = 0 ] || fail "before the first start the list of site-a is not root's"
for root in /var/lib /var/cache; do [ -d "$root/private" ] || made_paths+=("$root/private"); done
first_start site-a
first_start site-b
ravikhub-cli devices add 127.0.0.12 --instance site-a --service >>"$work/devices.out" || fail "devices --instance site-a"
ravikhub-cli devices add 127.0.0.21 --instance site-b >>"$work/devices.out" || fail "devices --instance site-b"
grep -qx 'A running agent takes the change on SIGHUP (systemctl reload ravikhub-agent@site-b).' "$work/devices.out" \
  || fail "devices --instance names another unit: $(cat "$work/devices.out")"
[ "$(owner_of_list site-a)" = "${uid[site-a]}" ] && [ "$(owner_of_list site-b)" = "${uid[site-b]}" ] \
  || fail "the instances' lists are not their users': $(owner_of_list site-a), $(owner_of_list site-b)"
[ "$(ravikhub-cli devices list --instance site-a | tr '\n' ' ')" = "127.0.0.11 127.0.0.12 " ] || fail "the list of site-a"
[ "$(ravikhub-cli devices list --instance site-b | tr '\n' ' ')" = "127.0.0.21 " ] || fail "the list of site-b"
[ -z "$(ravikhub-cli devices list --service)" ] || fail "the instances changed the plain unit's list"
code=0; ravikhub-cli devices list --instance ../ravikhub-site-a 2>/dev/null || code=$?
[ "$code" -eq 2 ] || fail "an instance name with a path separator exits with $code, not 2"
code=0; setpriv --reuid=65534 --regid=65534 --clear-groups ravikhub-cli devices list --instance site-a 2>"$work/devices.err" || code=$?
[ "$code" -eq 1 ] && grep -q 'which only root may change' "$work/devices.err" || fail "devices --instance as another user than root: $code"
pass "devices --instance and --service edit each instance's own list, as its user"

# site-a has its credentials; site-b none.
printf 'key-of-site-a' | install -m 0600 /dev/stdin /etc/credstore/ravikhub-site-a.api_key
printf 'password-of-site-a' | install -m 0600 /dev/stdin /etc/credstore/ravikhub-site-a.miner_password
cat >"$work/instance.sh" <<'INSTANCE'
# NAME UID WORK: one instance, in the mount namespace it was started in.
set -eu
name=$1 uid=$2 work=$3
credentials=$work/credentials/ravikhub-agent@$name.service
mkdir -p "$credentials"
while read -r credential; do
  [ -n "$credential" ] || continue
  id=${credential%%:*} file=/etc/credstore/${credential#*:}
  [ ! -e "$file" ] || install -o "$uid" -m 0400 "$file" "$credentials/$id"
done <"$work/$name.credentials"
chown "$uid" "$credentials"; chmod 0500 "$credentials"
for pair in "/var/lib $(cat "$work/$name.state")" "/var/cache $(cat "$work/$name.cache")"; do
  root=${pair% *} dir=${pair#* }
  mkdir -p "$work/keep/$name"
  mount --bind "$root/private/$dir" "$work/keep/$name"
  mount -t tmpfs -o mode=0755 tmpfs "$root/private"
  mkdir "$root/private/$dir"
  mount --bind "$work/keep/$name" "$root/private/$dir"
  umount "$work/keep/$name"
done
echo $$ >"$work/$name.pid"
exec setpriv --reuid="$uid" --regid="$uid" --clear-groups env -i PATH=/usr/bin:/bin HOME=/nonexistent \
  CREDENTIALS_DIRECTORY="$credentials" $(cat "$work/$name.environment") /usr/bin/ravikhub-cli monitor
INSTANCE
for name in site-a site-b; do
  instance_setting $name LoadCredential >"$work/$name.credentials"
  instance_setting $name StateDirectory >"$work/$name.state"
  instance_setting $name CacheDirectory >"$work/$name.cache"
  instance_setting $name Environment | tr '\n' ' ' >"$work/$name.environment"
done
grep -q '^XDG_CONFIG_HOME=/var/lib/ravikhub-site-a XDG_CACHE_HOME=/var/cache/ravikhub-site-a ' "$work/site-a.environment" \
  || fail "the environment of site-a: $(cat "$work/site-a.environment")"
chmod 0755 "$work"
unshare --net sh -c 'ip link set lo up 2>/dev/null || true
  unshare --mount --propagation private sh "$1/instance.sh" site-a 61201 "$1" >"$1/site-a.out" 2>&1 &
  unshare --mount --propagation private sh "$1/instance.sh" site-b 61202 "$1" >"$1/site-b.out" 2>&1 &
  wait' sh "$work" &
instances_pid=$!
wait_for() { # FILE PATTERN: up to 30 s for a line of FILE to match
  for _ in $(seq 1 300); do grep -q -- "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}
for name in site-a site-b; do
  wait_for "$work/$name.out" '^Loaded monitoring server' || fail "the instance $name did not start: $(cat "$work/$name.out")"
done
wait_for "$work/site-a.out" 'Fetching status logs from http://127.0.0.12/' || fail "site-a does not monitor its own miners"
wait_for "$work/site-b.out" 'Fetching status logs from http://127.0.0.21/' || fail "site-b does not monitor its own miners"
! grep -q '127\.0\.0\.2[0-9]' "$work/site-a.out" || fail "site-a monitors a miner of site-b: $(cat "$work/site-a.out")"
! grep -q '127\.0\.0\.1[0-9]' "$work/site-b.out" || fail "site-b monitors a miner of site-a: $(cat "$work/site-b.out")"
! grep -q '^No API key\|^No miner password' "$work/site-a.out" || fail "site-a did not get its credentials: $(cat "$work/site-a.out")"
grep -q '^No API key' "$work/site-b.out" && grep -q '^No miner password' "$work/site-b.out" \
  || fail "site-b found credentials that are not its own: $(cat "$work/site-b.out")"
# A change to site-b's list reaches site-b on SIGHUP and leaves site-a alone.
ravikhub-cli devices add 127.0.0.22 --instance site-b >/dev/null || fail "devices --instance site-b while it runs"
kill -HUP "$(cat "$work/site-b.pid")"
wait_for "$work/site-b.out" 'Reloaded the monitored miners: 1 added, 0 removed, 2 monitored' \
  || fail "site-b did not reload its list: $(tail -n 5 "$work/site-b.out")"
! grep -q 'Reloaded the monitored miners' "$work/site-a.out" || fail "site-a reloaded"
[ "$(ravikhub-cli devices list --instance site-a | tr '\n' ' ')" = "127.0.0.11 127.0.0.12 " ] || fail "the list of site-a changed"
kill "$(cat "$work/site-a.pid")" "$(cat "$work/site-b.pid")"
wait "$instances_pid" || true
instances_pid=""
rm -f "$work"/*.pid
pass "two agent instances, each with its own list, state and cache directories and credentials"
# A link that a service taken over leaves in its directory leads the command nowhere its user
# may not write.
printf 'root only\n' | install -m 0600 /dev/stdin "$work/root-only"
rm /var/lib/ravikhub-site-a/Ravik/RavikHUB.conf
ln -s "$work/root-only" /var/lib/ravikhub-site-a/Ravik/RavikHUB.conf
code=0; ravikhub-cli devices add 127.0.0.13 --instance site-a >/dev/null 2>&1 || code=$?
[ "$code" -eq 1 ] && [ "$(cat "$work/root-only")" = "root only" ] || fail "devices wrote through a link in the service's directory ($code)"
pass "devices --instance writes as the instance's user"
for path in "${made_paths[@]}"; do rm -rf "$path"; done
made_paths=()

apt-get purge -y -q ravikhub </dev/null >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get purge"; }
for path in "${expected[@]}"; do
  [ ! -e "$path" ] || fail "$path is left after the purge"
done
pass "purged"
