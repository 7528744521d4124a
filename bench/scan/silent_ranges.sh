#!/usr/bin/env bash
# Silent ranges, all inside a network namespace this script makes (needs root):
#   0. 1,024 addresses (127.9.0.0/22) that drop every SYN: two windows of the 5 s limit, so
#      the scan ends within 10.5 s (floor 10 s);
#   1. 4,096 addresses (127.9.0.0/20) that drop every SYN, with one miner among them answering
#      its page after 4.5 s: the scan must end within 8 windows of the 5 s limit plus 2 s (42 s)
#      and list that miner;
#   2. 8,192 miners scanned by a process with 4,096 descriptors: all listed, no error record.
# Usage: bench/scan/silent_ranges.sh [BUILD_DIR]   (default: builds the sim variant)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
if [ "${1:-}" ]; then dir=$1; else dir=$("$root/scripts/build" sim | tail -n 1); fi
command -v nft >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -q nftables iproute2 </dev/null >/dev/null
if [ "${RH_IN_NAMESPACE:-}" != 1 ]; then
    # Nothing here leaves the namespace: its only interface is its own loopback.
    exec env RH_IN_NAMESPACE=1 unshare -n "$0" "$dir"
fi
ip link set lo up
work=$(mktemp -d)
simpid=
trap '[ -n "$simpid" ] && kill $simpid 2>/dev/null; rm -rf "$work"' EXIT
ulimit -n "$(ulimit -Hn)"

start_sim() { # args for fleet-sim; waits for its ready line
    "$dir/tools/fleet-sim/fleet-sim" "$@" >"$work/sim.log" 2>&1 &
    simpid=$!
    for _ in $(seq 600); do grep -q '^ready' "$work/sim.log" && break; sleep 0.1; done
    grep '^ready' "$work/sim.log"
}
stop_sim() { kill $simpid; wait $simpid 2>/dev/null || true; simpid=; }

echo "== 1,024 silent addresses"
nft add table ip rhbench
nft add chain ip rhbench input '{ type filter hook input priority 0; }'
nft add rule ip rhbench input ip daddr 127.9.0.0/22 'tcp flags & (syn | ack) == syn' drop
/usr/bin/time -f 'process_wall_s=%e' "$dir/bench/scan/bench_scan" 127.9.0.0 127.9.3.255 0 0 2>&1 \
    | grep -E 'addresses|window|found|scan_ms|error_records|process_wall_s'
nft delete table ip rhbench

echo "== 4,096 silent addresses, one miner answering in 4.5 s"
miner=127.9.11.77
nft add table ip rhbench
nft add chain ip rhbench input '{ type filter hook input priority 0; }'
nft add rule ip rhbench input ip daddr 127.9.0.0/20 ip daddr != $miner 'tcp flags & (syn | ack) == syn' drop
start_sim --miners 1 --first $miner --last $miner --port 80 --update-port 18080 --page-delay 4500
/usr/bin/time -f 'process_wall_s=%e' "$dir/bench/scan/bench_scan" 127.9.0.0 127.9.15.255 0 0 2>&1 \
    | grep -E 'addresses|window|found|refreshed|scan_ms|error_records|process_wall_s'
stop_sim
nft delete table ip rhbench

echo "== 8,192 miners, 4,096 descriptors for the scanning process"
start_sim --miners 8192 --first 127.10.0.1 --last 127.10.32.0 --port 80 --update-port 18080
prlimit --nofile=4096:4096 "$dir/bench/scan/bench_scan" 127.10.0.0 127.10.32.255 0 0 2>&1 \
    | grep -E 'open_files_limit|addresses|found|refreshed|scan_ms|scan_and|error_records'
stop_sim
