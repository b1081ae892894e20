// The parse driver's token loop, shared by its entry points.
#ifndef OV_INTERNAL_PARSEDRIVER_H
#define OV_INTERNAL_PARSEDRIVER_H

#include "internal/parser.h"
#include "internal/tokenizer.h"
#include "ovparse.h"

void _OvParser_InitErrorDetail(OvParseErrorDetail *err, const char *filename);
// Runs the parse to its end and frees the tokenizer.
OvNode *_OvParser_ParseTokens(OvTokState *tok, OvGrammar *g, int start, OvParseErrorDetail *err,
                              int *flags);

#endif
