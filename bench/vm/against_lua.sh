#!/bin/bash
# The interpreter in fast mode beside Lua 5.4 running the same algorithms (bench/vm/programs), in
# two sets of five: an integer loop, a call-heavy walk, a sieve, string building, a sort; and a
# matrix multiply on flat arrays, a call per pair, string reversal with mid$, a Collatz search, a
# sieve written with while loops. Whole processes in alternating rounds; both must print the same
# result. Prints each ratio (run time / Lua time, medians) and each set's geometric mean.
# Usage: bench/vm/against_lua.sh [RUN] [ROUNDS]
set -euo pipefail
here=$(dirname "$(realpath "$0")")
run=$(realpath "${1:-build/console/run/run}")
rounds=${2:-5}
command -v lua5.4 >/dev/null || { echo "lua5.4 is needed (apt-get install lua5.4)" >&2; exit 1; }
dir=$(mktemp -d /tmp/against-lua-XXXXXX)
trap 'rm -rf "$dir"' EXIT
cp "$here"/programs/*.txt "$here"/programs/*.lua "$dir"

# Runs the program, leaves its output in $dir/out and gives its wall time in microseconds.
timed() {
    local start end
    start=$(date +%s%N)
    "$@" <"/dev/null" >"$dir/out" 2>&1
    end=$(date +%s%N)
    echo $(((end - start) / 1000))
}
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

for set in "loop walk sieve strings sort" "matrix pairs reverse collatz whilesieve"; do
printf '%-10s %10s %10s %8s\n' program "run ms" "lua ms" ratio
ratios=()
for program in $set; do
    : >"$dir/ours"
    : >"$dir/lua"
    for _ in $(seq "$rounds"); do
        timed "$run" --headless --fast --bot-stdio "$dir/$program.txt" >>"$dir/ours"
        ours=$(cat "$dir/out")
        timed lua5.4 "$dir/$program.lua" >>"$dir/lua"
        theirs=$(cat "$dir/out")
        if [ "$ours" != "$theirs" ]; then
            echo "$program: different results: run [$ours], lua [$theirs]" >&2
            exit 1
        fi
    done
    a=$(median <"$dir/ours")
    b=$(median <"$dir/lua")
    ratio=$(awk -v a="$a" -v b="$b" 'BEGIN {printf "%.2f", a / b}')
    ratios+=("$ratio")
    awk -v p="$program" -v a="$a" -v b="$b" -v r="$ratio" \
        'BEGIN {printf "%-10s %10.1f %10.1f %8s\n", p, a / 1000, b / 1000, r}'
done
printf '%s\n' "${ratios[@]}" |
    awk '{s += log($1)} END {printf "geometric mean %.2f (goal <= 1.0, none above 1.5, strings <= 0.6)\n\n", exp(s / NR)}'
done
