#!/usr/bin/env bash
# Memory under miners whose info and summary answers are small as text and huge decoded:
# 60 MiB of empty lists (20 million values). Three such miners among twenty on loopback:
#   1. ravikhub-cli scan over the twenty: peak resident memory at most SCAN_CEILING_MB;
#   2. ravikhub-cli monitor over the twenty for AGENT_SECONDS (two info reads of each miner at
#      the product's periods): peak resident memory at most AGENT_CEILING_MB.
# Exits 1 when a ceiling is passed. Usage: [BENCH_VARIANT=release-test] bench/scan/amplified.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
scan_ceiling=${SCAN_CEILING_MB:-100}
agent_ceiling=${AGENT_CEILING_MB:-150}
agent_seconds=${AGENT_SECONDS:-70}
# The sim variant (release code, loopback endpoints); release-test has the same endpoints.
dir=$("$root/scripts/build" "${BENCH_VARIANT:-sim}" | tail -n 1)
work=$(mktemp -d)
trap 'kill $simpid $agentpid 2>/dev/null || true; rm -rf "$work"' EXIT
simpid=; agentpid=

# The sim build's monitoring endpoint is 127.0.0.1:18081: the stand-in listens there.
"$dir/tools/fleet-sim/fleet-sim" --miners 20 --first 127.6.0.1 --last 127.6.0.20 --port 80 --amplify 3 \
    --update-port 18080 --monitor-port 18081 >"$work/sim.log" 2>&1 &
simpid=$!
for _ in $(seq 300); do grep -q '^ready' "$work/sim.log" && break; sleep 0.1; done
grep '^ready' "$work/sim.log"
export XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work"
status=0

/usr/bin/time -f '%M' -o "$work/scan.rss" "$dir/src/cli/ravikhub-cli" scan 127.6.0.1-127.6.0.20 --format csv \
    >"$work/scan.csv" 2>"$work/scan.err" || true
scan_mb=$(( $(cat "$work/scan.rss") / 1024 ))
echo "scan: $(($(wc -l <"$work/scan.csv") - 1)) miners listed, peak resident memory ${scan_mb} MB (ceiling ${scan_ceiling} MB)"
[ "$scan_mb" -le "$scan_ceiling" ] || { echo "scan: over the ceiling"; status=1; }

addresses=$(seq -f '127.6.0.%g' 1 20)
# shellcheck disable=SC2086
"$dir/src/cli/ravikhub-cli" monitor $addresses >"$work/agent.out" 2>"$work/agent.err" &
agentpid=$!
peak=0
for _ in $(seq "$agent_seconds"); do
  sleep 1
  hwm=$(awk '/^VmHWM/ {print $2}' "/proc/$agentpid/status" 2>/dev/null || echo 0)
  [ "${hwm:-0}" -gt "$peak" ] && peak=$hwm
done
kill -TERM $agentpid; wait $agentpid 2>/dev/null || true
agent_mb=$((peak / 1024))
longest=$(awk '{ if (length($0) > n) n = length($0) } END { print n + 0 }' "$work/agent.out")
echo "agent: ${agent_seconds} s, $(grep -c '^Info response' "$work/agent.out" || true) info lines, longest line ${longest} characters," \
     "peak resident memory ${agent_mb} MB (ceiling ${agent_ceiling} MB)"
[ "$agent_mb" -le "$agent_ceiling" ] || { echo "agent: over the ceiling"; status=1; }
exit $status
