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
# The servers the Windows tests talk to run natively on the loopback: lobbyd and the test server
# of fixed routes, both from the Linux build.
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target lobbyd voz_routeserver -j "$(nproc)" >/dev/null
export VOZ_NATIVE_BIN="$PWD/build/release/bin"

export WINEPREFIX="$PWD/build/windows/wineprefix" WINEARCH=win32 WINEDEBUG=-all
export LANG=zh_CN.UTF-8 LC_ALL=
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "test-windows: making the wine prefix"
    wineboot -i </dev/null >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
    wineserver -w
fi
scratch=$(mktemp -d)
stop() {
    exec 3>&- || true
    wineserver -k </dev/null >/dev/null 2>&1 || true
    rm -rf "$scratch"
}
trap stop EXIT
# A server of this prefix left from an interrupted run would refuse to make way for a new one.
wineserver -k </dev/null >/dev/null 2>&1 || true
wineserver -w </dev/null >/dev/null 2>&1 || true
wineserver -p </dev/null >/dev/null 2>&1
wine cmd /c exit </dev/null >/dev/null 2>&1

# The route server prints its address on its first line and serves until its standard input
# ends: that is a pipe this script holds open, so the server ends with the script however it
# ends.
routes_log="$scratch/routes.log"
mkfifo "$scratch/routes.in"
"$VOZ_NATIVE_BIN/voz_routeserver" <"$scratch/routes.in" >"$routes_log" 2>&1 &
exec 3>"$scratch/routes.in"
for _ in $(seq 1 50); do
    VOZ_ROUTES_URL=$(head -n 1 "$routes_log")
    case "$VOZ_ROUTES_URL" in http://*) break ;; esac
    sleep 0.1
done
case "$VOZ_ROUTES_URL" in
    http://*) export VOZ_ROUTES_URL ;;
    *) echo "test-windows: the route server did not start" >&2; cat "$routes_log" >&2; exit 1 ;;
esac

# A failed test runs once more: one test program of 140 has once ended with a segmentation fault
# in wine's process teardown after every test in it had passed (never in 120 repeated runs). A
# test that fails twice fails the run; ctest names every test it had to run again.
ctest --preset windows -j "$(nproc)" --timeout 300 --repeat until-pass:2
