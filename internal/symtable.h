// The future-statement scan and the symbol table of one compilation.
#ifndef OV_INTERNAL_SYMTABLE_H
#define OV_INTERNAL_SYMTABLE_H

#include "object.h"
#include "symtable.h"
#include "internal/ast.h"

// Symbol flags: how a scope uses a name; bits 11-14 hold the resolved scope.
enum : int {
    DEF_GLOBAL = 1,
    DEF_LOCAL = 2,
    DEF_PARAM = 4,
    DEF_NONLOCAL = 8,
    USE = 16,
    DEF_FREE = 32,
    DEF_FREE_CLASS = 64,
    DEF_IMPORT = 128,
    DEF_BOUND = DEF_LOCAL | DEF_PARAM | DEF_IMPORT,
    SCOPE_OFF = 11,
    SCOPE_MASK = 15,
};

// Resolved scopes.
enum : int { LOCAL = 1, GLOBAL_EXPLICIT = 2, GLOBAL_IMPLICIT = 3, FREE = 4, CELL = 5 };

// Block types.
enum OvBlockType : int { TYPE_FUNCTION = 0, TYPE_CLASS = 1, TYPE_MODULE = 2 };

// Unoptimized bits of an entry.
enum : int { OPT_IMPORT_STAR = 1, OPT_EXEC = 2, OPT_BARE_EXEC = 4, OPT_TOP_BLOCK = 8 };

// Entry flags.
enum : unsigned {
    ENTRY_HAS_FREE = 0x1,
    ENTRY_CHILD_HAS_FREE = 0x2,
    ENTRY_IS_GENERATOR = 0x4,
    ENTRY_HAS_VARARGS = 0x8,
    ENTRY_HAS_VARKEYWORDS = 0x10,
    ENTRY_RETURNS_VALUE = 0x20,
    ENTRY_NEEDS_CLASS_CELL = 0x40,
};

struct OvSTEntryObject {
    OvObject_HEAD
    OvObject *ste_id;          // key: the address of the node that opened the scope
    OvObject *ste_symbols;     // dict: name -> flags
    OvObject *ste_name;        // "top", the def or class name, "lambda", "genexpr", ...
    OvObject *ste_varnames;    // list of parameter names
    OvObject *ste_children;    // list of nested entries, in opening order
    OvObject *ste_directives;  // list of (name, line, column), or null
    int ste_type;              // OvBlockType
    int ste_unoptimized;       // OPT_* bits
    int ste_nested;            // inside a function scope
    unsigned ste_flags;        // ENTRY_* bits
    int ste_lineno;            // first line of the scope
    int ste_opt_lineno;        // line of the first unoptimizing statement, 0 while unset
    int ste_tmpname;           // temporary-name counter
    OvSymtable *ste_table;     // owning table (not a reference)
};

struct OvSymtable {
    const char *st_filename;     // borrowed
    OvSTEntryObject *st_cur;     // entry being recorded
    OvSTEntryObject *st_top;     // the module entry
    OvObject *st_blocks;         // dict: id -> entry (holds the entries)
    OvObject *st_stack;          // list of enclosing entries
    OvObject *st_global;         // the module entry's symbols (borrowed)
    OvObject *st_private;        // class name for mangling (borrowed), or null
    OvFutureFeatures *st_future; // borrowed, may be null
};

#endif  // OV_INTERNAL_SYMTABLE_H
