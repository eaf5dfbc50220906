#!/usr/bin/env bash
# Installs what the Windows build and its tests under wine need, only when something is missing:
# the i686 mingw-w64 cross compilers, wine with its 32-bit half, GoogleTest's sources (built by the
# cross compiler) and the zh_CN locales that give wine's programs the GBK code page.
# Adding the i386 architecture makes apt keep both halves of a library at one version, so the
# first run also upgrades installed packages that wine32 shares with the machine.
set -euo pipefail

packages=(g++-mingw-w64-i686 mingw-w64-tools wine wine32:i386 googletest locales)

as_root=()
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "install-windows-deps: need root or sudo" >&2; exit 1; }
    as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "install-windows-deps: installing ${missing[*]}"
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        "${as_root[@]}" dpkg --add-architecture i386
    fi
    "${as_root[@]}" apt-get update -qq
    "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends \
        "${missing[@]}" >/dev/null
fi

# wine takes its ANSI code page from the process's locale, and silently falls back to 1252 when
# that locale has not been generated.
if ! locale -a 2>/dev/null | grep -qix 'zh_CN.utf8'; then
    "${as_root[@]}" localedef -i zh_CN -f UTF-8 zh_CN.UTF-8
fi
