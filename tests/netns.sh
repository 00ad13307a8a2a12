#!/usr/bin/env bash
# Runs a test program in a private network namespace with only loopback up, so
# tests that bind the service's fixed ports (8080+, 50000) never clash with each
# other or with anything else on the machine.
set -euo pipefail
if [ "$(id -u)" -eq 0 ]; then
  exec unshare -n -- bash -c 'ip link set lo up && exec "$@"' bash "$@"
else
  exec unshare -rn -- bash -c 'ip link set lo up && exec "$@"' bash "$@"
fi
