#!/bin/sh
# Ctrl+C at the interactive prompt, on a pseudo-terminal: on an empty line, in the middle of a
# line, at the continuation prompt, and as a SIGINT sent to the program while the prompt waits,
# each is a KeyboardInterrupt followed by a fresh prompt; so is Ctrl+C while raw_input waits.
# The loop goes on, and exit() ends it with status 0.
# usage: interrupt.sh <halvetw> <ptyrun>
H=$1; P=$2
dir=$(mktemp -d) || exit 2
trap 'rm -rf "$dir"' EXIT
"$P" 'wait:>>> ' ctrl-c 'wait:\n>>> ' \
     'send:1 +' 'wait:1 +' ctrl-c 'wait:\n>>> ' \
     'send:if 1:\n' 'wait:... ' ctrl-c 'wait:\n>>> ' \
     sigint 'wait:\n>>> ' \
     'send:x = raw_input("? ")\n' 'wait:\n? ' ctrl-c 'wait:\n>>> ' \
     'send:print 6 * 7\n' 'wait:\n>>> ' 'send:exit()\n' \
     -- "$H" > "$dir/out"
status=$?
tail -n +3 "$dir/out" > "$dir/got"
cat > "$dir/want" <<'END'
>>> ^C
KeyboardInterrupt
>>> 1 +^C
KeyboardInterrupt
>>> if 1:
... ^C
KeyboardInterrupt
>>> 
KeyboardInterrupt
>>> x = raw_input("? ")
? ^CTraceback (most recent call last):
  File "<stdin>", line 1, in <module>
KeyboardInterrupt
>>> print 6 * 7
42
>>> exit()
END
if [ $status != 0 ] || ! cmp -s "$dir/want" "$dir/got"; then
    echo "FAIL interrupt: status $status"
    diff "$dir/want" "$dir/got"
    exit 1
fi
echo "interrupt: ok"
