#!/usr/bin/env bash
# Installs dependencies, builds a Release build into build/ and runs the service
# in the foreground on the simulated cameras (QORV_SIM_CAMERAS picks them).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build --target camera-service
exec build/camera-service
