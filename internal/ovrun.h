// Running an arena-allocated AST, which only the library sees in its node form.
#ifndef OV_INTERNAL_OVRUN_H
#define OV_INTERNAL_OVRUN_H

#include "ovrun.h"
#include "internal/ast.h"
#include "internal/symtable.h"

// Compiles the AST and evaluates it in globals/locals; the code object is released after.
OvObject *_OvRun_ModuleAST(ovast::mod_ty mod, const char *filename, OvObject *globals,
                           OvObject *locals, OvCompilerFlags *flags, OvArena *arena);

#endif
