// The future_builtins module: the later language line's meanings of six built-in names, for
// programs that import them into their own namespace.
#include "internal/core.h"
#include "internal/modinit.h"

// Builds future_builtins from two sources. hex, oct and ascii are small wrappers defined here and
// registered through the method table; map, filter and zip are the iterator functions of
// itertools, fetched at initialisation and added under shorter names. The wrappers hand back the
// result of the runtime call unchanged, including a null on failure.
OV_SOURCE_FILE("Modules\\future_builtinsmodule");

namespace {

OvObject *builtin_hex(OvObject *, OvObject *number)
{
    return OvNumber_ToBase(number, 16);
}

OvObject *builtin_oct(OvObject *, OvObject *number)
{
    return OvNumber_ToBase(number, 8);
}

OvObject *builtin_ascii(OvObject *, OvObject *object)
{
    return OvObject_Repr(object);
}

// METH_O passes the single argument directly, so the wrappers have no argument tuple to parse.
// map, filter and zip are absent here because initfuture_builtins adds them.
OvMethodDef module_functions[] = {
    {"hex", builtin_hex, METH_O,
     "hex(number) -> string\n\n"
     "Return the hexadecimal representation of an integer or long integer."},
    {"oct", builtin_oct, METH_O,
     "oct(number) -> string\n\n"
     "Return the octal representation of an integer or long integer."},
    {"ascii", builtin_ascii, METH_O,
     "ascii(object) -> string\n\n"
     "Return the same as repr().  In Orvane 3.x, the repr() result will\n"
     "contain printable characters unescaped, while the ascii() result\n"
     "will have such characters backslash-escaped."},
    {nullptr, nullptr, 0, nullptr},
};

const char module_doc[] =
    "This module provides functions that will be builtins in Orvane 3.0,\n"
    "but that conflict with builtins that already exist in Orvane 2.x.\n"
    "\n"
    "Functions:\n"
    "\n"
    "ascii(arg) -- Returns the canonical string representation of an object.\n"
    "filter(pred, iterable) -- Returns an iterator over the items of iterable\n"
    "    for which pred is true.\n"
    "hex(arg) -- Returns the hexadecimal representation of an integer.\n"
    "map(func, *iterables) -- Returns an iterator applying func to the items\n"
    "    of the iterables in parallel.\n"
    "oct(arg) -- Returns the octal representation of an integer.\n"
    "zip(iter1 [,iter2 [...]]) -- Returns an iterator of tuples built from\n"
    "    the items of the iterables in parallel.\n"
    "\n"
    "The typical usage of this module is to replace existing builtins in a\n"
    "module's namespace:\n"
    "\n"
    "from future_builtins import ascii, filter, map, hex, oct, zip\n";

}  // namespace

extern "C" void initfuture_builtins(void)
{
    OvObject *m = Ov_InitModule4_64("future_builtins", module_functions, module_doc, nullptr,
                                    ORVANE_API_VERSION);
    if (m == nullptr)
        return;
    OvObject *itertools = OvImport_ImportModuleNoBlock("itertools");
    // The module already exists at this point, with hex, oct and ascii in place but without the
    // three iterator functions.
    if (itertools == nullptr)
        return;
    // imap, ifilter and izip under their names without the leading "i"; the first failure
    // ends the list.
    static const char *const names[] = {"imap", "ifilter", "izip"};
    for (const char *name : names) {
        OvObject *f = OvObject_GetAttrString(itertools, name);
        // name + 1 skips the first character, so "imap" is stored as "map" and "izip" as "zip".
        // The null test must come first, as a failed lookup leaves nothing to add.
        if (f == nullptr || OvModule_AddObject(m, name + 1, f) < 0)  // takes the reference
            break;
    }
    // Both the finished loop and the early break arrive here, so the import's reference is
    // released exactly once.
    Ov_DECREF(itertools);
}
