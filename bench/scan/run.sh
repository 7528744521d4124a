#!/usr/bin/env bash
# Scan benchmarks, all on loopback:
#   1. a /16 (127.0.0.0 - 127.0.255.255) holding 1,000 simulated miners: the product's scan
#      against nmap's connect scan over the same range, peak memory, and periodic refresh
#      passes over the 1,000 listed miners;
#   2. a /24 whose addresses drop every connection attempt, inside a network namespace this
#      script makes (needs root): the scan must end within about one probe limit.
# Usage: [BENCH_VARIANT=release-test] [SCAN_RUNS=N] bench/scan/run.sh [WINDOW]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
window=${1:-0}
"$root/scripts/setup"
command -v nmap >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -q nmap iptables iproute2 </dev/null >/dev/null
dir=$("$root/scripts/build" "${BENCH_VARIANT:-sim}" | tail -n 1)
work=$(mktemp -d)
trap 'kill $simpid 2>/dev/null || true; ip netns del rhscan 2>/dev/null || true; rm -rf "$work"' EXIT
ulimit -n "$(ulimit -Hn)"

echo "== /16 with 1,000 miners"
"$dir/tools/fleet-sim/fleet-sim" --miners 1000 --first 127.0.0.2 --last 127.0.255.254 --port 80 \
    --update-port 18080 >"$work/sim.log" 2>&1 &
simpid=$!
for _ in $(seq 100); do grep -q '^ready' "$work/sim.log" && break; sleep 0.1; done
grep '^ready' "$work/sim.log"

for _ in $(seq "${SCAN_RUNS:-1}"); do # the pair again, nmap then the product, for a noisy machine
    echo "load_average=$(cut -d' ' -f1 /proc/loadavg)"
    start=$(date +%s.%N)
    found=$(nmap -n -Pn -sT -p80 -T5 127.0.0.0/16 -oG - | grep -c '80/open' || true)
    end=$(date +%s.%N)
    echo "nmap_found=$found"
    echo "nmap_ms=$(echo "($end - $start) * 1000 / 1" | bc)"

    /usr/bin/time -f 'process_max_rss_kib=%M\nprocess_wall_s=%e\nprocess_cpu_s=%U+%S' \
        "$dir/bench/scan/bench_scan" 127.0.0.0 127.0.255.255 "$window" 3 2>&1
done
kill $simpid; wait $simpid 2>/dev/null || true

echo "== /24 that drops every connection attempt (network namespace)"
ip netns add rhscan
ip netns exec rhscan ip link set lo up
ip netns exec rhscan iptables -A INPUT -p tcp --syn -d 127.9.9.0/24 -j DROP
/usr/bin/time -f 'process_wall_s=%e' ip netns exec rhscan "$dir/bench/scan/bench_scan" 127.9.9.0 127.9.9.255 "$window" 0 2>&1 \
    | grep -E 'found|scan_ms|process_wall_s'
