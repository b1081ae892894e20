// The one service the import system uses from the run layer that is still being filled in.
// It is referenced weakly under a name of its own (the linker symbol is the real one): while it
// is not linked in, importing a source module fails with SystemError instead of the library
// failing to link.
#ifndef OV_INTERNAL_IMPORTDEPS_H
#define OV_INTERNAL_IMPORTDEPS_H

#include "internal/core.h"

extern "C" {
void *ovdep_ASTFromFile(FILE *fp, const char *filename, int start, char *ps1, char *ps2,
                        OvCompilerFlags *flags, int *errcode, OvArena *arena)
    __asm__("OvParser_ASTFromFile") __attribute__((weak));
}

#endif
