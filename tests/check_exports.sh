#!/bin/sh
# Checks the library's defined dynamic symbols against the promised list (tests/exports.txt)
# and against the names the headers declare through OvAPI_FUNC / OvAPI_DATA, each both ways.
# Prints the differences and fails on any.
inc=$1; lib=$2; list=$3
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
export LC_ALL=C
cat "$inc"/*.h "$inc"/*/*.h 2>/dev/null | grep -v "^[[:space:]]*#" | tr '\n' ' ' | sed 's/;/;\n/g' \
  | grep -E 'OvAPI_(FUNC|DATA)\(' \
  | sed -E 's/.*OvAPI_(FUNC|DATA)\(([^()]|\([^()]*\))*\)[[:space:]]*//' \
  | sed -E 's/^[*[:space:]]*//; s/^(\(\*[[:space:]]*)//; s/([A-Za-z_][A-Za-z_0-9]*).*/\1/' \
  | sort -u > "$tmp/declared"
nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBRVWiu]$/ {print $3}' \
  | grep -vE '^(_init|_fini|_edata|_end|__bss_start)$|^__odr_asan' | sed 's/@.*//' | sort -u > "$tmp/exported"
grep -vE '^[[:space:]]*(#|$)' "$list" | sed 's/[[:space:]]//g' | sort -u > "$tmp/promised"
status=0
if ! diff "$tmp/promised" "$tmp/exported" > "$tmp/diff"; then
  echo "promised (<) versus exported (>) differ:"; cat "$tmp/diff"; status=1
fi
if ! diff "$tmp/declared" "$tmp/exported" > "$tmp/diff"; then
  echo "declared (<) versus exported (>) differ:"; cat "$tmp/diff"; status=1
fi
[ $status -eq 0 ] && echo "exports: $(wc -l < "$tmp/exported") names match the list and the headers"
exit $status
