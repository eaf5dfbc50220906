#!/usr/bin/env bash
# Memory of loading a large catalogue, against libxml2's own tree of the same file.
#
#   bench/memory.sh [BIN_DIR] [CATEGORIES] [RUNS]
#
# BIN_DIR defaults to build/bench/bin (cmake --preset bench), CATEGORIES to 1000 (100,000
# entries), RUNS to 3. Writes a generated game list, then RUNS times each, every run in a fresh
# process:
#   - ours: bench_load_memory DIR (LoadCatalogue once: peak and resident after the load, minus the
#     process's resident size before it);
#   - reference: xmllint --noout on the same list, its peak resident size from wait4. The list is
#     declared GB2312 but holds GBK-only characters, which xmllint's strict GB2312 decoder refuses
#     (the component reads GB2312 as GBK); xmllint therefore reads a copy whose declaration says
#     GBK: the same bytes otherwise, the same tree.
# Prints every run and then the medians and ratios (RESULT lines). Targets: peak <= 1.3x
# xmllint's; resident once loaded <= 3x the file's size.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${1:-$root/build/bench/bin}"
categories="${2:-1000}"
runs="${3:-3}"

command -v xmllint >/dev/null || { echo "memory.sh: xmllint missing (Debian libxml2-utils)" >&2; exit 1; }
[ -x "$bin/bench_load_memory" ] || { echo "memory.sh: no $bin/bench_load_memory" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$bin/bench_load_memory" --write "$work" "$categories"
list="$work/Zivaruved.xml"
sed '1s/encoding="GB2312"/encoding="GBK"/' "$list" >"$work/reference.xml"
printf '<?xml version="1.0" encoding="GBK"?>\n<organization/>\n' >"$work/empty.xml"

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
field() { sed -n "s/^$1=//p"; }

: >"$work/ours" >"$work/xmllint" >"$work/xmllint-empty"
for ((i = 1; i <= runs; i++)); do
    out="$("$bin/bench_load_memory" "$work")"
    echo "run $i ours: $(echo "$out" | tr '\n' ' ')"
    echo "$out" >>"$work/ours"
    out="$("$bin/bench_load_memory" --child-peak xmllint --noout "$work/reference.xml")"
    [ "$(echo "$out" | field child_status)" = 0 ] || { echo "memory.sh: xmllint failed" >&2; exit 1; }
    echo "run $i xmllint: $(echo "$out" | tr '\n' ' ')"
    echo "$out" | field child_peak_kb >>"$work/xmllint"
    "$bin/bench_load_memory" --child-peak xmllint --noout "$work/empty.xml" | field child_peak_kb \
        >>"$work/xmllint-empty"
done

of() { field "$2" <"$work/$1" | median; }
file_kb=$(( $(field file_bytes <"$work/ours" | head -1) / 1024 ))
baseline=$(of ours baseline_rss_kb)
peak=$(of ours peak_hwm_kb)
loaded=$(of ours loaded_rss_kb)
heap=$(of ours heap_loaded_kb)
heap_tree=$(of ours heap_tree_kb)
heap_records=$(of ours heap_records_kb)
xmllint_peak=$(median <"$work/xmllint")
xmllint_empty=$(median <"$work/xmllint-empty")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v r="$1" -v t="$2" -v d="$3" 'BEGIN { if ((d == "le" && r <= t) || (d == "ge" && r >= t)) print "met"; else print "not met" }'; }

net_peak=$((peak - baseline))
net_loaded=$((loaded - baseline))
net_without_tree=$((net_loaded - heap_tree))
peak_ratio=$(ratio "$net_peak" "$xmllint_peak")
loaded_ratio=$(ratio "$net_loaded" "$file_kb")
cat <<EOF
RESULT file: $file_kb KiB ($categories categories x 100 entries), medians of $runs runs, KiB
RESULT process baseline before the load (kit, component, panel): $baseline
RESULT peak while loading: ours $peak - $baseline = $net_peak; xmllint --noout $xmllint_peak (of which $xmllint_empty with an empty document); ratio $peak_ratio (target <= 1.3: $(verdict "$peak_ratio" 1.3 le))
RESULT resident once loaded: ours $loaded - $baseline = $net_loaded; file $file_kb; ratio $loaded_ratio (target <= 3: $(verdict "$loaded_ratio" 3 le))
RESULT   heap in use once loaded: $heap (live catalogue records $heap_records, host tree $heap_tree); ratio to file $(ratio "$heap" "$file_kb"), records alone $(ratio "$heap_records" "$file_kb")
RESULT   resident once loaded without the host's tree (the host kit's memory, not the component's): $net_loaded - $heap_tree = $net_without_tree; ratio to file $(ratio "$net_without_tree" "$file_kb")
EOF
