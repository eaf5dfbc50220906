#!/usr/bin/env bash
# Builds the 32-bit Windows DLL and its tests (preset "windows") and runs the tests under wine.
#
# The wine prefix lives in the build directory and uses the null display driver, so dialogs and
# tree controls work with no X server. One persistent wineserver serves every test program (each
# starts in well under a second instead of three); it is started with all its output on
# /dev/null, because a wineserver holding the caller's pipes keeps them open for ever, and it
# is stopped on the way out. LANG=zh_CN.UTF-8 (a generated locale) gives the programs the ANSI
# code page 936.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-windows-deps.sh
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$(nproc)"
# The servers the Windows tests talk to run natively on the loopback: lobbyd of the Linux build.
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target lobbyd -j "$(nproc)" >/dev/null
export VOZ_NATIVE_BIN="$PWD/build/release/bin"

export WINEPREFIX="$PWD/build/windows/wineprefix" WINEARCH=win32 WINEDEBUG=-all
export LANG=zh_CN.UTF-8 LC_ALL=
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "test-windows: making the wine prefix"
    wineboot -i </dev/null >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
    wineserver -w
fi
wineserver -p </dev/null >/dev/null 2>&1
trap 'wineserver -k </dev/null >/dev/null 2>&1 || true' EXIT
wine cmd /c exit </dev/null >/dev/null 2>&1

ctest --preset windows -j "$(nproc)" --timeout 300
