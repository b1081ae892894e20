// Parsing to the syntax tree of the compiler and running such a tree; these take and give the
// arena-allocated AST, which only the library sees.
#ifndef OV_INTERNAL_OVRUN_H
#define OV_INTERNAL_OVRUN_H

#include "internal/ast.h"
#include "internal/symtable.h"

// Parses a string (file name null: "<string>") into an AST in the arena; the future bits met
// are ORed into *flags (which may be null). Null with the exception set.
ovast::mod_ty OvParser_ASTFromString(const char *source, const char *filename, int start,
                                     OvCompilerFlags *flags, OvArena *arena);
// The same from a stream, with prompts when ps1/ps2 are given; the parse status of a failure
// goes to *errcode when it is not null. Source without an encoding declaration is UTF-8.
ovast::mod_ty OvParser_ASTFromFile(FILE *fp, const char *filename, int start, const char *ps1,
                                   const char *ps2, OvCompilerFlags *flags, int *errcode,
                                   OvArena *arena);
// Compiles the AST and evaluates it in globals/locals; the code object is released after.
OvObject *_OvRun_ModuleAST(ovast::mod_ty mod, const char *filename, OvObject *globals,
                           OvObject *locals, OvCompilerFlags *flags, OvArena *arena);
// The symbol table of the source (free with OvSymtable_Free), or null.
OvSymtable *Ov_SymtableString(const char *source, const char *filename, int start);

#endif
