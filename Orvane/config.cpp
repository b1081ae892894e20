// The built-in module table: every module compiled into the library, with its init function,
// in one definition. Modules that start-up builds itself have no init function.
#include "internal/core.h"
#include "internal/modinit.h"

OV_SOURCE_FILE("Orvane\\config");

namespace {

// In the order of the full table; later modules take their places in it as they land.
OvInittabEntry builtin_modules[] = {
    {"_ast", init_ast},
    {"audioop", initaudioop},
    {"binascii", initbinascii},
    {"cmath", initcmath},
    {"errno", initerrno},
    {"future_builtins", initfuture_builtins},
    {"gc", initgc},
    {"imageop", initimageop},
    {"math", initmath},
    {"_md5", init_md5},
    {"nt", initnt},
    {"operator", initoperator},
    {"signal", initsignal},
    {"_sha", init_sha},
    {"_sha256", init_sha256},
    {"_sha512", init_sha512},
    {"strop", initstrop},
    {"time", inittime},
    {"thread", initthread},
    {"cStringIO", initcStringIO},
    {"cPickle", initcPickle},
    {"msvcrt", initmsvcrt},
    {"_locale", init_locale},
    {"_subprocess", init_subprocess},
    {"_codecs", init_codecs},
    {"_weakref", init_weakref},
    {"_hotshot", init_hotshot},
    {"_random", init_random},
    {"_bisect", init_bisect},
    {"_heapq", init_heapq},
    {"_lsprof", init_lsprof},
    {"itertools", inititertools},
    {"_collections", init_collections},
    {"_symtable", init_symtable},
    {"mmap", initmmap},
    {"_csv", init_csv},
    {"_rexa", init_rexa},
    {"parser", initparser},
    {"_winreg", init_winreg},
    {"array", initarray},
    {"_functools", init_functools},
    {"_struct", init_struct},
    {"datetime", initdatetime},
    {"_json", init_json},
    {"xxsubtype", initxxsubtype},
    {"zipimport", initzipimport},
    {"zlib", initzlib},
    {"_codecs_iso2022", init_codecs_iso2022},
    {"_codecs_jp", init_codecs_jp},
    {"_multibytecodec", init_multibytecodec},
    {"_codecs_cn", init_codecs_cn},
    {"_codecs_hk", init_codecs_hk},
    {"_codecs_kr", init_codecs_kr},
    {"_codecs_tw", init_codecs_tw},
    {"_io", init_io},
    {"marshal", initmarshal},
    {"imp", initimp},
    {"__main__", nullptr},
    {"__builtin__", nullptr},
    {"sys", nullptr},
    {"exceptions", nullptr},
    {"_warnings", init_warnings},
    {nullptr, nullptr},
};

}  // namespace

extern "C" {
OvInittabEntry *OvImport_Inittab = builtin_modules;
}
