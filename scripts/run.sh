#!/usr/bin/env bash
# Installs what building and running the service needs (Debian packages only:
# no test tooling, and nothing at all once they are present, so that it works
# offline), builds a Release build into build/ and runs the service in the
# foreground on the simulated cameras (QORV_SIM_CAMERAS picks them). Arguments
# are passed to the service.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --run
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build --target camera-service
echo "Each camera's page: http://localhost:8080/ for the first, 8081 for the second, ..."
exec build/camera-service "$@"
