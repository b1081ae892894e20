#!/bin/sh
# The training run of the profile-guided build (`make pgo`): the workloads of bench/programs/ at
# a fifth of their compare.sh sizes, then every behaviour program of tests/lang, so the profile
# sees the hot loops and also the ordinary paths of the library.
#
#   bench/train.sh HALVETW
set -u
here=$(cd "$(dirname "$0")" && pwd)
halvet=${1:?usage: bench/train.sh HALVETW}
for w in nbody:20000 spectralnorm:100 fannkuch:8 binarytrees:11 nqueens:8 classes:4000 \
         wordcount:400000 strings:6000 generators:200000 sorting:12000; do
    "$halvet" "$here/programs/${w%%:*}.ov" "${w#*:}" > /dev/null 2>&1
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for prog in "$here"/../tests/lang/*.ov; do
    dir=$scratch/$(basename "$prog" .ov)
    mkdir -p "$dir"
    (cd "$here/../tests/lang" && timeout 20 "$halvet" "$prog" "$dir" < /dev/null > /dev/null 2>&1)
done
exit 0
