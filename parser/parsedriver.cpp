// The parse driver: feeds the tokenizer's tokens to the parser, adds the implied NEWLINE and
// closing DEDENTs at the end of input, and hands back the tree or a filled error record.
#include "grammar_symbols.h"
#include "internal/parsedriver.h"

// Runs a parse from source text or a file to a finished tree. The entry points prepare the error
// record and a tokenizer, then hand both to _OvParser_ParseTokens, which pulls tokens and feeds
// them to the parser until it is done or something fails. That function also frees the tokenizer,
// so the entry points must not touch it afterwards. The parser's future flags go back through the
// flags pointer, which the variants taking flags by value do not pass on to their callers.
OV_SOURCE_FILE("parser\\parsedriver");

namespace {

// Uses the object allocator because the copies end up as node texts, which the tree frees with
// OvObject_Free. With n at 0, s may be null and the result is an empty string.
char *object_copy(const char *s, size_t n)
{
    char *p = (char *)OvObject_Malloc(n + 1);
    if (p != nullptr) {
        if (n != 0)
            memcpy(p, s, n);
        p[n] = '\0';
    }
    return p;
}

// Without may_warn the warning is left off, but a tab check level of 2 or more still turns on the
// error.
void set_tab_flags(OvTokState *tok, bool may_warn)
{
    if (Ov_TabcheckFlag || Ov_VerboseFlag) {
        if (may_warn)
            tok->tab_warn = 1;
        if (Ov_TabcheckFlag >= 2)
            tok->tab_error = 1;
    }
}

}  // namespace

// The filename is kept as a pointer, so it must outlive the record. A token or expected of -1
// means that none is known.
void _OvParser_InitErrorDetail(OvParseErrorDetail *err, const char *filename)
{
    err->error = PARSE_OK;
    err->filename = filename;
    err->lineno = 0;
    err->offset = 0;
    err->text = nullptr;
    err->token = -1;
    err->expected = -1;
}

// Frees tok on every path. On entry flags holds OvPARSE_ bits; once a parser exists, it is
// overwritten with the CO_FUTURE_ bits in force at the end. Returns null on failure, with the
// details in err.
OvNode *_OvParser_ParseTokens(OvTokState *tok, OvGrammar *g, int start, OvParseErrorDetail *err,
                              int *flags)
{
    OvParserState *ps = _OvParser_New(g, start);
    if (ps == nullptr) {
        fprintf(stderr, "no mem for new parser\n");
        err->error = PARSE_NO_MEMORY;
        _OvTokenizer_Free(tok);
        return nullptr;
    }
    if (*flags & OvPARSE_PRINT_IS_FUNCTION)
        ps->future_flags |= CO_FUTURE_PRINT_FUNCTION;
    if (*flags & OvPARSE_UNICODE_LITERALS)
        ps->future_flags |= CO_FUTURE_UNICODE_LITERALS;

    // An ENDMARKER that is the very first token goes through unchanged, so empty input gets no
    // implied NEWLINE.
    bool first = true;
    bool replaced_before = false;  // the previous token was an ENDMARKER made a NEWLINE
    for (;;) {
        char *a, *b;
        int type = _OvTokenizer_Get(tok, &a, &b);
        if (type == ERRORTOKEN) {
            err->error = tok->status;
            break;
        }
        bool replaced = false;
        // The ENDMARKER directly after a replaced one is let through; otherwise each would become
        // a NEWLINE and the parser would never see the end.
        if (type == ENDMARKER && !first && !replaced_before) {
            // End of input: an implied NEWLINE, then a DEDENT for every open level.
            type = NEWLINE;
            replaced = true;
            if (!(*flags & OvPARSE_NO_IMPLIED_DEDENT)) {
                // A negative pending count stands for DEDENTs: three open levels give -3.
                // Resetting indent_level keeps a later ENDMARKER from closing the same levels
                // again.
                tok->pending = -tok->indent_level;
                tok->indent_level = 0;
            }
        }
        first = false;
        replaced_before = replaced;

        // Tokens without text have null bounds and get an empty string, so the parser always
        // receives a string it can own.
        size_t len = a != nullptr && b != nullptr && b > a ? (size_t)(b - a) : 0;
        char *str = object_copy(a, len);
        if (str == nullptr) {
            fprintf(stderr, "no mem for next token\n");
            err->error = PARSE_NO_MEMORY;
            break;
        }
        // The column is -1 when the token has no text or starts before the current line_start.
        int col = a != nullptr && a >= tok->line_start ? (int)(a - tok->line_start) : -1;
        err->error = _OvParser_AddToken(ps, type, str, tok->lineno, col, &err->expected);
        if (err->error != PARSE_OK) {
            // After PARSE_DONE the string is already part of the tree, so only the other results
            // free it here.
            if (err->error != PARSE_DONE) {
                OvObject_Free(str);
                err->token = type;
            }
            break;
        }
    }

    OvNode *n = nullptr;
    // Takes the tree out of the parser, as _OvParser_Delete would free it along with the rest.
    if (err->error == PARSE_DONE) {
        n = ps->tree;
        ps->tree = nullptr;
    }
    *flags = ps->future_flags;
    _OvParser_Delete(ps);

    if (n == nullptr) {
        // Input that ran out on its first line is reported as end of file, replacing whatever
        // error the parser gave.
        if (tok->lineno <= 1 && tok->status == PARSE_EOF)
            err->error = PARSE_EOF;
        err->lineno = tok->lineno;
        // The text must be copied before the tokenizer is freed. The offset starts as a byte
        // position in the buffer and is passed by address, so that it can follow the text into its
        // original encoding; if that gives no text, the raw bytes are used.
        if (tok->buffer != nullptr) {
            int len = (int)(tok->data_end - tok->buffer);
            err->offset = (int)(tok->cur - tok->buffer);
            err->text = _OvTokenizer_RestoreEncoding(tok, len, &err->offset);
            if (err->text == nullptr)
                err->text = object_copy(tok->buffer, (size_t)len);
        }
    } else if (tok->encoding != nullptr) {
        // The source declared its encoding: the tree goes under an encoding_decl node.
        OvNode *root = OvNode_New(encoding_decl);
        char *name = root != nullptr ? object_copy(tok->encoding, strlen(tok->encoding)) : nullptr;
        // A null name covers both failures, because no copy is made without a root, and
        // OvNode_Free accepts null.
        if (name == nullptr) {
            OvNode_Free(root);
            OvNode_Free(n);
            n = nullptr;
            err->error = PARSE_NO_MEMORY;
        } else {
            root->str = name;
            // The old root becomes a children array of one. That works because a single child has
            // a capacity of exactly one record and OvNode_New uses the same allocator as children
            // arrays.
            root->nchildren = 1;
            root->children = n;
            n = root;
        }
        OvMem_Free(tok->encoding);
        // Cleared so that _OvTokenizer_Free does not find a pointer that is already freed.
        tok->encoding = nullptr;
    }
    _OvTokenizer_Free(tok);
    return n;
}

