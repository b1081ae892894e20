/* Running source text and files, the interactive loop, compiling strings, parse errors as
 * exceptions, and printing exceptions that nobody caught. */
#ifndef OV_OVRUN_H
#define OV_OVRUN_H

#include <stdio.h>
#include "object.h"
#include "code.h"
#include "ovnode.h"
#include "ovparse.h"
#include "ovarena.h"
#include "compile.h"
#include "symtable.h"

OV_BEGIN_DECLS

/* Start symbols: one interactive statement, a module, an expression. */
#define Ov_single_input 256
#define Ov_file_input 257
#define Ov_eval_input 258

/* Run source as a module body in __main__'s dict: 0, or -1 after printing the exception. */
OvAPI_FUNC(int) OvRun_SimpleStringFlags(const char *source, OvCompilerFlags *flags);
OvAPI_FUNC(int) OvRun_SimpleString(const char *source);
/* Parse as "<string>", compile and evaluate: the value (None for modules) or null. */
OvAPI_FUNC(OvObject *) OvRun_StringFlags(const char *source, int start, OvObject *globals,
                                         OvObject *locals, OvCompilerFlags *flags);
OvAPI_FUNC(OvObject *) OvRun_String(const char *source, int start, OvObject *globals,
                                    OvObject *locals);
/* The same from a stream, closed after parsing when closeit is set. */
OvAPI_FUNC(OvObject *) OvRun_FileExFlags(FILE *fp, const char *filename, int start,
                                         OvObject *globals, OvObject *locals, int closeit,
                                         OvCompilerFlags *flags);
OvAPI_FUNC(OvObject *) OvRun_FileFlags(FILE *fp, const char *filename, int start,
                                       OvObject *globals, OvObject *locals,
                                       OvCompilerFlags *flags);
OvAPI_FUNC(OvObject *) OvRun_FileEx(FILE *fp, const char *filename, int start,
                                    OvObject *globals, OvObject *locals, int closeit);
OvAPI_FUNC(OvObject *) OvRun_File(FILE *fp, const char *filename, int start, OvObject *globals,
                                  OvObject *locals);
/* Runs a source or compiled file in __main__: 0, or -1 after printing the exception. */
OvAPI_FUNC(int) OvRun_SimpleFileExFlags(FILE *fp, const char *filename, int closeit,
                                        OvCompilerFlags *flags);
OvAPI_FUNC(int) OvRun_SimpleFileEx(FILE *fp, const char *filename, int closeit);
OvAPI_FUNC(int) OvRun_SimpleFile(FILE *fp, const char *filename);
/* The interactive loop on a terminal (or under -i for stdin), else the file as a script. */
OvAPI_FUNC(int) OvRun_AnyFileExFlags(FILE *fp, const char *filename, int closeit,
                                     OvCompilerFlags *flags);
OvAPI_FUNC(int) OvRun_AnyFileFlags(FILE *fp, const char *filename, OvCompilerFlags *flags);
OvAPI_FUNC(int) OvRun_AnyFileEx(FILE *fp, const char *filename, int closeit);
OvAPI_FUNC(int) OvRun_AnyFile(FILE *fp, const char *filename);
/* The read-eval-print loop: 0 at the end of input. One statement: 0, -1 after printing an
 * error, or PARSE_EOF at the end of input. */
OvAPI_FUNC(int) OvRun_InteractiveLoopFlags(FILE *fp, const char *filename,
                                           OvCompilerFlags *flags);
OvAPI_FUNC(int) OvRun_InteractiveLoop(FILE *fp, const char *filename);
OvAPI_FUNC(int) OvRun_InteractiveOneFlags(FILE *fp, const char *filename,
                                          OvCompilerFlags *flags);
OvAPI_FUNC(int) OvRun_InteractiveOne(FILE *fp, const char *filename);
/* 1 when the stream is a terminal, or under -i for stdin's names. */
OvAPI_FUNC(int) Ov_FdIsInteractive(FILE *fp, const char *filename);

/* A code object for the source (null on failure). */
OvAPI_FUNC(OvObject *) Ov_CompileStringFlags(const char *source, const char *filename, int start,
                                             OvCompilerFlags *flags);
OvAPI_FUNC(OvObject *) Ov_CompileString(const char *source, const char *filename, int start);

/* Parses a string (file name null: "<string>") into an AST in the arena; the future bits met
 * are ORed into *flags (which may be null). Null with the exception set. */
OvAPI_FUNC(OvAST_mod) OvParser_ASTFromString(const char *source, const char *filename, int start,
                                             OvCompilerFlags *flags, OvArena *arena);
/* The same from a stream, with prompts when ps1/ps2 are given; the parse status of a failure
 * goes to *errcode when it is not null. Source without an encoding declaration is UTF-8. */
OvAPI_FUNC(OvAST_mod) OvParser_ASTFromFile(FILE *fp, const char *filename, int start,
                                           const char *ps1, const char *ps2,
                                           OvCompilerFlags *flags, int *errcode,
                                           OvArena *arena);
/* The symbol table of the source, built without future features (free it with
 * OvSymtable_Free), or null with the exception set. */
OvAPI_FUNC(OvSymtable *) Ov_SymtableString(const char *source, const char *filename, int start);

/* Syntax trees only (free them with OvNode_Free); null with the exception set. */
OvAPI_FUNC(OvNode *) OvParser_SimpleParseStringFlags(const char *source, int start, int flags);
OvAPI_FUNC(OvNode *) OvParser_SimpleParseString(const char *source, int start);
OvAPI_FUNC(OvNode *) OvParser_SimpleParseFileFlags(FILE *fp, const char *filename, int start,
                                                   int flags);
OvAPI_FUNC(OvNode *) OvParser_SimpleParseFile(FILE *fp, const char *filename, int start);
/* Turns a parse failure into the pending exception (SyntaxError and its relatives); frees the
 * record's text. */
OvAPI_FUNC(void) OvParser_SetError(OvParseErrorDetail *err);
OvAPI_FUNC(void) _OvParser_ErrorToException(OvParseErrorDetail *err);

/* Prints and clears the pending exception through sys.excepthook; a SystemExit ends the
 * process (unless -i). With set_sys_last_vars, sys.last_type/value/traceback keep it. */
OvAPI_FUNC(void) OvErr_PrintEx(int set_sys_last_vars);
OvAPI_FUNC(void) OvErr_Print(void);
/* The standard report of an exception on sys.stderr. */
OvAPI_FUNC(void) OvErr_Display(OvObject *type, OvObject *value, OvObject *traceback);

OV_END_DECLS

#endif /* OV_OVRUN_H */
