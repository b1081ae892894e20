/* The parse driver: source text or a C stream in, a concrete syntax tree or an error out. */
#ifndef OV_OVPARSE_H
#define OV_OVPARSE_H

#include "ovgrammar.h"
#include "ovnode.h"

OV_BEGIN_DECLS

/* Where and why a parse failed. */
typedef struct {
    int error;              /* parse status code: PARSE_OK initially, PARSE_DONE on success */
    const char *filename;   /* as given, not owned */
    int lineno;
    int offset;
    char *text;             /* OvObject_Malloc copy of the line, or null; the consumer frees it */
    int token;              /* the token that could not be used, -1 when none */
    int expected;           /* the one token that would have fitted, -1 when not unique */
} OvParseErrorDetail;

/* Parser flags. */
#define OvPARSE_NO_IMPLIED_DEDENT 0x0002
#define OvPARSE_PRINT_IS_FUNCTION 0x0004
#define OvPARSE_UNICODE_LITERALS 0x0008

/* Each returns the root of the tree (free it with OvNode_Free) or null with the record
 * filled. The forms taking a pointer to the flags write the future flags found back. */
OvAPI_FUNC(OvNode *) OvParser_ParseString(const char *text, OvGrammar *g, int start,
                                          OvParseErrorDetail *err);
OvAPI_FUNC(OvNode *) OvParser_ParseStringFlags(const char *text, OvGrammar *g, int start,
                                               OvParseErrorDetail *err, int flags);
OvAPI_FUNC(OvNode *) OvParser_ParseStringFlagsFilename(const char *text, const char *filename,
                                                       OvGrammar *g, int start,
                                                       OvParseErrorDetail *err, int flags);
OvAPI_FUNC(OvNode *) OvParser_ParseStringFlagsFilenameEx(const char *text, const char *filename,
                                                         OvGrammar *g, int start,
                                                         OvParseErrorDetail *err, int *flags);
OvAPI_FUNC(OvNode *) OvParser_ParseFile(FILE *fp, const char *filename, OvGrammar *g, int start,
                                        const char *prompt, const char *next_prompt,
                                        OvParseErrorDetail *err);
OvAPI_FUNC(OvNode *) OvParser_ParseFileFlags(FILE *fp, const char *filename, OvGrammar *g,
                                             int start, const char *prompt,
                                             const char *next_prompt, OvParseErrorDetail *err,
                                             int flags);
OvAPI_FUNC(OvNode *) OvParser_ParseFileFlagsEx(FILE *fp, const char *filename, OvGrammar *g,
                                               int start, const char *prompt,
                                               const char *next_prompt,
                                               OvParseErrorDetail *err, int *flags);

OV_END_DECLS

#endif /* OV_OVPARSE_H */
