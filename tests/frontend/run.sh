#!/bin/sh
# Command-line checks of halvetw: options, environment variables, statuses and the streams.
# usage: run.sh <halvetw>
H="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
dir=$(mktemp -d) || exit 2
trap 'rm -rf "$dir"' EXIT
failed=0

# check NAME WANT_STATUS WANT_OUT WANT_ERR_SUBSTRING -- command...
# WANT_OUT is the whole of standard output ("*" for any); the error text must occur in stderr.
check() {
    name="$1" want_status="$2" want_out="$3" want_err="$4"
    shift 5
    "$@" > "$dir/out" 2> "$dir/err" < /dev/null
    status=$?
    out=$(cat "$dir/out")
    bad=""
    [ "$status" = "$want_status" ] || bad="status $status, expected $want_status"
    if [ "$want_out" != "*" ] && [ "$out" != "$want_out" ]; then
        bad="$bad; stdout [$out], expected [$want_out]"
    fi
    if [ -n "$want_err" ] && ! grep -qF -- "$want_err" "$dir/err"; then
        bad="$bad; stderr lacks [$want_err]"
    fi
    if [ -n "$bad" ]; then
        echo "FAIL $name: $bad"
        sed 's/^/    stderr: /' "$dir/err"
        failed=1
    fi
}

check version 0 "" "Orvane 2.8.5+" -- "$H" -V
check version-long 0 "" "Orvane 2.8.5+" -- "$H" --version
[ "$("$H" -V 2>&1 >/dev/null)" = "Orvane 2.8.5+" ] || { echo "FAIL version text"; failed=1; }
for opt in -h -? --help; do
    "$H" $opt > "$dir/help" 2>&1
    s=$?
    first=$(head -n 1 "$dir/help")
    if [ $s != 0 ] || [ "$first" != "usage: $H [option] ... [-c cmd | -m mod | file | -] [arg] ..." ]; then
        echo "FAIL help $opt: status $s, first line [$first]"
        failed=1
    fi
done
check bad-option 2 "" "Unknown option: -:" -- "$H" -:
check c-raises 1 "" "ZeroDivisionError: integer division or modulo by zero" -- "$H" -c "1/0"
check c-ends-options 0 "['-c', '-v']" "" -- "$H" -c "import sys; print sys.argv" -v
check optimize 0 "1" "" -- "$H" -Oc "import sys; print sys.flags.optimize"
check three-tabcheck 0 "1" "" -- "$H" -3 -c "import sys; print sys.flags.tabcheck"
check verbose-env-zero 0 "1" "" -- env ORVANEVERBOSE=0 "$H" -c "import sys; print sys.flags.verbose"
check verbose-env-empty 0 "0" "" -- env ORVANEVERBOSE= "$H" -c "import sys; print sys.flags.verbose"
check verbose-env-ignored 0 "0" "" -- env ORVANEVERBOSE=2 "$H" -E -c "import sys; print sys.flags.verbose"
check ioencoding 0 "latin-1 replace latin-1 replace latin-1 replace" "" -- \
    env ORVANEIOENCODING=latin-1:replace "$H" -c \
    "import sys; print sys.stdin.encoding, sys.stdin.errors, sys.stdout.encoding, sys.stdout.errors, sys.stderr.encoding, sys.stderr.errors"
check ioencoding-no-errors 0 "latin-1 None" "" -- \
    env ORVANEIOENCODING=latin-1 "$H" -c "import sys; print sys.stdout.encoding, sys.stdout.errors"
# Unicode printed to streams with an encoding goes through the codec registry, which finds
# the encodings package of the library whether or not site is imported.
check ioencoding-print 0 "$(printf '\351 ?')" "" -- \
    env ORVANEIOENCODING=latin-1:replace "$H" -c "print u'\xe9', u'\u20ac'"