extern "C" {

OvNode *OvParser_ParseStringFlagsFilenameEx(const char *text, const char *filename, OvGrammar *g,
                                            int start, OvParseErrorDetail *err, int *flags)
{
    _OvParser_InitErrorDetail(err, filename);
    OvTokState *tok = _OvTokenizer_FromString(text, start == file_input);
    if (tok == nullptr) {
        // A pending exception means the text could not be decoded; without one, the failure is put
        // down to memory.
        err->error = OvErr_Occurred() ? PARSE_DECODE : PARSE_NO_MEMORY;
        return nullptr;
    }
    // Only the tokenizer gets the "<string>" fallback; err->filename stays null when no name was
    // given.
    tok->filename = filename != nullptr ? filename : "<string>";
    set_tab_flags(tok, true);
    return _OvParser_ParseTokens(tok, g, start, err, flags);
}

// The flags are a local copy, so future imports found in the text are not visible to the caller.
OvNode *OvParser_ParseStringFlagsFilename(const char *text, const char *filename, OvGrammar *g,
                                          int start, OvParseErrorDetail *err, int flags)
{
    return OvParser_ParseStringFlagsFilenameEx(text, filename, g, start, err, &flags);
}

OvNode *OvParser_ParseStringFlags(const char *text, OvGrammar *g, int start,
                                  OvParseErrorDetail *err, int flags)
{
    return OvParser_ParseStringFlagsFilenameEx(text, nullptr, g, start, err, &flags);
}

OvNode *OvParser_ParseString(const char *text, OvGrammar *g, int start, OvParseErrorDetail *err)
{
    int flags = 0;
    return OvParser_ParseStringFlagsFilenameEx(text, nullptr, g, start, err, &flags);
}

OvNode *OvParser_ParseFileFlagsEx(FILE *fp, const char *filename, OvGrammar *g, int start,
                                  const char *prompt, const char *next_prompt,
                                  OvParseErrorDetail *err, int *flags)
{
    _OvParser_InitErrorDetail(err, filename);
    OvTokState *tok = _OvTokenizer_FromFile(fp, prompt, next_prompt);
    if (tok == nullptr) {
        err->error = PARSE_NO_MEMORY;
        return nullptr;
    }
    tok->filename = filename;
    // Without a filename there are no tab warnings, though tab errors can still be on.
    set_tab_flags(tok, filename != nullptr);
    return _OvParser_ParseTokens(tok, g, start, err, flags);
}

OvNode *OvParser_ParseFileFlags(FILE *fp, const char *filename, OvGrammar *g, int start,
                                const char *prompt, const char *next_prompt,
                                OvParseErrorDetail *err, int flags)
{
    return OvParser_ParseFileFlagsEx(fp, filename, g, start, prompt, next_prompt, err, &flags);
}

OvNode *OvParser_ParseFile(FILE *fp, const char *filename, OvGrammar *g, int start,
                           const char *prompt, const char *next_prompt, OvParseErrorDetail *err)
{
    int flags = 0;
    return OvParser_ParseFileFlagsEx(fp, filename, g, start, prompt, next_prompt, err, &flags);
}

}  // extern "C"
