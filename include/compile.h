/* The compiler's services to the rest of the library. */
#ifndef OV_COMPILE_H
#define OV_COMPILE_H

#include "object.h"
#include "code.h"
#include "ovarena.h"
#include "ovnode.h"

#ifdef __cplusplus
namespace ovast {
struct mod;
}
typedef ovast::mod *OvAST_mod;
#else
typedef struct mod *OvAST_mod;
#endif

OV_BEGIN_DECLS

/* The AST of a concrete syntax tree (file_input, eval_input or single_input, possibly under
 * an encoding_decl root), allocated in the arena; null with the exception set. `flags` may be
 * null. A SyntaxError comes out finished: (message, (filename, line, None, source line or
 * None)). The Unicode form takes a tree without an encoding declaration to be UTF-8. */
OvAPI_FUNC(OvAST_mod) OvAST_FromNode(const OvNode *n, OvCompilerFlags *flags,
                                     const char *filename, OvArena *arena);
OvAPI_FUNC(OvAST_mod) OvAST_FromUnicodeNode(const OvNode *n, OvCompilerFlags *flags,
                                            const char *filename, OvArena *arena);

/* Compiles the tree of a module, an interactive statement or an expression into a code
 * object (new reference), or null with the exception set. `flags` may be null; the future
 * features of the source are ORed into it. Temporary nodes come from `arena`. */
OvAPI_FUNC(OvCodeObject *) OvAST_Compile(OvAST_mod mod, const char *filename,
                                         OvCompilerFlags *flags, OvArena *arena);

/* Compiles a syntax tree: converted in an arena of its own (text without an encoding
 * declaration is taken as UTF-8), compiled without flags. New reference or null. */
OvAPI_FUNC(OvCodeObject *) OvNode_Compile(OvNode *n, const char *filename);

/* The private form of `name` inside class `privateobj`: a name that starts with two
 * underscores, does not end with two and has no dot becomes "_" + the class name without
 * its leading underscores + the name. Any other name (and any name when the class name is
 * null, no str, or only underscores) comes back unchanged. New reference, or null with
 * OverflowError when the result would be too long. */
OvAPI_FUNC(OvObject *) _Ov_Mangle(OvObject *privateobj, OvObject *name);

OV_END_DECLS

#endif /* OV_COMPILE_H */
