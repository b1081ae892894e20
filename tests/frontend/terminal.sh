#!/bin/sh
# Unicode at the interactive prompt on a pseudo-terminal: the terminal streams carry the
# console's code page (cp65001), so printing goes through the codec registry and the
# encodings package, with and without site and the environment.
# usage: terminal.sh <halvetw> <ptyrun>
H=$1; P=$2
dir=$(mktemp -d) || exit 2
trap 'rm -rf "$dir"' EXIT
failed=0
for opts in "" "-S" "-E" "-S -E"; do
    "$P" 'wait:>>> ' "send:import sys; print sys.stdout.encoding, u'\\xe9\\u20ac'\n" 'wait:\n>>> ' \
         "send:u'\\xe9'\n" 'wait:\n>>> ' 'send:raise SystemExit\n' \
         -- "$H" $opts > "$dir/out"
    status=$?
    sed -n '/^>>> /,$p' "$dir/out" > "$dir/got"
    printf '%s\n' ">>> import sys; print sys.stdout.encoding, u'\\xe9\\u20ac'" \
        "cp65001 $(printf '\303\251\342\202\254')" ">>> u'\\xe9'" "u'\\xe9'" ">>> raise SystemExit" > "$dir/want"
    if [ $status != 0 ] || ! cmp -s "$dir/want" "$dir/got"; then
        echo "FAIL terminal [$opts]: status $status"
        diff "$dir/want" "$dir/got"
        failed=1
    fi
done
[ $failed = 0 ] && echo "terminal: ok"
exit $failed
