// Console keyboard input and character output, as the C runtime's console calls give them:
// keys are read from the terminal on standard input, one at a time, without echo or line
// editing (the terminal is put in raw mode for each call and restored after it), and one
// pushed-back key is read before the terminal. Output goes to the terminal on standard output
// (else standard error). Without a terminal no key is ever there: reads give EOF (WEOF for
// the wide calls) and output is dropped.
#ifndef OV_PLATFORM_OVCONSOLE_H
#define OV_PLATFORM_OVCONSOLE_H

constexpr int OvPlat_CONSOLE_EOF = -1;
constexpr int OvPlat_CONSOLE_WEOF = 0xFFFF;

// 1 when a key (or the pushed-back one) is waiting, else 0.
int OvPlat_KbHit(void);
// The next key byte, or EOF; getche echoes a printable key.
int OvPlat_GetCh(void);
int OvPlat_GetChE(void);
// The next key as a UTF-16 unit (a key beyond the first plane gives its two halves in two
// calls), or WEOF; getwche echoes a printable key.
int OvPlat_GetWCh(void);
int OvPlat_GetWChE(void);
// Writes one byte, or one UTF-16 unit as UTF-8: the character, or EOF (WEOF) when the
// terminal takes nothing.
int OvPlat_PutCh(int c);
int OvPlat_PutWCh(int unit);
// Pushes a key back: the key, or EOF when the slot is full or the key is EOF.
int OvPlat_UngetCh(int c);

#endif
