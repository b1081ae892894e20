/* Interactive line input: one line from a pair of C streams, showing a prompt. */
#ifndef OV_LINEINPUT_H
#define OV_LINEINPUT_H

#include "ovstate.h"

OV_BEGIN_DECLS

/* Reads one line after writing the prompt: a C-heap string with its line feed, "" at end of
 * file, or null when the read was interrupted (no exception) or failed (exception set).
 * The interpreter lock is released while waiting. */
OvAPI_FUNC(char *) OvOS_Readline(FILE *in, FILE *out, const char *prompt);

/* The reader used when both streams are terminals; set to the built-in reader on first use. */
OvAPI_DATA(char *) (*OvOS_ReadlineFunctionPointer)(FILE *, FILE *, const char *);
/* Called before every read attempt of the built-in reader when set. */
OvAPI_DATA(int) (*OvOS_InputHook)(void);
/* The thread state of the thread inside OvOS_Readline, null when none. */
OvAPI_DATA(OvThreadState *) _OvOS_ReadlineTState;

OV_END_DECLS

#endif /* OV_LINEINPUT_H */
