// Services the import system uses from the run layer, the evaluation loop and start-up
// that are still being filled in. They are referenced weakly under names of their own (the linker symbol is the real one): where one is not linked in yet, importing code that
// needs it fails with SystemError instead of the library failing to link.
#ifndef OV_INTERNAL_IMPORTDEPS_H
#define OV_INTERNAL_IMPORTDEPS_H

#include "internal/core.h"

extern "C" {
OvObject *ovdep_EvalCodeEx28(OvCodeObject *co, OvObject *globals, OvObject *locals,
                             OvObject **args, int argc, OvObject **kws, int kwc,
                             OvObject **defs, int defc, OvObject *kwdefs, OvObject *closure)
    __asm__("OvEval_EvalCodeEx28") __attribute__((weak));
void *ovdep_ASTFromFile(FILE *fp, const char *filename, int start, char *ps1, char *ps2,
                        OvCompilerFlags *flags, int *errcode, OvArena *arena)
    __asm__("OvParser_ASTFromFile") __attribute__((weak));
extern int ovdep_UnicodeFlag __asm__("Ov_UnicodeFlag") __attribute__((weak));
extern int ovdep_IgnoreEnvironmentFlag __asm__("Ov_IgnoreEnvironmentFlag") __attribute__((weak));
}

inline int ovdep_optimize() { return Ov_OptimizeFlag; }
inline int ovdep_unicode() { return &ovdep_UnicodeFlag != nullptr ? ovdep_UnicodeFlag : 0; }
inline int ovdep_ignore_environment()
{
    return &ovdep_IgnoreEnvironmentFlag != nullptr ? ovdep_IgnoreEnvironmentFlag : 0;
}

#endif
