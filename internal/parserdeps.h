// Services the tokenizer and the line reader use from other parts of the library that are
// still being filled in. They are referenced weakly: where one is not linked in yet, the
// caller takes a fallback (no codec reader and no console re-encoding, the interpreter lock
// kept while a line is read) instead of failing to link.
#ifndef OV_INTERNAL_PARSERDEPS_H
#define OV_INTERNAL_PARSERDEPS_H

#include "internal/core.h"

extern "C" {
OvObject *OvFile_FromFile(FILE *fp, const char *name, const char *mode, int (*close)(FILE *))
    __attribute__((weak));
FILE *OvFile_AsFile(OvObject *f) __attribute__((weak));
char *_OvFile_UniversalFgets(char *buf, int n, FILE *stream, OvObject *fobj)
    __attribute__((weak));
OvThreadState *OvEval_SaveThread(void) __attribute__((weak));
void OvEval_RestoreThread(OvThreadState *tstate) __attribute__((weak));
}

#endif
