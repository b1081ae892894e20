// Init functions of the built-in modules, for the built-in module table.
#ifndef OV_INTERNAL_MODINIT_H
#define OV_INTERNAL_MODINIT_H

extern "C" {
// C linkage leaves these names unmangled, so a definition must have C linkage too, or references
// made through this header will not link to it. The signatures use only void, so the header needs
// no includes, and a failure cannot come back as a return value.
void initgc(void);
void init_weakref(void);
void initsignal(void);
void initstrop(void);
void initmarshal(void);
void init_warnings(void);
// Also declared in internal/ntmodule.h; the two declarations must keep the same signature and
// linkage, or a source that includes both stops compiling.
void initnt(void);
void initmath(void);
void initcmath(void);
void init_random(void);
void init_heapq(void);
void init_bisect(void);
void init_collections(void);
void initarray(void);
void initerrno(void);
void inittime(void);
void initthread(void);
void inititertools(void);
void initoperator(void);
void init_functools(void);
void init_codecs(void);
void init_rexa(void);
void init_struct(void);
void init_json(void);
void initzlib(void);
void initaudioop(void);
void initimageop(void);
void initfuture_builtins(void);
void initxxsubtype(void);
void init_io(void);
void initcStringIO(void);
void initcPickle(void);
void init_md5(void);
void init_sha(void);
void init_sha256(void);
void init_sha512(void);
void initbinascii(void);
void init_csv(void);
void initimp(void);
void initzipimport(void);
void init_lsprof(void);
void init_hotshot(void);
void initdatetime(void);
void init_ast(void);
void init_symtable(void);
void init_locale(void);
void initmsvcrt(void);
void init_subprocess(void);
void init_winreg(void);
void initmmap(void);
void initparser(void);
void init_multibytecodec(void);
void init_codecs_cn(void);
void init_codecs_hk(void);
void init_codecs_iso2022(void);
void init_codecs_jp(void);
void init_codecs_kr(void);
// A declaration alone needs no definition; taking the function's address for a table entry does,
// at link time.
void init_codecs_tw(void);
}

#endif
