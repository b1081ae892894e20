// The built-in line reader behind OvOS_Readline.
#ifndef OV_INTERNAL_LINEINPUT_H
#define OV_INTERNAL_LINEINPUT_H

#include "internal/core.h"
#include "lineinput.h"

// Reads one line with fgets in growing chunks; same contract as OvOS_Readline.
char *_OvOS_StdioReadline(FILE *in, FILE *out, const char *prompt);
// One fgets into buf: 0 when something was read, 1 when interrupted, -1 at end of file,
// -2 on another error.
int _OvOS_ReadChunk(char *buf, int size, FILE *fp);

#endif
