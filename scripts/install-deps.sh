#!/usr/bin/env bash
# Installs the Debian packages the service, its tests and benchmarks need.
# Idempotent: only what is missing is installed. With --bench, also the
# anchors and references of bench/run.sh, which the tests do not need; with
# --fuzz, clang and libFuzzer for fuzz/run.sh.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache
  libcpp-httplib-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libtiff-dev libtiff-tools libdcmtk-dev dcmtk
  libssl-dev zlib1g-dev libbrotli-dev
  iproute2 util-linux curl python3
  libaravis-dev libusb-1.0-0-dev  # GenICam cameras (libusb: aravis-0.8.pc needs it)
  aravis-tools  # arv-fake-gv-camera-0.8, the GigE Vision camera the tests record from
)
case "${1:-}" in
  --bench) packages+=(libopencv-dev nginx wrk) ;;
  --fuzz) packages+=(clang-14 libclang-rt-14-dev) ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
