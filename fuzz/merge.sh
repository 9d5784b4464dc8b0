#!/bin/bash
# Folds a target's working corpus into its regression corpus: the smallest set of inputs that
# keeps the coverage of both replaces the corpus, except the named regression inputs (names
# with a '-', one per fixed finding), which always stay.
# Usage: fuzz/merge.sh BUILD_DIR TARGET ...
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=$1
shift
for t in "$@"; do
    corpus=$here/tests/corpus/$t
    merged=$(mktemp -d)
    max_len=8192
    case $t in picture*) max_len=32768 ;; wave) max_len=70000 ;; esac
    "$build/fuzz/fuzz_$t" -merge=1 -max_len=$max_len -timeout=10 "$merged" \
        "$build/fuzz-corpus/$t" "$corpus" >"$build/merge-$t.log" 2>&1
    find "$corpus" -maxdepth 1 -type f ! -name '*-*' -delete
    # Merged inputs are named by their SHA-1: a copy of a named input is left out.
    named=$(find "$corpus" -maxdepth 1 -type f -name '*-*' -exec sha1sum {} + | cut -d' ' -f1)
    for f in "$merged"/*; do
        name=$(basename "$f")
        case " $named " in *" $name "*) continue ;; esac
        [ -e "$corpus/$name" ] || cp "$f" "$corpus/"
    done
    rm -rf "$merged"
    echo "$t: $(ls "$corpus" | wc -l) inputs, $(du -sk --apparent-size "$corpus" | cut -f1) KB"
done
