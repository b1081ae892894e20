// The built-in module table: every module compiled into the library, with its init function,
// in one definition. Modules that start-up builds itself have no init function.
#include "internal/core.h"
#include "internal/modinit.h"

OV_SOURCE_FILE("Orvane\\config");

namespace {

OvInittabEntry builtin_modules[] = {
    {"gc", initgc},
    {"strop", initstrop},
    {"_weakref", init_weakref},
    {"marshal", initmarshal},
    {"__main__", nullptr},
    {"__builtin__", nullptr},
    {"sys", nullptr},
    {"exceptions", nullptr},
    {"_warnings", init_warnings},
    {"nt", initnt},
    {"math", initmath},
    {"cmath", initcmath},
    {"_random", init_random},
    {"_heapq", init_heapq},
    {"_bisect", init_bisect},
    {"itertools", inititertools},
    {"operator", initoperator},
    {"_functools", init_functools},
    {nullptr, nullptr},
};

}  // namespace

extern "C" {
OvInittabEntry *OvImport_Inittab = builtin_modules;
}
