#!/bin/sh
# msvcrt's console keys on a pseudo-terminal: keys are read one at a time without echo and
# without waiting for Enter (Ctrl-C among them), a key waiting is seen by kbhit, getche echoes,
# wide reads decode the terminal's UTF-8, putch and putwch reach the terminal.
# usage: console.sh <halvetw> <ptyrun>
H=$1; P=$2
dir=$(mktemp -d) || exit 2
trap 'rm -rf "$dir"' EXIT
cat > "$dir/keys.ov" <<'PROGRAM'
import msvcrt, sys
def say(*words):
    print ' '.join(words)
    sys.stdout.flush()
say('kbhit', str(msvcrt.kbhit()))
say('one')
say('got', repr(msvcrt.getch()))
say('two')
a = msvcrt.getch()
say('first', repr(a), 'waiting', str(msvcrt.kbhit()), repr(msvcrt.getch()), str(msvcrt.kbhit()))
say('wide')
say('wide', repr(msvcrt.getwch()))
say('echo')
e = msvcrt.getche()
say('', repr(e))
say('ctrl')
say('ctrl', repr(msvcrt.getch()))
msvcrt.putch('P'); msvcrt.putwch(u'\u20ac'); msvcrt.putwch(u'ab')
msvcrt.ungetch('u')
say('', repr(msvcrt.getch()))
PROGRAM
ctrl_c=$(printf '\003')
"$P" 'wait:one' 'key:x' 'wait:got' 'key:ab' 'wait:first' 'key:€' 'wait:wide u' \
     'key:y' 'wait:ctrl' "key:$ctrl_c" -- "$H" -S "$dir/keys.ov" > "$dir/out"
status=$?
printf '%s\n' "kbhit 0" "one" "got 'x'" "two" "first 'a' waiting 1 'b' 0" "wide" \
    "wide u'\\u20ac'" "echo" "y 'y'" "ctrl" "ctrl '\\x03'" "P€a 'u'" > "$dir/want"
if [ $status != 0 ] || ! cmp -s "$dir/want" "$dir/out"; then
    echo "FAIL console: status $status"
    diff "$dir/want" "$dir/out"
    exit 1
fi
echo "console: ok"
