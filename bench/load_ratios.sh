#!/usr/bin/env bash
# LoadCatalogue at 100,000 entries against the two libxml2 floors, in one run:
#
#   bench/load_ratios.sh [BIN_DIR] [REPETITIONS]
#
# BIN_DIR defaults to build/bench/bin (cmake --preset bench), REPETITIONS to 3. Runs bench_load
# (LoadCatalogue: parse the local list, make it live, fill the tree) and then bench_catalogue
# (the tree floor: xmlReadFile and a walk reading every attribute value; the SAX floor: a SAX2
# pass converting every attribute value to GBK; the limit: pugixml's in-place read and a walk,
# no conversion; ParseGameList beside them) on generated lists
# of 1,000 categories x 100 entries, and prints the ratios of the medians' CPU times (RESULT
# lines). Targets: LoadCatalogue <= 0.4x the tree floor.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${1:-$root/build/bench/bin}"
reps="${2:-3}"
for program in bench_load bench_catalogue; do
    [ -x "$bin/$program" ] || { echo "load_ratios.sh: no $bin/$program" >&2; exit 1; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
gb=(--benchmark_color=false "--benchmark_repetitions=$reps")
"$bin/bench_load" "${gb[@]}" --benchmark_filter='^BM_LoadCatalogue/1000/' | tee "$work/load"
"$bin/bench_catalogue" "${gb[@]}" \
    --benchmark_filter='^BM_(ParseGameList|PlainLibxml2Walk|PlainLibxml2Sax|PugixmlWalk)/1000/' | tee "$work/parse"

# The median's CPU time in ms of the benchmark whose name starts with $1.
cpu() {
    awk -v name="$1" 'index($1, name) == 1 && $1 ~ /_median$/ {
        v = $4; if ($5 == "us") v /= 1000; if ($5 == "s") v *= 1000; print v; exit }' \
        "$work/load" "$work/parse"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

load=$(cpu BM_LoadCatalogue/1000/)
parse=$(cpu BM_ParseGameList/1000/)
tree=$(cpu BM_PlainLibxml2Walk/1000/)
sax=$(cpu BM_PlainLibxml2Sax/1000/)
limit=$(cpu BM_PugixmlWalk/1000/)
tree_ratio=$(ratio "$load" "$tree")
cat <<EOF
RESULT CPU ms, medians of $reps: LoadCatalogue $load, ParseGameList $parse, tree floor $tree, SAX floor $sax, pugixml limit $limit
RESULT LoadCatalogue / tree floor: $tree_ratio (target <= 0.4: $(awk -v r="$tree_ratio" 'BEGIN { print (r <= 0.4) ? "met" : "not met" }'))
RESULT LoadCatalogue / SAX floor: $(ratio "$load" "$sax")
RESULT LoadCatalogue / pugixml limit: $(ratio "$load" "$limit")
RESULT ParseGameList / tree floor: $(ratio "$parse" "$tree"); / SAX floor: $(ratio "$parse" "$sax"); / pugixml limit: $(ratio "$parse" "$limit")
EOF
