#!/bin/sh
# Compares the library's defined dynamic symbols with the names the headers declare
# through OvAPI_FUNC / OvAPI_DATA. Prints the differences and fails on any.
inc=$1; lib=$2
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
cat "$inc"/*.h "$inc"/*/*.h 2>/dev/null | grep -v "^[[:space:]]*#" | tr '\n' ' ' | sed 's/;/;\n/g' \
  | grep -E 'OvAPI_(FUNC|DATA)\(' \
  | sed -E 's/.*OvAPI_(FUNC|DATA)\(([^()]|\([^()]*\))*\)[[:space:]]*//' \
  | sed -E 's/^[*[:space:]]*//; s/^(\(\*[[:space:]]*)//; s/([A-Za-z_][A-Za-z_0-9]*).*/\1/' \
  | sort -u > "$tmp/declared"
nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBRVWiu]$/ {print $3}' \
  | grep -vE '^(_init|_fini|_edata|_end|__bss_start)$|^__odr_asan' | sed 's/@.*//' | sort -u > "$tmp/exported"
if ! diff "$tmp/declared" "$tmp/exported" > "$tmp/diff"; then
  echo "declared (<) versus exported (>) differ:"; cat "$tmp/diff"; exit 1
fi
echo "exports: $(wc -l < "$tmp/exported") names match"
