#!/usr/bin/env bash
# Builds the fuzz targets (the fuzz preset: clang, address and undefined-behaviour sanitizers)
# and runs each one in turn for SECONDS (default 20):
#   - first its saved regression inputs (fuzz/regressions/<target>/), each once;
#   - then fuzzing from a copy of its seed corpus in build/fuzz/corpus-run/<target>, so the
#     corpus in the repository is never modified (the copy grows across runs; delete it to start
#     over).
# Stops with a non-zero exit at the first crash, leak, time-out or broken property, printing the
# end of the target's log and the saved input (build/fuzz/artifacts/<target>/). Prints for every
# target the executions, the coverage (cov: of libFuzzer's final line) and the corpus size.
#
# Usage: fuzz/run.sh [SECONDS]
#   FUZZ_TARGETS="fuzz_rc6 fuzz_codecs" limits the run to some targets.
#   FUZZ_NO_BUILD=1 skips the build.
set -euo pipefail

seconds="${1:-20}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
    echo "usage: $0 [SECONDS]" >&2
    exit 2
fi

root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
build="$root/build/fuzz"

if [ -z "${FUZZ_NO_BUILD:-}" ]; then
    cmake --preset fuzz >/dev/null
    # Only the fuzz targets and the libraries they link.
    cmake --build --preset fuzz --target voz_fuzzers --parallel "$(nproc)"
fi

# Recoverable undefined behaviour would otherwise only be printed; make it a crash.
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"

# Options of one target beyond the common ones.
target_options() {
    case "$1" in
        fuzz_gamelist | fuzz_xml_parity) echo "-max_len=65536" ;;
        fuzz_dialog_template) echo "-max_len=8192" ;;
        *) echo "-max_len=4096" ;;
    esac
}

if [ -n "${FUZZ_TARGETS:-}" ]; then
    read -r -a targets <<<"$FUZZ_TARGETS"
else
    targets=()
    for source in "$root"/fuzz/fuzz_*.cpp; do
        targets+=("$(basename "$source" .cpp)")
    done
fi

common=(-rss_limit_mb=2048 -timeout=10)
summary=()

# fail TARGET LOG EXIT-CODE WHERE: prints the end of the log and where the failing input is.
fail() {
    local target="$1" log="$2" rc="$3" where="$4"
    echo "---- end of $log" >&2
    tail -n 60 "$log" >&2
    echo "---- $target failed (exit $rc); the input: $where" >&2
    exit "$rc"
}

for target in "${targets[@]}"; do
    binary="$build/bin/$target"
    if [ ! -x "$binary" ]; then
        echo "$target: not built ($binary)" >&2
        exit 1
    fi
    run_corpus="$build/corpus-run/$target"
    artifacts="$build/artifacts/$target"
    log_dir="$build/logs"
    mkdir -p "$run_corpus" "$artifacts" "$log_dir"
    read -r -a options <<<"$(target_options "$target")"
    dict=()
    if [ -f "$root/fuzz/dict/$target.dict" ]; then
        dict=(-dict="$root/fuzz/dict/$target.dict")
    fi

    # Saved findings first: each must now pass.
    regressions="$root/fuzz/regressions/$target"
    if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
        log="$log_dir/$target.regressions.log"
        rc=0
        "$binary" "${common[@]}" "${options[@]}" -artifact_prefix="$artifacts/" \
            "$regressions"/* >"$log" 2>&1 || rc=$?
        if [ "$rc" -ne 0 ]; then
            fail "$target" "$log" "$rc" "the last one run from $regressions/ (see the log)"
        fi
        echo "$target: $(ls -A "$regressions" | wc -l) regression inputs pass"
    fi

    if [ -d "$root/fuzz/corpus/$target" ]; then
        cp -R "$root/fuzz/corpus/$target/." "$run_corpus/"
    fi
    log="$log_dir/$target.log"
    rc=0
    "$binary" "${common[@]}" "${options[@]}" "${dict[@]}" -max_total_time="$seconds" \
        -print_final_stats=1 -artifact_prefix="$artifacts/" "$run_corpus" >"$log" 2>&1 || rc=$?
    if [ "$rc" -ne 0 ]; then
        fail "$target" "$log" "$rc" "saved in $artifacts/"
    fi

    executions="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
    coverage="$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)"
    files="$(find "$run_corpus" -type f | wc -l)"
    bytes="$(du -sb "$run_corpus" | cut -f1)"
    line="$(printf '%-22s executions %10s   cov %6s   corpus %6s files %9s bytes' \
        "$target" "${executions:-?}" "${coverage:-?}" "$files" "$bytes")"
    echo "$line"
    summary+=("$line")
done

echo "==== all targets passed (${seconds} s each)"
printf '%s\n' "${summary[@]}"
