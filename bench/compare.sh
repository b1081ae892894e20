#!/bin/sh
# Times the workloads of bench/programs/ against their renditions in Lua 5.4 and Perl
# (bench/peers/), side by side on this machine, and prints the ratios and their geometric mean.
#
#   bench/compare.sh [-r RUNS] [-w NAME,NAME...] [-s SCALE] [HALVETW [BEFORE]]
#
# HALVETW is the front end to measure (default build/halvetw); BEFORE, when given, is a second
# front end (an older build, say) measured in the same run for a before column. Every pair
# must print the same output, or the workload is reported and left out of the means. Times are
# medians of RUNS runs (default 5) of wall time; peak memory is the resident maximum of one run.
# SCALE multiplies every size (a quick look: -s 0.2). Run by hand from any folder; needs
# hyperfine, lua5.4, perl and GNU time (Debian packages hyperfine, lua5.4, perl, time).
# Not a test: the numbers depend on the machine and its load.
set -u
here=$(cd "$(dirname "$0")" && pwd)
runs=5
only=
scale=1
while [ $# -gt 0 ]; do
    case $1 in
    -r) runs=$2; shift 2 ;;
    -w) only=$2; shift 2 ;;
    -s) scale=$2; shift 2 ;;
    -h|--help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "compare.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
    esac
done
halvet=${1:-build/halvetw}
before=${2:-}

missing=
for tool in hyperfine lua5.4 perl /usr/bin/time; do
    command -v "$tool" > /dev/null 2>&1 || missing="$missing $tool"
done
[ -x "$halvet" ] || { echo "compare.sh: $halvet is not a program" >&2; exit 2; }
[ -z "$before" ] || [ -x "$before" ] || { echo "compare.sh: $before is not a program" >&2; exit 2; }
if [ -n "$missing" ]; then
    echo "compare.sh: missing:$missing (apt-get install hyperfine lua5.4 perl time)" >&2
    exit 2
fi

# name and size; the size is each program's first argument.
workloads="nbody:100000 spectralnorm:350 fannkuch:9 binarytrees:13 nqueens:11 classes:20000
wordcount:2000000 strings:30000 generators:1000000 sorting:60000"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The median wall time (seconds) of the runs of one command line.
median() {
    hyperfine -N -w 1 -r "$runs" --export-csv "$tmp/t.csv" "$*" > /dev/null 2>&1 || return 1
    sed -n 2p "$tmp/t.csv" | awk -F, '{ printf "%.4f", $4 }'
}

# Peak resident memory (MB) of one run.
peak() {
    /usr/bin/time -f %M -o "$tmp/m" "$@" > /dev/null 2>&1
    awk '{ printf "%.1f", $1 / 1024 }' "$tmp/m"
}

cols="halvet"
[ -n "$before" ] && cols="before halvet"
printf '%-13s %8s' workload size
for c in $cols; do printf ' %8s' "$c"; done
printf ' %8s %8s' lua perl
for c in $cols; do printf ' %9s %9s' "$c/lua" "$c/perl"; done
printf ' %7s %7s %7s\n' "MB" "MB lua" "MB perl"

: > "$tmp/ratios"
for w in $workloads; do
    name=${w%%:*}
    size=$(awk -v s="${w#*:}" -v k="$scale" 'BEGIN { n = int(s * k); print n < 1 ? 1 : n }')
    if [ -n "$only" ] && ! echo ",$only," | grep -q ",$name,"; then continue; fi
    prog=$here/programs/$name.ov
    "$halvet" "$prog" "$size" > "$tmp/out.halvet" 2>&1
    ok=1
    for peer in "lua5.4 $here/peers/$name.lua" "perl $here/peers/$name.pl"; do
        $peer "$size" > "$tmp/out.peer" 2>&1
        if ! cmp -s "$tmp/out.halvet" "$tmp/out.peer"; then
            echo "$name: $peer prints another result:" >&2
            diff "$tmp/out.halvet" "$tmp/out.peer" | head -5 >&2
            ok=0
        fi
    done
    if [ -n "$before" ]; then
        "$before" "$prog" "$size" > "$tmp/out.before" 2>&1
        cmp -s "$tmp/out.halvet" "$tmp/out.before" ||
            { echo "$name: $before prints another result" >&2; ok=0; }
    fi
    [ $ok = 1 ] || continue
    tb=
    [ -n "$before" ] && tb=$(median "$before" "$prog" "$size")
    th=$(median "$halvet" "$prog" "$size")
    tl=$(median lua5.4 "$here/peers/$name.lua" "$size")
    tp=$(median perl "$here/peers/$name.pl" "$size")
    printf '%-13s %8s' "$name" "$size"
    [ -n "$before" ] && printf ' %8s' "$tb"
    printf ' %8s %8s %8s' "$th" "$tl" "$tp"
    for t in $tb $th; do
        awk -v t="$t" -v l="$tl" -v p="$tp" 'BEGIN { printf " %8.2fx %8.2fx", t / l, t / p }'
    done
    printf ' %7s %7s %7s\n' "$(peak "$halvet" "$prog" "$size")" \
        "$(peak lua5.4 "$here/peers/$name.lua" "$size")" "$(peak perl "$here/peers/$name.pl" "$size")"
    echo "$tb $th $tl $tp" >> "$tmp/ratios"
done

# Geometric means of the ratios over the workloads measured.
if [ -s "$tmp/ratios" ]; then
    printf '%-13s %8s' "geomean" ""
    awk -v b="${before:+1}" '
        { n++; k = b ? 1 : 0
          if (b) { bl += log($1 / $(k + 2)); bp += log($1 / $(k + 3)) }
          hl += log($(k + 1) / $(k + 2)); hp += log($(k + 1) / $(k + 3)) }
        END { pad = b ? 4 : 3
              for (i = 0; i < pad; i++) printf " %8s", ""
              if (b) printf " %8.2fx %8.2fx", exp(bl / n), exp(bp / n)
              printf " %8.2fx %8.2fx\n", exp(hl / n), exp(hp / n) }' "$tmp/ratios"
fi

# Start-up: the interpreter brought up and down around an empty program.
if [ -z "$only" ] || echo ",$only," | grep -q ",startup,"; then
    sr=$(( runs * 20 ))
    hyperfine -N -w 10 -r "$sr" --export-csv "$tmp/s.csv" \
        ${before:+"$before -S -c pass"} "$halvet -S -c pass" "lua5.4 -e ''" "perl -e ''" \
        > /dev/null 2>&1 &&
    awk -F, 'NR > 1 { printf "startup %-32s %7.2f ms\n", $1, $4 * 1000 }' "$tmp/s.csv"
fi
