#!/bin/sh
# Builds the map generators and writes the generated headers into Modules/cjkcodecs/.
# Run by hand from anywhere; the build does not run it. Needs g++, zlib, libicu-dev and the
# locales charmaps (/usr/share/i18n/charmaps).
set -e
here=$(cd "$(dirname "$0")" && pwd)
out="$here/../../Modules/cjkcodecs"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
g++ -std=c++20 -O2 -Wall -c "$here/cjkmaps.cpp" -o "$tmp/cjkmaps.o"
for gen in "$here"/gen_*.cpp; do
    name=$(basename "$gen" .cpp)
    family=${name#gen_}
    g++ -std=c++20 -O2 -Wall "$gen" "$tmp/cjkmaps.o" -o "$tmp/$name" -lz $(pkg-config --libs icu-uc)
    "$tmp/$name" "$out/mappings_$family.h"
done
