#!/bin/sh
# Runs the fuzz targets of build-fuzz/ (make fuzz) for a fixed time each, starting from the
# seed corpus in tests/fuzz/corpus/<name> with the dictionary tests/fuzz/<name>.dict; inputs
# found on the way go to a scratch folder, never into the tree. A finding (a crash, a sanitizer
# report, a timeout, running out of memory) fails the run: the report, the input in hex and
# base64, and the reproducer left in the artifact folder are printed.
# usage: run.sh [seconds per target] [name...]   (names: compile, marshal, codecs, ...)
# Environment: FUZZ_BUILD (default build-fuzz), FUZZ_ARTIFACTS (default a scratch folder).
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=${FUZZ_BUILD:-$top/build-fuzz}
seconds=${1:-30}
[ $# -gt 0 ] && shift
names=$*
if [ -z "$names" ]; then
    for t in "$build"/fuzz_*; do
        [ -x "$t" ] && names="$names ${t##*/fuzz_}"
    done
fi
[ -n "$names" ] || { echo "no fuzz targets in $build (make fuzz builds them)" >&2; exit 2; }
scratch=$(mktemp -d) || exit 2
trap 'rm -rf "$scratch"' EXIT
artifacts=${FUZZ_ARTIFACTS:-$scratch/artifacts}
mkdir -p "$artifacts"

failed=0
for name in $names; do
    mkdir -p "$scratch/corpus-$name"
    log="$scratch/$name.log"
    "$build/fuzz_$name" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
        -dict="$here/$name.dict" -artifact_prefix="$artifacts/$name-" -print_final_stats=1 \
        "$scratch/corpus-$name" "$here/corpus/$name" > "$log" 2>&1
    status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1)
    if [ $status = 0 ]; then
        echo "fuzz $name: ${runs:-?} runs in ${seconds}s, ${cov:-cov: ?}, no finding"
    else
        echo "FAIL fuzz $name (status $status):"
        sed -n '/^==[0-9]*==\|runtime error\|^SUMMARY\|Test unit written\|^0x\|^Base64\|ERROR: libFuzzer\|^    #/p' \
            "$log" | head -n 80
        for f in "$artifacts/$name-"*; do
            [ -f "$f" ] && { echo "reproducer $f:"; od -A d -t x1 "$f" | head -n 40; }
        done
        failed=1
    fi
done
exit $failed
