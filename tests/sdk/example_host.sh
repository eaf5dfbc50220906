#!/usr/bin/env bash
# Installs the build into a temporary prefix, builds examples/host out of tree against that
# prefix alone (find_package), and runs it against the prefix's lobbyd: the tree must come from
# the service's game list, the lobby login must succeed, and opening an entry must navigate.
set -euo pipefail
build_dir=$1
source_dir=$2

work=$(mktemp -d)
lobby_pid=
cleanup() {
    [ -n "$lobby_pid" ] && kill "$lobby_pid" 2>/dev/null && wait "$lobby_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

prefix=$work/prefix
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
if readelf -d "$prefix"/lib/*.so "$prefix"/bin/* | grep -i 'r\(un\)\?path' | grep -F "$build_dir"; then
    echo "FAIL: an installed binary names the build directory in its run path" >&2
    exit 1
fi
cmake -S "$source_dir/examples/host" -B "$work/build" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/build" >/dev/null

demo=$prefix/share/vozudevuz/demo
"$prefix/bin/lobbyd" --port 0 --users "$demo/users.json" --gamelist "$demo/Zivaruved.xml" \
    >"$work/lobbyd.log" 2>&1 &
lobby_pid=$!
url=
for _ in $(seq 100); do
    url=$(sed -n 's/^lobbyd listening on \(http[^ ]*\).*/\1/p' "$work/lobbyd.log")
    [ -n "$url" ] && break
    sleep 0.1
done
[ -n "$url" ] || { echo "FAIL: lobbyd did not start" >&2; cat "$work/lobbyd.log" >&2; exit 1; }

password=$(printf '%s\n' demo-password | "$prefix/bin/lobbyd" make-password 2>/dev/null ||
           "$prefix/bin/lobbyd" make-password demo-password)
mkdir "$work/data"
"$work/build/example_host" --lobby "$url" --gamelist "$url/gamelist.xml" --userid 10001 \
    --password "$password" --data "$work/data" | tee "$work/out"

grep -q '^dialog 106 from the component' "$work/out" || { echo "FAIL: no dialog 106" >&2; exit 1; }
grep -q '^TOP 10 \[refresh\]' "$work/out" || { echo "FAIL: no TOP 10 row with its button" >&2; exit 1; }
grep -q '^webctrl Navigate http' "$work/out" || { echo "FAIL: no navigation" >&2; exit 1; }
grep -q 'lobbyloginEx.asp.*succ' "$work/lobbyd.log" ||
    { echo "FAIL: no successful lobby login" >&2; cat "$work/lobbyd.log" >&2; exit 1; }
echo "example host: built against the installed SDK, logged in, navigated"
