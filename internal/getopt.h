// The front end's option scanner.
#ifndef OV_INTERNAL_GETOPT_H
#define OV_INTERNAL_GETOPT_H

// The next option letter of the command line, '_' for a bad option (with a message on stderr
// while messages are on), -1 at the end of the options; an option's argument is left in the
// scanner and returned by _OvOption_Argument.
int _OvOption_Next(int argc, char **argv);
const char *_OvOption_Argument(void);
// Index of the next argument to look at.
int _OvOption_Index(void);
// Messages on, index 1, nothing pending.
void _OvOption_Reset(void);

#endif
