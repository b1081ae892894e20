// The _symtable module: the compiler's symbol table of a piece of source, and the constants
// that decode its entries and symbol flags.
#include "internal/core.h"
#include "internal/modinit.h"
#include "internal/symtable.h"

#include <cstring>

// Compiles a source string only as far as its symbol table and hands the top-level scope entry to
// the caller as an object. The init function readies the entry type first, then registers the one
// function and copies the flag constants into the module, so that callers can decode the integers
// an entry holds.
OV_SOURCE_FILE("Modules\\_symtablemodule");

namespace {

OvObject *symtable_symtable(OvObject *, OvObject *args)
{
    char *source, *filename, *kind;
    // The three strings are borrowed from args, so they must not be freed here.
    if (!OvArg_ParseTuple(args, "sss:symtable", &source, &filename, &kind))
        return nullptr;
    int start;
    // The mode picks the grammar's start symbol: "eval" gives 258, for instance, while "Exec"
    // matches nothing and raises ValueError, as the comparison is case-sensitive.
    if (strcmp(kind, "exec") == 0)
        start = 257;  // file_input
    else if (strcmp(kind, "eval") == 0)
        start = 258;  // eval_input
    else if (strcmp(kind, "single") == 0)
        start = 256;  // single_input
    else {
        OvErr_SetString(OvExc_ValueError,
                        "symtable() arg 3 must be 'exec' or 'eval' or 'single'");
        return nullptr;
    }
    OvSymtable *st = Ov_SymtableString(source, filename, start);
    if (st == nullptr)
        return nullptr;
    // st_top belongs to the table, so a reference of our own has to be taken before the table is
    // freed; in the other order the entry could die with it.
    OvObject *top = (OvObject *)st->st_top;
    Ov_INCREF(top);
    OvSymtable_Free(st);
    return top;
}

OvMethodDef symtable_methods[] = {
    {"symtable", symtable_symtable, METH_VARARGS,
     "Return symbol and scope dictionaries used internally by compiler."},
    {nullptr, nullptr, 0, nullptr},
};

// Left column of the table first, then the right.
const struct {
    const char *name;
    int value;
} constants[] = {
    {"USE", USE},
    {"DEF_GLOBAL", DEF_GLOBAL},
    {"DEF_LOCAL", DEF_LOCAL},
    {"DEF_PARAM", DEF_PARAM},
    {"DEF_FREE", DEF_FREE},
    {"DEF_FREE_CLASS", DEF_FREE_CLASS},
    {"DEF_IMPORT", DEF_IMPORT},
    {"DEF_BOUND", DEF_BOUND},
    {"SCOPE_OFF", SCOPE_OFF},
    {"SCOPE_MASK", SCOPE_MASK},
    {"TYPE_FUNCTION", TYPE_FUNCTION},
    {"TYPE_CLASS", TYPE_CLASS},
    {"TYPE_MODULE", TYPE_MODULE},
    {"OPT_IMPORT_STAR", OPT_IMPORT_STAR},
    {"OPT_EXEC", OPT_EXEC},
    {"OPT_BARE_EXEC", OPT_BARE_EXEC},
    {"LOCAL", LOCAL},
    {"GLOBAL_EXPLICIT", GLOBAL_EXPLICIT},
    {"GLOBAL_IMPLICIT", GLOBAL_IMPLICIT},
    {"FREE", FREE},
    {"CELL", CELL},
};

}  // namespace

extern "C" void init_symtable(void)
{
    // A type already marked ready is not readied again.
    if (!(OvSTEntry_Type.tp_flags & Ov_TPFLAGS_READY) && OvType_Ready(&OvSTEntry_Type) < 0)
        return;
    OvObject *m = Ov_InitModule4_64("_symtable", symtable_methods, nullptr, nullptr, 1013);
    if (m == nullptr)
        return;
    for (auto &c : constants)
        if (OvModule_AddIntConstant(m, c.name, c.value) < 0)
            OvErr_Clear();  // a constant that cannot be added is skipped
}
