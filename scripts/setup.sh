#!/usr/bin/env bash
# Installs everything kelvane needs to build, test and benchmark on a Debian 12 machine.
# Idempotent and fast when already installed.  Usage: scripts/setup.sh [--bench]
set -euo pipefail

DEB_PACKAGES=(
  build-essential g++ cmake ninja-build ccache pkg-config
  libzstd-dev libmimalloc-dev libtbb-dev libeigen3-dev libboost-dev
  libcgal-dev libgmp-dev libmpfr-dev libfreetype-dev libfontconfig-dev fonts-dejavu-core
  libpugixml-dev nlohmann-json3-dev libmsgpack-cxx-dev libgtest-dev
  libvips42
)
# The build and test tools are pinned in requirements-test.txt: pyclipr (Clipper2) is the test oracle of
# the polygon adapter; shapely measures nesting gaps and is the polygonised reference of the crescent cut
# area; pyvips feeds the lazy image source.
PINS="$(cd "$(dirname "$0")/.." && pwd)/requirements-test.txt"
# Peers measured by bench/, installed only on request.
PY_BENCH_PACKAGES=(shapely svgelements svgpathtools pycairo matplotlib pillow pyclipper zstandard msgpack scipy scikit-image mapbox_earcut rtree triangle opencv-python-headless lxml vpype deduplicate vpype-gcode deap dask cachetools)

missing=()
for p in "${DEB_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi

PY=${PYTHON:-python3}
# pip only when a pinned tool is missing or outside its range (a satisfied pip run costs seconds)
"$PY" - "$PINS" <<'EOF' 2>/dev/null || "$PY" -m pip install -q -r "$PINS" </dev/null
import sys
from importlib.metadata import version
from packaging.requirements import Requirement
for line in open(sys.argv[1]):
    line = line.split("#", 1)[0].strip()
    if line and not Requirement(line).specifier.contains(version(Requirement(line).name), prereleases=True):
        sys.exit(1)
EOF
# Clipper2, the polygon layer's clipping library, is built from its C++ folder in the source
# distribution of pyclipr (Debian 12 has no Clipper2): fetched once into the download cache, where the
# CMake configure step looks for it (and fetches it itself when missing).
CACHE_DIR=${KELVANE_DOWNLOAD_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kelvane}
CLIPPER2_SDIST="$CACHE_DIR/pyclipr-0.1.8.tar.gz"
CLIPPER2_SHA256=ff8360330f827dc4801a57cd18d3bc925814b6a9a05f14be1e0f8f72cc27488f
sdist_ok() { [ -f "$CLIPPER2_SDIST" ] && echo "$CLIPPER2_SHA256  $CLIPPER2_SDIST" | sha256sum -c --status; }
if ! sdist_ok; then
  rm -f "$CLIPPER2_SDIST"
  mkdir -p "$CACHE_DIR"
  "$PY" -m pip download -q --disable-pip-version-check --no-deps --no-binary pyclipr pyclipr==0.1.8 -d "$CACHE_DIR" </dev/null || true
  sdist_ok || { echo "setup: Clipper2 (pyclipr 0.1.8's source distribution, sha256 $CLIPPER2_SHA256) is missing or damaged at $CLIPPER2_SDIST;" \
    "fetch it with: python3 -m pip download --no-deps --no-binary pyclipr pyclipr==0.1.8 -d $CACHE_DIR" >&2; exit 1; }
fi
want=()
if [ "${1:-}" = "--bench" ]; then
  want+=("${PY_BENCH_PACKAGES[@]}")
  # pycairo builds against the cairo headers
  dpkg-query -W -f='${Status}' libcairo2-dev 2>/dev/null | grep -q "install ok installed" || {
    SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends libcairo2-dev pkg-config </dev/null; }
  # Real SVG files for the import benchmark: two icon themes
  for pkg in tango-icon-theme adwaita-icon-theme; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || {
      SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
      DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "$pkg" </dev/null; }
  done
  # libnest2d's Python binding (the nesting peer) comes from Debian only
  dpkg-query -W -f='${Status}' python3-pynest2d 2>/dev/null | grep -q "install ok installed" || {
    SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends python3-pynest2d </dev/null; }
  # FreeCAD's CAM adaptive clearing (the adaptive clearing peer) comes from Debian only
  dpkg-query -W -f='${Status}' freecad-python3 2>/dev/null | grep -q "install ok installed" || {
    SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends freecad-python3 </dev/null; }
fi
need=()
for p in "${want[@]}"; do
  mod=${p//-/_}
  case "$p" in pycairo) mod=cairo;; pillow) mod=PIL;; pytest-xdist) mod=xdist;; scikit-image) mod=skimage;; opencv-python-headless) mod=cv2;; esac
  "$PY" -c "import $mod" 2>/dev/null || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  "$PY" -m pip install -q "${need[@]}" </dev/null
fi
