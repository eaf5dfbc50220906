#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with, only those that are missing.
# Safe to run any number of times; prints nothing when everything is already there.
set -euo pipefail

packages=(
    cmake make g++ pkg-config ccache clang
    libxml2-dev libxml2-utils libcurl4-openssl-dev curl libcpp-httplib-dev nlohmann-json3-dev
    libncurses-dev libgtest-dev libgmock-dev libbenchmark-dev tmux libcrypto++-dev libpugixml-dev
    libgtk-3-dev libwebkit2gtk-4.1-dev xvfb xauth fonts-wqy-zenhei
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}"
as_root=()
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "install-deps: need root or sudo to install ${missing[*]}" >&2; exit 1; }
    as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
