// The syntax tree: arena sequences, the generated node records and constructors, and the
// builder that makes a tree from the parser's concrete syntax tree.
#ifndef OV_INTERNAL_AST_H
#define OV_INTERNAL_AST_H

#include "internal/astseq.h"
#include "astnodes.h"
#include "code.h"
#include "ovnode.h"

// The AST of a parse tree (file_input, eval_input or single_input, optionally under an
// encoding_decl root), allocated in the arena; null with the exception set. SyntaxErrors
// come out finished: (message, (filename, line, None, source line or None)). flags may be
// null. The Unicode form takes a tree without an encoding declaration to be UTF-8.
ovast::mod_ty OvAST_FromNode(const OvNode *n, OvCompilerFlags *flags, const char *filename,
                             OvArena *arena);
ovast::mod_ty OvAST_FromUnicodeNode(const OvNode *n, OvCompilerFlags *flags,
                                    const char *filename, OvArena *arena);
ovast::mod_ty _OvAST_FromNodeEx(const OvNode *n, OvCompilerFlags *flags, const char *filename,
                                OvArena *arena, int utf8_default);

#endif  // OV_INTERNAL_AST_H
