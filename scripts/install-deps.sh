#!/usr/bin/env bash
# Installs the Debian packages the service, its tests and benchmarks need.
# Idempotent: only what is missing is installed, and nothing is fetched when
# everything is present. With --run, only what building and running the
# service needs (scripts/run.sh: no test tooling, no npm); with --bench, also
# the anchors and references of bench/run.sh, which the tests do not need;
# with --fuzz, clang and libFuzzer for fuzz/run.sh.
set -euo pipefail

# Building and running the service.
packages=(
  build-essential cmake ninja-build pkg-config ccache
  libcpp-httplib-dev nlohmann-json3-dev
  libtiff-dev libdcmtk-dev
  # HDF5 records: the library, the compressors of its chunks, and the filter
  # plugins (LZ4 32004, Blosc 32001) the service checks for before a record
  libhdf5-dev liblz4-dev libblosc-dev
  hdf5-filter-plugin hdf5-filter-plugin-blosc-serial
  libzstd-dev  # zstd content coding of image replies
  libssl-dev zlib1g-dev libbrotli-dev
  # The frame streams: WebSocket (Boost.Beast), zstd and JPEG (LZ4 and Blosc above)
  libboost-dev libzstd-dev libturbojpeg0-dev
  libaravis-dev libusb-1.0-0-dev  # GenICam cameras (libusb: aravis-0.8.pc needs it)
  prometheus-cpp-dev  # /metrics: the registry and the text format
)
# The tests, the tree's checks and the packaging.
test_packages=(
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libtiff-tools dcmtk
  iproute2 util-linux curl python3
  clang-format clang-tidy  # scripts/lint.sh: the tree's format and static analysis
  # The Python client and its tests (tests/python); the README installs the
  # client into a venv offline, built by Debian's setuptools and wheel.
  python3-numpy
  python3-pytest
  python3-tifffile
  python3-yaml
  python3-venv python3-pip python3-setuptools python3-wheel
  python3-h5py python3-hdf5plugin  # the documented HDF5 readers, which the tests run
  hdf5-tools  # h5clear, h5dump: a killed HDF5 record's file, as documented
  # The client's frame streams: WebSocket and the codecs; OpenCV opens the MJPEG
  # preview in the tests and decodes preview frames
  python3-websockets python3-lz4 python3-zstandard python3-blosc python3-opencv
  # The OpenAPI tools of tools/openapi (npm packages; node ships npm)
  nodejs
  dicom3tools       # dciodvfy, dcentvfy: the tests validate the DICOM files
  python3-pydicom   # the documented DICOM reader, which the tests run
  chromium          # the page's browser test (tests/browser) and its benchmark
  nginx openssl     # the TLS proxy test (tests/python/test_security.py)
  aravis-tools  # arv-fake-gv-camera-0.8, the GigE Vision camera the tests record from
  systemd       # systemd-analyze: the unit's checks (tests/python/test_package.py)
  prometheus    # promtool: the /metrics text (tests/python/test_metrics.py)
)
mode="${1:-}"
[ "$mode" = --run ] || packages+=("${test_packages[@]}")
case "$mode" in
  --bench) packages+=(libopencv-dev nginx wrk) ;;
  --fuzz) packages+=(clang-14 libclang-rt-14-dev) ;;
esac

# npm comes inside some builds of the nodejs package, and is a package of its
# own in Debian's.
[ "$mode" = --run ] || command -v npm >/dev/null || packages+=(npm)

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

# The rest is test tooling from the npm registry.
[ "$mode" = --run ] && exit 0

# OpenAPI linter and validating proxy (tools/openapi), pinned by its lock file;
# installed again only when the lock file changed since the last install.
# Without install scripts: the only one in the tree reports the install to a
# server of its own, and the tools need none.
openapi_tools="$(cd "$(dirname "$0")/../tools/openapi" && pwd)"
if ! cmp -s "$openapi_tools/package-lock.json" "$openapi_tools/node_modules/.package-lock.json.installed"; then
  (cd "$openapi_tools" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
  cp "$openapi_tools/package-lock.json" "$openapi_tools/node_modules/.package-lock.json.installed"
fi

# The browser test's node modules, exactly as its lock file pins them, again
# only when the lock has changed since they were installed.
browser_tests="$(cd "$(dirname "$0")/../tests/browser" && pwd)"
if ! cmp -s "$browser_tests/package-lock.json" "$browser_tests/node_modules/.installed-lock.json"; then
  echo "Installing the browser test's node modules"
  (cd "$browser_tests" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
  cp "$browser_tests/package-lock.json" "$browser_tests/node_modules/.installed-lock.json"
fi