check ioencoding-print-S 0 "$(printf '\303\251')" "" -- env ORVANEIOENCODING=UTF-8 "$H" -S -c "print u'\xe9'"
check ioencoding-print-strict 1 "" "UnicodeEncodeError: 'ascii' codec can't encode character u'\xe9'" -- \
    env ORVANEIOENCODING=ascii "$H" -c "print u'\xe9'"
check ioencoding-ignored 0 "None" "" -- env ORVANEIOENCODING=latin-1 "$H" -E -c "import sys; print sys.stdout.encoding"
check banner 0 "" "Halvet 2.8.5+ (heads/master:" -- "$H" -v -c pass
"$H" -v -c pass 2>&1 | grep '^Halvet 2.8.5+' | grep -q ' on win32$' || { echo "FAIL banner ending"; failed=1; }
mkdir "$dir/empty"
check no-oserror 1 "" "ImportError: No module named _oserror" -- env ORVANEHOME="$dir/empty" ORVANEPATH= "$H" -c pass
mkdir -p "$dir/home/lib"
cp "$(dirname "$H")/lib/_oserror.ov" "$(dirname "$H")/lib/os.ov" "$dir/home/lib/"
check no-site 1 "" "ImportError: No module named site" -- env ORVANEHOME="$dir/home" ORVANEPATH= "$H" -c pass
check no-site-S 0 "ran" "" -- env ORVANEHOME="$dir/home" ORVANEPATH= "$H" -S -c "print 'ran'"
# Without the encodings package no search function is registered: the four built-in names
# still convert, everything else is a LookupError.
check no-encodings 1 "True 'abc'" "LookupError: no codec search functions registered: can't find encoding" -- \
    env ORVANEHOME="$dir/home" ORVANEPATH= ORVANEIOENCODING=utf-8 "$H" -S -c \
    "print unicode('\xc3\xa9', 'utf-8') == u'\xe9', repr(str(u'abc')); print u'x'"
"$H" -c "import sys; print sys.path" > /dev/null || { echo "FAIL plain start"; failed=1; }
check exitfunc 0 "" "Error in sys.exitfunc:" -- "$H" -c "import sys
def f(): raise ValueError('late')
sys.exitfunc = f"
printf 'import sys\nprint sys.argv\n' > "$dir/s.ov"
check script-args 0 "['$dir/s.ov', 'a', '-c']" "" -- "$H" "$dir/s.ov" a -c
check missing-script 2 "" "can't open file" -- "$H" "$dir/none.ov"
mkdir "$dir/pkgdir" "$dir/mods"
printf 'import sys\nprint "main of dir", __name__, sys.argv[1:]\n' > "$dir/pkgdir/__main__.ov"
check directory-main 0 "main of dir __main__ ['x']" "" -- "$H" "$dir/pkgdir" x
printf 'import sys\nprint "module main", __name__, sys.argv[1:]\n' > "$dir/mods/mmod.ov"
check module-main 0 "module main __main__ ['a', '-c']" "" -- env ORVANEPATH="$dir/mods" "$H" -m mmod a -c
# What cannot run fails with one line on stderr: a module or a directory's __main__ that is
# not there, a zip archive (no importer serves one).
one_line() {
    name="$1" want_status="$2" want_err="$3"
    shift 4
    "$@" > "$dir/out" 2> "$dir/err" < /dev/null
    status=$?
    if [ "$status" != "$want_status" ] || [ "$(cat "$dir/err")" != "$want_err" ] || [ -s "$dir/out" ]; then
        echo "FAIL $name: status $status, expected $want_status"
        sed 's/^/    stderr: /' "$dir/err"
        failed=1
    fi
}
one_line module-missing 1 "$H: No module named nosuchmod" -- "$H" -m nosuchmod
mkdir "$dir/nomain"
one_line directory-without-main 1 "$H: No module named __main__" -- "$H" "$dir/nomain"
printf 'PK\003\004\024\000\000\000' > "$dir/app.zip"
one_line zip-archive 2 "$H: can't run '$dir/app.zip': zip archives are not supported" -- "$H" "$dir/app.zip"
printf 'PK = 1\nprint PK\n' > "$dir/pk.ov"
check script-starting-pk 0 "1" "" -- "$H" "$dir/pk.ov"
# The environment always names a command interpreter: the host's shell when none is given.
check comspec-default 0 "/bin/sh 'hi\\n'" "" -- env -u COMSPEC "$H" -c \
    "import nt; print nt.environ['COMSPEC'], repr(nt.popen('echo hi').read())"
