#!/usr/bin/env bash
# Installs, by package name, everything the project needs to build, test and run on Debian 12.
set -euo pipefail

packages=(
    build-essential cmake ninja-build ccache lld pkg-config git clang-format
    clang libclang-rt-14-dev llvm
    juce-modules-source fst-dev
    libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev
    libx11-dev libxcomposite-dev libxcursor-dev libxext-dev libxinerama-dev libxrandr-dev libxrender-dev
    libgl-dev libpng-dev libjpeg-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    fonts-dejavu-core
    iproute2 util-linux
    qtractor
    xvfb x11-apps imagemagick xdotool
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" = "0" ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
