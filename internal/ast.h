// The syntax tree: arena sequences, the generated node records and constructors, and the
// builder that makes a tree from the parser's concrete syntax tree.
#ifndef OV_INTERNAL_AST_H
#define OV_INTERNAL_AST_H

#include "internal/astseq.h"
#include "astnodes.h"
#include "code.h"
#include "compile.h"
#include "ovnode.h"

// The common body of OvAST_FromNode (utf8_default 0) and OvAST_FromUnicodeNode (1).
ovast::mod_ty _OvAST_FromNodeEx(const OvNode *n, OvCompilerFlags *flags, const char *filename,
                                OvArena *arena, int utf8_default);

#endif  // OV_INTERNAL_AST_H
