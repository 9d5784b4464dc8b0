#!/bin/bash
# pixeltext beside ImageMagick decoding the same 2000 x 2000 true-colour picture to raw RGB
# (`convert F rgb:-`), as PNG, JPEG and BMP: whole processes in alternating rounds, medians.
# Usage: bench/converters/pixeltext_vs_convert.sh [PIXELTEXT] [ROUNDS]
set -euo pipefail
pixeltext=$(realpath "${1:-build/console/pixeltext/pixeltext}")
rounds=${2:-7}
dir=$(mktemp -d /tmp/pixeltext-bench-XXXXXX)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
convert -size 2000x2000 -seed 4 plasma: PNG24:plasma.png
convert plasma.png -quality 90 plasma.jpg
convert plasma.png BMP3:plasma.bmp

# Wall time of one run in microseconds.
elapsed() {
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    echo $(((end - start) / 1000))
}
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

printf '%-12s %14s %14s %8s\n' picture "pixeltext ms" "convert ms" ratio
for f in plasma.png plasma.jpg plasma.bmp; do
    : >ours
    : >theirs
    for _ in $(seq "$rounds"); do
        elapsed "$pixeltext" --headless "$f" >>ours
        elapsed convert "$f" rgb:- >>theirs
    done
    a=$(median <ours)
    b=$(median <theirs)
    awk -v f="$f" -v a="$a" -v b="$b" \
        'BEGIN {printf "%-12s %14.1f %14.1f %8.2f\n", f, a / 1000, b / 1000, a / b}'
done
