# Shared by scripts/run and scripts/test: install what is missing, configure, build.
set -euo pipefail

TOP=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# What building and running Velmora needs.
BUILD_PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-svg-dev libgl-dev
    libespeak-ng-dev libpulse-dev libcups2-dev libfontconfig-dev espeak-ng-data fonts-dejavu-core
    fonts-liberation2 qt6-qpa-plugins qt6-wayland)

as_root() {
    if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs the named Debian packages that are not installed yet.
install_packages() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
    done
    [ ${#missing[@]} = 0 ] && return 0
    echo "Installing: ${missing[*]}"
    # Another apt or dpkg may hold the lock for a while; wait for it rather than fail.
    local lock=(-o DPkg::Lock::Timeout=900)
    as_root apt-get "${lock[@]}" update -q
    as_root env DEBIAN_FRONTEND=noninteractive apt-get "${lock[@]}" install -y -q \
        --no-install-recommends "${missing[@]}"
}

# configure DIR [cmake options...]: configures the tree in DIR (once).
configure() {
    local dir=$1
    shift
    cmake -S "$TOP" -B "$dir" -G Ninja "$@" >/dev/null
}

# build DIR [cmake options...]: configures and builds everything in DIR.
build() {
    configure "$@"
    cmake --build "$1"
}
