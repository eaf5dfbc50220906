#!/usr/bin/env bash
# Builds the benchmark preset and runs every comparison of docs/PERFORMANCE.md in one go:
#   1. ParseGameList against a plain libxml2 read-and-walk     (bench_catalogue)
#   2. LoadCatalogue and FillTree at 10,000 and 100,000 entries (bench_load; the fill and the
#      catalogue copy again with glibc's fastbins off)
#   3. memory of a 100,000-entry load against xmllint           (memory.sh)
#      and LoadCatalogue against the libxml2 floors and pugixml  (load_ratios.sh)
#   4. download throughput against the curl tool, from nginx    (download_throughput.sh)
#   5. RC6 decryption against Crypto++                          (bench_rc6)
#
#   bench/run_all.sh [REPETITIONS]
#
# REPETITIONS (default 3) is the number of repetitions of each Google Benchmark (the ratios use
# the medians) and of each memory run; the download runs nine times per client and size.
# Everything is logged under build/bench/results/<date-time>/; the summary (machine, commands,
# ratios) is printed at the end and kept there as summary.txt. The machine may be shared: run it
# when the load is low (the load average is recorded before and after).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
reps="${1:-3}"
cd "$root"

"$root/scripts/install-deps.sh"
cmake --preset bench >/dev/null
cmake --build build/bench -j2 --target bench_catalogue bench_load bench_load_memory \
    bench_download_once bench_rc6 >/dev/null

bin="$root/build/bench/bin"
out="$root/build/bench/results/$(date +%Y%m%d-%H%M%S)"
mkdir -p "$out"
summary="$out/summary.txt"

machine() {
    echo "date: $(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git -C "$root" rev-parse --short HEAD)"
    echo "cpu: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) CPUs"
    echo "memory: $(awk '/MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)"
    echo "kernel: $(uname -sr); compiler: $(g++ --version | head -1)"
    echo "libraries: libxml2 $(pkg-config --modversion libxml-2.0)," \
        "libcurl $(curl --version | head -1 | cut -d' ' -f2), Crypto++ $(pkg-config --modversion libcrypto++)"
}

step() {  # name command... : runs, logs to $out/name.log, echoes the command
    local name="$1"
    shift
    echo "== $name: $*" | tee -a "$summary"
    "$@" 2>&1 | tee "$out/$name.log"
}

gb=(--benchmark_color=false "--benchmark_repetitions=$reps")
{
    machine
    echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
} | tee "$summary"

step parse "$bin/bench_catalogue" "${gb[@]}"
step load "$bin/bench_load" "${gb[@]}"
# The same fill and copy with glibc's fastbins off: how much of their growth is the allocator's.
step load-no-fastbins env GLIBC_TUNABLES=glibc.malloc.mxfast=0 "$bin/bench_load" "${gb[@]}" \
    --benchmark_filter='BM_(FillTree|CopyCatalogue)'
step memory "$root/bench/memory.sh" "$bin" 1000 "$reps"
step ratios "$root/bench/load_ratios.sh" "$bin" "$reps"
step download "$root/bench/download_throughput.sh" "$bin" 9 50 200
step rc6 "$bin/bench_rc6" "${gb[@]}"

{
    echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
    echo
    grep -h -E '^[0-9]+ entries \(CPU time\)' "$out/parse.log"
    grep -h -E '^(LoadCatalogue|FillTree|CopyCatalogue|ParseCatalogueFile):' "$out/load.log"
    grep -h -E '^(FillTree|CopyCatalogue):' "$out/load-no-fastbins.log" | sed 's/^/without fastbins: /'
    grep -h '^RESULT' "$out/memory.log" "$out/ratios.log" "$out/download.log"
    grep -h '^RC6 decrypt' "$out/rc6.log"
} | tee -a "$summary"
echo "logs: $out"
