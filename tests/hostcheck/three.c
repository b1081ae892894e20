/* A library with three of the four functions hostcheck binds (no Ov_Finalize). Its
 * Ov_Initialize says so on standard error, so a run shows whether it was called. */
#include <stdio.h>

#define EXPORT __attribute__((visibility("default")))

EXPORT void Ov_SetOrvaneHome(char *home) { (void)home; }

EXPORT void Ov_Initialize(void) { fputs("Ov_Initialize ran\n", stderr); }

EXPORT int OvRun_SimpleString(const char *text)
{
    (void)text;
    return 0;
}
