#!/bin/sh
# Standard output that cannot be written: a full device, a closed descriptor, a pipe whose
# reader has gone. The loss is reported on standard error and a successful run ends with 1
# (never by a signal); a program's own exit status other than 0 stays.
# usage: lost_output.sh <halvetw>
H="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
dir=$(mktemp -d) || exit 2
trap 'rm -rf "$dir"' EXIT
failed=0

# expect NAME WANT_STATUS STATUS WANT_ERR_SUBSTRING
expect() {
    if [ "$3" != "$2" ] || ! grep -qF -- "$4" "$dir/err"; then
        echo "FAIL $1: status $3 (expected $2), stderr:"
        sed 's/^/    /' "$dir/err"
        failed=1
    fi
}

full="IOError: [Errno 28] No space left on device"
"$H" -c 'print 1' > /dev/full 2> "$dir/err"
expect full 1 $? "$full"
"$H" -c 'import sys; print 1; sys.exit(0)' > /dev/full 2> "$dir/err"
expect full-exit-0 1 $? "$full"
"$H" -c 'import sys; print 1; sys.exit(3)' > /dev/full 2> "$dir/err"
expect full-exit-3 3 $? "$full"
"$H" -c 'import sys; sys.stdout.write("x"); raise ValueError("own")' > /dev/full 2> "$dir/err"
expect full-after-error 1 $? "$full"
"$H" -c 'print 1' 2> "$dir/err" >&-
expect closed 1 $? "IOError: [Errno 9] Bad file descriptor"

# The reader takes one byte and goes; the writer's status comes through a file.
("$H" -c 'for i in xrange(10**6): print i' 2> "$dir/err"; echo $? > "$dir/status") | head -c1 > /dev/null
expect broken-pipe 1 "$(cat "$dir/status")" "IOError: [Errno 32] Broken pipe"
# The second writer waits until the reader has surely gone.
("$H" -c 'import nt; nt.system("sleep 0.3"); print 1' 2> "$dir/err"; echo $? > "$dir/status") | true
expect broken-pipe-at-exit 1 "$(cat "$dir/status")" "IOError: [Errno 32] Broken pipe"

# Nothing is reported when all is written, or when the program replaced sys.stdout.
"$H" -c 'print 1' > "$dir/out" 2> "$dir/err"
s=$?
if [ $s != 0 ] || [ -s "$dir/err" ] || [ "$(cat "$dir/out")" != 1 ]; then
    echo "FAIL plain run: status $s"; cat "$dir/err"; failed=1
fi
"$H" -c 'import sys
class Sink:
    def write(self, s): pass
sys.stdout = Sink()
print 1' > /dev/full 2> "$dir/err"
s=$?
if [ $s != 0 ] || [ -s "$dir/err" ]; then
    echo "FAIL replaced stdout: status $s"; cat "$dir/err"; failed=1
fi
exit $failed
