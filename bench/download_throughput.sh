#!/usr/bin/env bash
# Download throughput of CAutoDownload against the curl command-line tool, both fetching the same
# file from nginx on loopback and writing it to disk, in one run.
#
#   bench/download_throughput.sh [BIN_DIR] [RUNS] [SIZES_MB...]
#
# BIN_DIR defaults to build/bench/bin (cmake --preset bench), RUNS to 5, SIZES_MB to "50 200".
# Installs the Debian package nginx when it is missing (apt-get, quietly; root or sudo needed),
# starts its own nginx (one worker, sendfile, no access log) with a temporary configuration on a
# free loopback port, serving files of random bytes from a temporary directory, and stops it at
# the end whatever happens. For each size the two clients run RUNS times each, alternating
# (curl first in odd rounds, ours first in even ones), each into a fresh file in the same
# temporary directory; dirty pages are flushed (sync) between runs, outside the timing.
#   - curl: curl -s -o FILE URL, its time from -w '%{time_total}';
#   - ours: bench_download_once URL FILE (Init + Start(true), timed inside the program).
# Both times start before the connection is made and end once the body is written to the file.
# Prints every run and then, per size, the median MB/s (10^6 bytes per second) of each and the
# ratio (RESULT lines). Target: ours >= 0.9x curl.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${1:-$root/build/bench/bin}"
runs="${2:-5}"
shift $(($# > 2 ? 2 : $#))
sizes=("${@:-}")
[ -n "${sizes[0]}" ] || sizes=(50 200)

[ -x "$bin/bench_download_once" ] || { echo "download_throughput.sh: no $bin/bench_download_once" >&2; exit 1; }
command -v curl >/dev/null || { echo "download_throughput.sh: curl missing" >&2; exit 1; }

find_nginx() { command -v nginx 2>/dev/null || { [ -x /usr/sbin/nginx ] && echo /usr/sbin/nginx; } || true; }
nginx_bin="$(find_nginx)"
if [ -z "$nginx_bin" ]; then
    as_root=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || { echo "download_throughput.sh: need root or sudo to install nginx" >&2; exit 1; }
        as_root=(sudo)
    fi
    echo "download_throughput.sh: installing nginx"
    export DEBIAN_FRONTEND=noninteractive
    "${as_root[@]}" apt-get install -y -qq --no-install-recommends nginx >/dev/null 2>&1 ||
        { "${as_root[@]}" apt-get update -qq && "${as_root[@]}" apt-get install -y -qq --no-install-recommends nginx >/dev/null; }
    nginx_bin="$(find_nginx)"
    [ -n "$nginx_bin" ] || { echo "download_throughput.sh: nginx not found after installing" >&2; exit 1; }
fi

work="$(mktemp -d)"
nginx_pid=""
cleanup() {
    if [ -n "$nginx_pid" ]; then
        kill "$nginx_pid" 2>/dev/null || true
        wait "$nginx_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# nginx's workers run as an unprivileged user when it is started as root: they must be able to
# read the served files.
mkdir -p "$work/www" "$work/out" "$work/temp"
chmod 755 "$work" "$work/www"
for size in "${sizes[@]}"; do
    head -c "$((size * 1000 * 1000))" /dev/urandom >"$work/www/file$size.bin"
    chmod 644 "$work/www/file$size.bin"
done

# A free loopback port: nothing accepts a connection on it.
port=""
for ((attempt = 0; attempt < 50; attempt++)); do
    candidate=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then
        port=$candidate
        break
    fi
done
[ -n "$port" ] || { echo "download_throughput.sh: no free port found" >&2; exit 1; }

cat >"$work/nginx.conf" <<EOF
daemon off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/error.log warn;
events { worker_connections 64; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    default_type application/octet-stream;
    client_body_temp_path $work/temp/body;
    proxy_temp_path $work/temp/proxy;
    fastcgi_temp_path $work/temp/fastcgi;
    uwsgi_temp_path $work/temp/uwsgi;
    scgi_temp_path $work/temp/scgi;
    server {
        listen 127.0.0.1:$port;
        root $work/www;
    }
}
EOF
"$nginx_bin" -p "$work" -e "$work/error.log" -c "$work/nginx.conf" &
nginx_pid=$!
for ((i = 0; i < 100; i++)); do
    curl -s -o /dev/null "http://127.0.0.1:$port/" 2>/dev/null && break
    kill -0 "$nginx_pid" 2>/dev/null || { cat "$work/error.log" >&2; echo "download_throughput.sh: nginx did not start" >&2; exit 1; }
    sleep 0.05
done
echo "nginx $("$nginx_bin" -v 2>&1 | sed 's/.*: //') on 127.0.0.1:$port, curl $(curl --version | head -1 | cut -d' ' -f2)"

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
mbps() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%.1f", b / 1e6 / s }'; }

run_curl() {  # url file -> MB/s
    local result bytes seconds
    result="$(curl -s -o "$2" -w '%{size_download} %{time_total}' "$1")"
    read -r bytes seconds <<<"$result"
    [ "$bytes" = "$3" ] || { echo "download_throughput.sh: curl fetched $bytes of $3 bytes" >&2; exit 1; }
    mbps "$bytes" "$seconds"
}
run_ours() {  # url file expected -> MB/s
    local result bytes seconds
    result="$("$bin/bench_download_once" "$1" "$2")" ||
        { echo "download_throughput.sh: bench_download_once failed: $result" >&2; exit 1; }
    bytes="$(sed -n 's/.*bytes=\([0-9]*\).*/\1/p' <<<"$result")"
    seconds="$(sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' <<<"$result")"
    [ "$bytes" = "$3" ] || { echo "download_throughput.sh: CAutoDownload fetched $bytes of $3 bytes" >&2; exit 1; }
    mbps "$bytes" "$seconds"
}

summary=()
for size in "${sizes[@]}"; do
    url="http://127.0.0.1:$port/file$size.bin"
    expected=$((size * 1000 * 1000))
    : >"$work/curl" >"$work/ours"
    for ((i = 1; i <= runs; i++)); do
        order=(curl ours)
        ((i % 2)) || order=(ours curl)
        for who in "${order[@]}"; do
            rm -f "$work/out/file"
            sync
            speed="$(run_"$who" "$url" "$work/out/file" "$expected")"
            echo "$speed" >>"$work/$who"
            echo "$size MB run $i $who: $speed MB/s"
        done
    done
    curl_median="$(median <"$work/curl")"
    ours_median="$(median <"$work/ours")"
    ratio="$(awk -v a="$ours_median" -v b="$curl_median" 'BEGIN { printf "%.2f", a / b }')"
    verdict="$(awk -v r="$ratio" 'BEGIN { print (r >= 0.9 ? "met" : "not met") }')"
    summary+=("RESULT download $size MB, median of $runs: curl $curl_median MB/s, CAutoDownload $ours_median MB/s, ratio $ratio (target >= 0.9: $verdict)")
done
rm -f "$work/out/file"
printf '%s\n' "${summary[@]}"