check comspec-given 0 "cmd.exe ['COMSPEC'] 'hi\\n'" "" -- env COMSPEC=cmd.exe "$H" -c \
    "import nt; print nt.environ['COMSPEC'], [k for k in nt.environ if k.upper() == 'COMSPEC'], repr(nt.popen('echo hi').read())"
check comspec-given-lower 0 "['comspec']" "" -- env -u COMSPEC comspec=cmd.exe "$H" -c \
    "import nt; print [k for k in nt.environ if k.upper() == 'COMSPEC']"
check comspec-removed 1 "" "RuntimeError: Cannot locate a COMSPEC environment variable" -- \
    env -u COMSPEC "$H" -c "import nt; nt.putenv('COMSPEC', ''); nt.popen('echo hi')"
check tempnam-warning-error 1 "" "tempnam is a potential security risk to your program" -- \
    "$H" -W error::RuntimeWarning -c "import nt; nt.tempnam()"
printf 'print "from stdin"\n' > "$dir/in.ov"
"$H" - < "$dir/in.ov" > "$dir/out" 2>&1
[ "$(cat "$dir/out")" = "from stdin" ] || { echo "FAIL stdin: $(cat "$dir/out")"; failed=1; }
# Inspection after a command runs the interactive loop over a stream that is no terminal: future
# imports carry over between statements, errors do not end it, and the end of input gives 0.
printf 'from __future__ import division\nprint 1/2\n1/0\nprint "after"\n' > "$dir/loop.in"
"$H" -i -c pass < "$dir/loop.in" > "$dir/out" 2> "$dir/err"
s=$?
if [ $s != 0 ] || ! grep -q '0.5' "$dir/out" || ! grep -q 'after' "$dir/out" ||
   ! grep -q 'ZeroDivisionError' "$dir/err"; then
    echo "FAIL interactive loop: status $s"; cat "$dir/out" "$dir/err"; failed=1
fi
# At the prompt, lines that the lookahead after async and nonlocal reads are delivered again.
printf 'async = 1\nx = async \\\n\\\n+ 1\nprint x\ndef f():\n  y = 0\n  def g():\n    nonlocal \\\n\\\n y\n    y = 5\n  g()\n  return y\n\nprint f()\n' > "$dir/look.in"
"$H" -i -c pass < "$dir/look.in" > "$dir/out" 2> "$dir/err"
s=$?
if [ $s != 0 ] || [ "$(cat "$dir/out")" != "$(printf '2\n5')" ]; then
    echo "FAIL interactive lookahead: status $s"; cat "$dir/out" "$dir/err"; failed=1
fi
# Compiled files run directly: a wrong magic number, and a file that holds no code object.
printf 'x = 1\n' > "$dir/m.ov"
(cd "$dir" && "$H" -c "import m") || { echo "FAIL import m"; failed=1; }
printf 'XXXXXXXXc' > "$dir/bad.ovc"
check bad-magic 1 "" "RuntimeError: Bad magic number in .ovc file" -- "$H" "$dir/bad.ovc"
head -c 8 "$dir/m.ovc" > "$dir/int.ovc"
printf 'i\005\000\000\000' >> "$dir/int.ovc"
check bad-code 1 "" "RuntimeError: Bad code object in .ovc file" -- "$H" "$dir/int.ovc"
check good-ovc 0 "" "" -- "$H" "$dir/m.ovc"
exit $failed
