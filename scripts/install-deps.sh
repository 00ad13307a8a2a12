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
  clang-format clang-tidy  # scripts/lint.sh: the tree's format and static analysis
  # The Python client and its tests (tests/python)
  python3-numpy
  python3-pytest
  python3-tifffile
  python3-yaml
  # The OpenAPI tools of tools/openapi (npm packages; node ships npm)
  nodejs
  dicom3tools       # dciodvfy, dcentvfy: the tests validate the DICOM files
  python3-pydicom   # the documented DICOM reader, which the tests run
  chromium          # the page's browser test (tests/browser) and its benchmark
  libaravis-dev libusb-1.0-0-dev  # GenICam cameras (libusb: aravis-0.8.pc needs it)
  aravis-tools  # arv-fake-gv-camera-0.8, the GigE Vision camera the tests record from
)
case "${1:-}" in
  --bench) packages+=(libopencv-dev nginx wrk) ;;
  --fuzz) packages+=(clang-14 libclang-rt-14-dev) ;;
esac

# npm comes inside some builds of the nodejs package, and is a package of its
# own in Debian's.
command -v npm >/dev/null || packages+=(npm)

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
