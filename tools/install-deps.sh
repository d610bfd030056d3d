#!/bin/sh
# Installs the Debian packages the build needs that are missing. As root it runs apt-get
# itself; otherwise it prints the exact command to run and stops.
set -eu

packages="cmake make g++ pkg-config python3 gcc-arm-none-eabi libunicorn-dev libelf-dev \
libcli11-dev nlohmann-json3-dev libpng-dev libgtest-dev libbenchmark-dev gdb-multiarch \
unifont console-setup-linux libboost-dev chromium chromium-driver python3-selenium \
sigrok-cli libyaml-cpp-dev python3-junitparser clang-14 libclang-rt-14-dev"

missing=""
for p in $packages; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages:$missing"
    echo "Install them with:"
    echo "  sudo apt-get install -y$missing"
    exit 1
fi
echo "Installing:$missing"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q >/dev/null
# shellcheck disable=SC2086
apt-get install -y -q --no-install-recommends $missing
