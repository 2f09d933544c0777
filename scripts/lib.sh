# Shared by scripts/run and scripts/test: install what is missing, configure, build.
set -euo pipefail

TOP=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# What building and running Velmora needs.
BUILD_PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-svg-dev libgl-dev
    libespeak-ng-dev libspeechd-dev libpulse-dev libcups2-dev libfontconfig-dev libxcb1-dev espeak-ng-data fonts-dejavu-core
    fonts-liberation2 qt6-qpa-plugins qt6-wayland dpkg-dev)
# Qt's SVG icon engine, which draws the icon and the button glyphs, comes with libqt6svg6
# (which qt6-svg-dev brings) up to Debian 12, and in a package of its own from Debian 13.
if (source /etc/os-release && [ "${VERSION_ID%%.*}" -ge 13 ] 2>/dev/null || [ -z "${VERSION_ID-}" ]); then
    BUILD_PACKAGES+=(qt6-svg-plugins)
fi

# What making the Debian package needs besides (scripts/package).
PACKAGING_PACKAGES=(git build-essential debhelper desktop-file-utils appstream)

# took WHAT START: says that WHAT, started at START (an $EPOCHSECONDS), has ended: how long
# it took, when it ended and under what load, so that a slow run shows where its time went.
took() {
    printf -- '-- %s: %d s, ended %(%T)T, load %s\n' "$1" "$((EPOCHSECONDS - $2))" -1 \
        "$(cut -d ' ' -f 1-3 /proc/loadavg)"
}

# timed WHAT COMMAND...: runs COMMAND, then took; COMMAND's status. COMMAND runs in a
# condition, where a failing command does not end a function (set -e): it is a program or
# a function that checks each step itself.
timed() {
    local what=$1 start=$EPOCHSECONDS status=0
    shift
    "$@" || status=$?
    took "$what" "$start"
    return "$status"
}

as_root() {
    if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

# installed NAME: whether Debian package NAME is installed.
installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q '^install ok installed$'
}

# install_packages [--with-recommends] NAME...: installs the named Debian packages (or
# package files) that are not installed yet, without what they recommend unless asked.
install_packages() {
    local recommends=--no-install-recommends
    if [ "${1-}" = --with-recommends ]; then
        recommends=--install-recommends
        shift
    fi
    local missing=()
    for p in "$@"; do
        installed "$p" || missing+=("$p")
    done
    [ ${#missing[@]} = 0 ] && return 0
    echo "Installing: ${missing[*]}"
    # Another apt or dpkg may hold the lock for a while; wait for it rather than fail.
    local lock=(-o DPkg::Lock::Timeout=900)
    timed "apt-get update" as_root apt-get "${lock[@]}" update -q
    timed "Installing ${#missing[@]} packages" as_root env DEBIAN_FRONTEND=noninteractive \
        apt-get "${lock[@]}" install -y -q "$recommends" "${missing[@]}"
}

# package_flags NAME: the compiler or linker flags NAME (CPPFLAGS, CXXFLAGS, LDFLAGS) that
# the package is built with: dpkg-buildflags with the options that debian/rules exports.
# Asked in the top folder, which the flags map to "." in the debug information.
package_flags() {
    (cd "$TOP" && make -s -f debian/rules --eval 'package-flags: ; @dpkg-buildflags --get $(FLAGS)' \
        package-flags FLAGS="$1")
}

# configure DIR [--release] [cmake options...]: configures the tree in DIR (once). A release
# gets the package's flags, so that a build from source is hardened as the package is.
configure() {
    local dir=$1
    shift
    if [ "${1-}" = --release ]; then
        shift
        set -- -DCMAKE_CXX_FLAGS="$(package_flags CPPFLAGS) $(package_flags CXXFLAGS)" \
            -DCMAKE_EXE_LINKER_FLAGS="$(package_flags LDFLAGS)" "$@"
    fi
    cmake -S "$TOP" -B "$dir" -G Ninja "$@" >/dev/null
}

# build DIR [--release] [cmake options...]: configures and builds everything in DIR.
build() {
    configure "$@"
    cmake --build "$1"
}
