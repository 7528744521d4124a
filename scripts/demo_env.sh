# Shared by scripts/demo and scripts/screenshots: builds the loopback variant, starts the fleet
# simulator and writes a throw-away profile. Sourced, not run. Cleans up on exit.

demo_start() {
  if [ -z "${RAVIKHUB_BUILD_DIR:-}" ]; then
    "$root/scripts/setup"
    demo_build=$("$root/scripts/build" sim | tail -n 1)
  else
    demo_build=$RAVIKHUB_BUILD_DIR # a build whose endpoints are the loopback stand-ins
  fi
  demo_profile=$(mktemp -d /tmp/ravikhub-demo.XXXXXX)
  demo_sim_pid=""
  trap demo_stop EXIT INT TERM

  mkdir -p "$demo_profile/config/Ravik" "$demo_profile/cache"
  {
    echo "[General]"
    echo "scan_interval_first=127.0.0.1"
    echo "scan_interval_last=127.0.0.254"
    # A version the simulated update service offers, so a first bulk update has something to install.
    echo "software_version=${DEMO_FIRMWARE_VERSION:-2025.01.2}"
    [ -n "${DEMO_LANGUAGE:-}" ] && echo "language=$DEMO_LANGUAGE"
  } > "$demo_profile/config/Ravik/RavikHUB.conf"

  "$demo_build/tools/fleet-sim/fleet-sim" --miners "${DEMO_MINERS:-254}" --first 127.0.0.1 --last 127.0.0.254 --port 80 \
    --update-port 18080 --bind-update 127.0.0.1 --monitor-port 18081 --app-version "${DEMO_APP_VERSION:-0.1.1}" ${DEMO_SIM_ARGS:-} > "$demo_profile/sim.log" 2>&1 &
  demo_sim_pid=$!
  for _ in $(seq 1 100); do
    grep -q '^ready' "$demo_profile/sim.log" && break
    kill -0 "$demo_sim_pid" 2>/dev/null || { cat "$demo_profile/sim.log" >&2; exit 1; }
    sleep 0.1
  done
  grep -q '^ready' "$demo_profile/sim.log" || { echo "demo: the simulator did not start" >&2; exit 1; }
  echo "demo: $(head -n 1 "$demo_profile/sim.log"); profile $demo_profile" >&2
}

demo_stop() {
  if [ -n "${demo_sim_pid:-}" ]; then
    kill "$demo_sim_pid" 2>/dev/null || true
    wait "$demo_sim_pid" 2>/dev/null || true
  fi
  [ -n "${demo_profile:-}" ] && rm -rf "$demo_profile"
}
