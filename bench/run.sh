#!/bin/sh
# Times each benchmark program: bench/run.sh [interpreter] (default build/halvetw).
# Run by hand from the top of the tree; not part of the tests.
here=$(dirname "$0")
bin=${1:-build/halvetw}
for p in "$here"/programs/*.ov; do
    best=
    for k in 1 2 3; do
        s=$(date +%s.%N)
        "$bin" "$p" > /dev/null || { echo "$p: failed" >&2; break; }
        e=$(date +%s.%N)
        t=$(echo "$e - $s" | bc)
        if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then best=$t; fi
    done
    printf '%-14s %6.3f s\n' "$(basename "$p" .ov)" "$best"
done
