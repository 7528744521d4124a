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
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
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
  systemd-analyze verify "$unit_dir/ravikhub-agent.service" || fail "systemd-analyze verify"
  # The unit's sandbox: its exposure stays at 1.6 or below (the scale is read in tenths).
  systemd-analyze security --offline=yes --threshold=16 "$unit_dir/ravikhub-agent.service" >"$work/security.txt" 2>&1 \
    || fail "the unit's exposure is above 1.6: $(tail -n 1 "$work/security.txt")"
fi
grep -q '^Type=notify$' "$unit_dir/ravikhub-agent.service" || fail "unit type"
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

apt-get purge -y -q ravikhub </dev/null >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get purge"; }
for path in "${expected[@]}"; do
  [ ! -e "$path" ] || fail "$path is left after the purge"
done
pass "purged"
