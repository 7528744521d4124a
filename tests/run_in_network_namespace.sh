#!/bin/sh
# Runs a test in a network namespace of its own, with only a loopback interface, when the
# system allows one (root, or unprivileged user namespaces); otherwise on the host's loopback.
if unshare --net true 2>/dev/null; then
  exec unshare --net sh -c 'ip link set lo up 2>/dev/null || true; exec "$@"' sh "$@"
fi
exec "$@"
