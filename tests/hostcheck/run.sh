#!/bin/sh
# Runs hostcheck in the build tree or in a crafted copy of it and checks its output, standard
# error and status.
#   usage: run.sh <case> <build dir> <Lib dir> <three-export library> <missing-dependency library>
#                 <library with an unresolved function>
case_name="$1"
build="$2"
libsrc="$3"
three="$4"
needsgone="$5"
unresolved="$6"
PASS="PASS direct Halvet DLL embedding and essential modules"

T=$(mktemp -d) || exit 2
trap 'rm -rf "$T"' EXIT
T=$(cd "$T" && pwd -P)
failed=0

fail() { echo "$case_name: $*"; failed=1; }

# check <dir holding hostcheck> <want stdout> <want status> [<want stderr: empty|traceback>]
# Runs it from another directory with stray arguments.
check() {
    (cd / && "$1/hostcheck" -c stray args) > "$T/out" 2> "$T/err"
    status=$?
    printf '%s' "$2" > "$T/want"
    [ -n "$2" ] && echo >> "$T/want"
    cmp -s "$T/want" "$T/out" || { fail "stdout: $(cat "$T/out")"; }
    [ "$status" = "$3" ] || fail "status $status, expected $3"
    case "${4:-empty}" in
    empty) [ -s "$T/err" ] && fail "standard error: $(cat "$T/err")" ;;
    traceback) grep -q '^Traceback (most recent call last):' "$T/err" || fail "no traceback" ;;
    esac
}

# A copy of the library, its extension modules and a lib/ without compiled files.
copy_tree() {
    mkdir -p "$1/DLLs" "$1/lib"
    cp "$build/hostcheck" "$build/libhalvet28.so" "$1/"
    cp "$build"/DLLs/*.ovd "$1/DLLs/"
    (cd "$libsrc" && tar cf - --exclude='*.ovc' --exclude='*.ovo' .) | (cd "$1/lib" && tar xf -)
}

# A directory of exactly $1 characters.
long_dir() {
    d="$T/d$1"
    while [ ${#d} -lt "$1" ]; do
        need=$(($1 - ${#d} - 1))
        [ $need -gt 100 ] && need=100
        if [ $need -le 0 ]; then d="${d}x"; else d="$d/$(printf "%${need}s" | tr ' ' y)"; fi
    done
    echo "$d"
}

case "$case_name" in
build_tree)
    check "$build" "$PASS" 0
    # Started through a link elsewhere, and by a relative name.
    ln -s "$build/hostcheck" "$T/linked"
    (cd "$T" && ./linked) > "$T/out" 2>&1 || fail "through a link: $(cat "$T/out")"
    [ "$(cat "$T/out")" = "$PASS" ] || fail "through a link: $(cat "$T/out")"
    (cd "$build/.." && "./$(basename "$build")/hostcheck") > "$T/out" 2>&1
    [ "$(cat "$T/out")" = "$PASS" ] || fail "by a relative name: $(cat "$T/out")"
    ;;
orvanehome)
    # The home set by the program wins over the environment.
    mkdir "$T/home"
    ORVANEHOME="$T/home" ORVANEPATH= check "$build" "$PASS" 0
    ;;
no_bytecode)
    copy_tree "$T/c"
    check "$T/c" "$PASS" 0
    left=$(cd "$T/c/lib" && find . -name 'json*' -o -name 'sqlite3*' -o -name 'ssl*' \
        -o -name 'ctypes*' -o -path './json/*' | grep '\.ov[co]$')
    [ -z "$left" ] && [ -z "$(find "$T/c" -name '*.ov[co]' -path '*json*')" ] ||
        fail "compiled files: $left"
    (cd "$T/c" && find . | sort) > "$T/first"
    check "$T/c" "$PASS" 0
    (cd "$T/c" && find . | sort) > "$T/second"
    cmp -s "$T/first" "$T/second" || fail "the second run made files: $(diff "$T/first" "$T/second")"
    ;;
no_library)
    mkdir "$T/c" && cp "$build/hostcheck" "$T/c/"
    check "$T/c" "FAIL DLL load: 126" 1
    ;;
not_elf)
    mkdir "$T/c" && cp "$build/hostcheck" "$T/c/"
    echo 'not a library' > "$T/c/libhalvet28.so"
    check "$T/c" "FAIL DLL load: 193" 1
    # An executable is no library either, nor is a library cut short.
    cp "$build/hostcheck" "$T/c/libhalvet28.so"
    check "$T/c" "FAIL DLL load: 193" 1
    head -c 4096 "$build/libhalvet28.so" > "$T/c/libhalvet28.so"
    check "$T/c" "FAIL DLL load: 193" 1
    ;;
missing_dependency)
    mkdir "$T/c" && cp "$build/hostcheck" "$T/c/"
    cp "$needsgone" "$T/c/libhalvet28.so"
    check "$T/c" "FAIL DLL load: 126" 1
    cp "$unresolved" "$T/c/libhalvet28.so"
    check "$T/c" "FAIL DLL load: 127" 1
    ;;
three_exports)
    # Ov_Initialize of that library reports on standard error when it runs: it must not.
    mkdir "$T/c" && cp "$build/hostcheck" "$T/c/"
    cp "$three" "$T/c/libhalvet28.so"
    check "$T/c" "FAIL missing C API exports" 1
    ;;
lib_without_ssl)
    copy_tree "$T/c"
    rm "$T/c/lib/ssl.ov"
    check "$T/c" "FAIL embedded interpreter execution" 1 traceback
    grep -q '^ImportError: No module named ssl$' "$T/err" || fail "stderr: $(cat "$T/err")"
    ;;
lib_without_json)
    # No extension module is loaded before the failure, so the library really goes away at
    # the unload: nothing may be left that points into it.
    copy_tree "$T/c"
    rm -r "$T/c/lib/json"
    check "$T/c" "FAIL embedded interpreter execution" 1 traceback
    grep -q '^ImportError: No module named json$' "$T/err" || fail "stderr: $(cat "$T/err")"
    ;;
long_directory)
    # The library path with its terminator must fit 260 bytes: 244 characters of directory
    # and "/libhalvet28.so" do, 245 do not.
    for n in 244 245; do
        d=$(long_dir $n)
        mkdir -p "$d" && cp "$build/hostcheck" "$d/" && cp "$three" "$d/libhalvet28.so"
        [ ${#d} = $n ] || fail "made a directory of ${#d} characters"
    done
    check "$(long_dir 244)" "FAIL missing C API exports" 1
    check "$(long_dir 245)" "" 1
    ;;
library_dependencies)
    # The interpreter library links none of the system libraries of the extension modules;
    # each module links the library and its own.
    needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' '; }
    case " $(needed "$build/libhalvet28.so")" in
    *libsqlite3*|*libssl*|*libcrypto*|*libffi*)
        fail "the library links $(needed "$build/libhalvet28.so")" ;;
    esac
    for pair in _sqlite3:libsqlite3 _ssl:libssl _ctypes:libffi; do
        mod=${pair%%:*}
        deps=" $(needed "$build/DLLs/$mod.ovd")"
        case "$deps" in *" libhalvet28.so "*) ;; *) fail "$mod.ovd links$deps" ;; esac
        case "$deps" in *" ${pair#*:}"*) ;; *) fail "$mod.ovd links$deps" ;; esac
    done
    ;;
*)
    fail "unknown case"
    ;;
esac
exit $failed
