#!/bin/sh
# Runs one program of tests/lang and checks it against its own expect comments:
#   # expect: TEXT        the next line of standard output (all of standard output must match)
#   # expect error: TEXT  a line of standard error (in order; other lines may come between)
#   # expect exit: N      the exit status (0 when not given)
#   # options: WORDS      interpreter options placed before the program's name
# usage: run.sh <halvetw> <program.ov>
# The program gets an empty scratch directory as sys.argv[1].
prog="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
src="$2"
dir=$(mktemp -d) || exit 2
trap 'rm -rf "$dir"' EXIT

grep '^[ 	]*# expect: ' "$src" | sed 's/^[ 	]*# expect: //' > "$dir/want_out"
grep '^[ 	]*# expect error: ' "$src" | sed 's/^[ 	]*# expect error: //' > "$dir/want_err"
want_status=$(grep '^[ 	]*# expect exit: ' "$src" | sed 's/^[ 	]*# expect exit: //' | tail -n 1)
[ -n "$want_status" ] || want_status=0
options=$(grep '^# options: ' "$src" | sed 's/^# options: //' | tail -n 1)

cd "$(dirname "$src")" || exit 2
mkdir "$dir/scratch"
"$prog" $options "$(basename "$src")" "$dir/scratch" > "$dir/out" 2> "$dir/err" < /dev/null
status=$?

failed=0
if ! cmp -s "$dir/want_out" "$dir/out"; then
    echo "standard output differs (expected, then got):"
    diff "$dir/want_out" "$dir/out"
    failed=1
fi
# Each expected error line must appear, in order.
awk 'BEGIN { n = 0; i = 0 }
     FILENAME == ARGV[1] { want[n++] = $0; next }
     i < n && $0 == want[i] { i++ }
     END { if (i < n) { print "missing on standard error: " want[i]; exit 1 } }' \
    "$dir/want_err" "$dir/err" || failed=1
if [ "$status" != "$want_status" ]; then
    echo "exit status $status, expected $want_status"
    failed=1
fi
if [ $failed != 0 ]; then
    echo "--- standard error of the run:"
    cat "$dir/err"
fi
exit $failed
