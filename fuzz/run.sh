#!/bin/bash
# Runs fuzz targets for a bounded time each, several at once, and fails when any of them finds
# something (crash, sanitizer report, hang over the per-input time bound, leak, out of memory).
# Usage: fuzz/run.sh BUILD_DIR SECONDS [TARGET ...]   (no targets: all that were built)
# Environment: FUZZ_JOBS targets at once (default 4); FUZZ_SCRATCH=1 starts from an empty
# working corpus and keeps nothing (the smoke run); FUZZ_LOG_DIR for the logs.
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
build=$1
seconds=$2
shift 2
jobs=${FUZZ_JOBS:-4}
targets="$*"
if [ -z "$targets" ]; then
    for t in inflate loader disassembler machine compiler input_script picture_tiff picture_gif picture_bmp \
        picture_jpeg picture_png picture_pcx picture gif_record wave; do
        [ -x "$build/fuzz/fuzz_$t" ] && targets="$targets $t"
    done
fi
logs=${FUZZ_LOG_DIR:-$build/fuzz-logs}
mkdir -p "$logs"
fixtures=$here/tests/pixeltext/data

run_one() {
    t=$1
    corpus=$here/tests/corpus/$t
    if [ "${FUZZ_SCRATCH:-0}" = 1 ]; then
        work=$(mktemp -d)
    else
        work=$build/fuzz-corpus/$t
    fi
    findings=$build/fuzz-findings/$t
    mkdir -p "$work" "$findings" "$corpus"
    max_len=8192
    extra=""
    case $t in
    compiler) extra="-dict=$here/fuzz/compiler.dict" ;;
    input_script) extra="-dict=$here/fuzz/input_script.dict" ;;
    disassembler) extra="$here/tests/corpus/loader" ;;
    picture_png | picture) max_len=32768; extra="$fixtures/pngsuite $fixtures/fixtures" ;;
    picture_*) max_len=32768; extra="$fixtures/fixtures" ;;
    wave) max_len=70000 ;;
    esac
    # Missing seed folders (fixtures not made yet) are left out.
    seeds=""
    for d in $extra; do
        case $d in -*) seeds="$seeds $d" ;; *) [ -d "$d" ] && seeds="$seeds $d" ;; esac
    done
    "$build/fuzz/fuzz_$t" "$work" "$corpus" $seeds -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=3072 -max_len=$max_len -print_final_stats=1 \
        -artifact_prefix="$findings/" >"$logs/$t.log" 2>&1
    rc=$?
    [ "${FUZZ_SCRATCH:-0}" = 1 ] && rm -rf "$work"
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$logs/$t.log" | grep -o '[0-9]*$')
    if [ $rc -eq 0 ]; then
        echo "fuzz $t: ${seconds}s, ${runs:-?} executions, no findings"
    else
        echo "fuzz $t: FAILED (status $rc), see $logs/$t.log and $findings" >&2
        grep -m3 -E 'ERROR|SUMMARY|Test unit written' "$logs/$t.log" >&2
    fi
    return $rc
}

status=0
running=0
for t in $targets; do
    if [ $running -ge "$jobs" ]; then
        wait -n || status=1
        running=$((running - 1))
    fi
    run_one "$t" &
    running=$((running + 1))
done
while [ $running -gt 0 ]; do
    wait -n || status=1
    running=$((running - 1))
done
exit $status
