#!/usr/bin/env bash
# Build the Ventorix Debian package.
#
#   scripts/package.sh [-B BUILD_DIR] [-o OUT_DIR] [CMAKE_OPTION...]
#
# BUILD_DIR defaults to build-package/ in the repository and is configured
# afresh on every run, so options of an earlier build (another service origin,
# other certificates) never leak into the package. OUT_DIR (default BUILD_DIR)
# receives ventorix_<version>_<arch>.deb. Extra arguments go to cmake after the
# package's own options, for instance for a private deployment:
#
#   scripts/package.sh -DVENTORIX_SERVICE_ORIGIN=https://tracking.example.org \
#       -DVENTORIX_LEVEL1_CERT=/path/root.pem -DVENTORIX_LEVEL2_CERT=/path/inter.pem
#
# Missing build tools are installed with apt-get (with sudo unless run as
# root). Run as root, it gives what it writes in the checkout to the
# checkout's owner.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=$repo/build-package
out_dir=
while [ $# -gt 0 ]; do
    case $1 in
    -B)
        build_dir=$2
        shift 2
        ;;
    -o)
        out_dir=$2
        shift 2
        ;;
    -h | --help)
        sed -n '2,17p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
        exit 0
        ;;
    *) break ;;
    esac
done
out_dir=${out_dir:-$build_dir}

# sudo scripts/package.sh must not leave files in the checkout that its owner
# cannot remove, whether the build succeeds or not.
give_back() {
    local owner dir
    owner=$(stat -c %u:%g "$repo")
    for dir in "$build_dir" "$out_dir"; do
        [ -e "$dir" ] || continue
        case $(realpath "$dir")/ in
        "$repo"/*) chown -R "$owner" "$dir" ;;
        esac
    done
}
[ "$(id -u)" -ne 0 ] || trap give_back EXIT

# What the package's build needs, installed as the README's commands do
# (apt-get, with sudo unless run as root).
bash "$repo/scripts/deps.sh" --only cmake ninja-build g++ qtbase5-dev libqt5serialport5-dev dpkg-dev file gzip

# Debian's compiler and linker flags, with every hardening feature on; the
# package's own optimisation comes from them (build type None).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)

rm -f "$build_dir/CMakeCache.txt"
cmake -S "$repo" -B "$build_dir" -G Ninja \
    -DCMAKE_BUILD_TYPE=None \
    -DCMAKE_INSTALL_PREFIX=/usr \
    "-DCMAKE_CXX_FLAGS=$cxxflags" \
    "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" \
    -DVENTORIX_BUILD_TESTS=OFF \
    -DVENTORIX_BUILD_BENCH=OFF \
    -DVENTORIX_BUILD_STANDIN=OFF \
    -DVENTORIX_SANITIZE=OFF \
    "$@" \
    -DVENTORIX_QT_MAJOR=5 # the package is built with the reference Qt 5 whatever the arguments
cmake --build "$build_dir"

rm -f "$build_dir"/ventorix_*.deb
(cd "$build_dir" && cpack -G DEB)
deb=$(ls "$build_dir"/ventorix_*.deb)
if [ "$out_dir" != "$build_dir" ]; then
    mkdir -p "$out_dir"
    cp "$deb" "$out_dir/"
    deb=$out_dir/$(basename "$deb")
fi
echo "package.sh: built $deb"
