#!/bin/sh
# vozhost.exe under wine against a lobbyd running natively on the loopback: the demo catalogue's
# Chinese tree, the cookie login with its cookies, the lobby login in state 3, and a Navigate
# command for the selected entry.
#
# Usage: vozhost_e2e.sh VOZHOST_EXE DEMO_DIR; VOZ_NATIVE_BIN names the native build's bin/
# directory (lobbyd); without it the test is skipped (exit 77).
set -eu
vozhost=$1
demo=$2
if [ -z "${VOZ_NATIVE_BIN:-}" ] || [ ! -x "$VOZ_NATIVE_BIN/lobbyd" ]; then
    echo "no native lobbyd (set VOZ_NATIVE_BIN to the Linux build's bin/)"
    exit 77
fi
work=$(mktemp -d)
lobbyd_pid=
cleanup() {
    [ -n "$lobbyd_pid" ] && kill "$lobbyd_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

: >"$work/lobbyd.log"
"$VOZ_NATIVE_BIN/lobbyd" --port 0 --users "$demo/users.json" --gamelist "$demo/Zivaruved.xml" \
    >"$work/lobbyd.log" 2>&1 &
lobbyd_pid=$!
url=
for _ in $(seq 1 50); do
    url=$(sed -n 's/^lobbyd listening on //p' "$work/lobbyd.log")
    [ -n "$url" ] && break
    sleep 0.1
done
[ -n "$url" ] || { echo "lobbyd did not start"; cat "$work/lobbyd.log"; exit 1; }

mkdir "$work/data"
cp "$demo/Zivaruved.xml" "$work/"
password=$(printf 'demo-password\n' | "$VOZ_NATIVE_BIN/lobbyd" make-password)
cat >"$work/host.ini" <<INI
[basesystem]
userid=10001
passwordrc6=$password
datapath=./data/
exepath=./
zed_izezuriro=$url/gamelist.xml
lobbyserver=$url
INI

status=0
wine "$vozhost" --headless --config "$work/host.ini" --step login --step "wait-tree 10" \
    --step "wait-login 10" --step "select TOP 10/斗地主" --step navigate \
    </dev/null >"$work/report.txt" 2>&1 || status=$?
cat "$work/report.txt"
[ "$status" -eq 0 ] || { echo "vozhost.exe exited with $status"; exit 1; }

fail=0
expect() {
    if ! grep -q -- "$1" "$work/report.txt"; then
        echo "MISSING: $2"
        fail=1
    fi
}
expect '斗地主  #101  (selected)' 'the TOP 10 entry 斗地主 selected in the tree'
expect '熱門遊戲' 'the category 熱門遊戲'
expect '"event":"cookie-login".*"success":true' 'a successful cookie login'
expect '"cookies":2,"event":"cookie-login"' 'two cookies received'
expect '"event":"lobby-login".*"state":3' 'the lobby login in state 3'
expect 'webctrl Navigate http://127.0.0.1:8780/pages/top10/101.html' 'the Navigate command'
exit $fail
