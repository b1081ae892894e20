/* Token numbers, the operator tables and the parse status codes shared by the tokenizer,
 * the parser and the parse driver. */
#ifndef OV_OVTOKEN_H
#define OV_OVTOKEN_H

#include "ovport.h"

OV_BEGIN_DECLS

enum {
    ENDMARKER = 0,
    NAME = 1,
    NUMBER = 2,
    STRING = 3,
    NEWLINE = 4,
    INDENT = 5,
    DEDENT = 6,
    LPAR = 7,
    RPAR = 8,
    LSQB = 9,
    RSQB = 10,
    COLON = 11,
    COMMA = 12,
    SEMI = 13,
    PLUS = 14,
    MINUS = 15,
    STAR = 16,
    SLASH = 17,
    VBAR = 18,
    AMPER = 19,
    LESS = 20,
    GREATER = 21,
    EQUAL = 22,
    DOT = 23,
    PERCENT = 24,
    BACKQUOTE = 25,
    LBRACE = 26,
    RBRACE = 27,
    EQEQUAL = 28,
    NOTEQUAL = 29,
    LESSEQUAL = 30,
    GREATEREQUAL = 31,
    TILDE = 32,
    CIRCUMFLEX = 33,
    LEFTSHIFT = 34,
    RIGHTSHIFT = 35,
    DOUBLESTAR = 36,
    PLUSEQUAL = 37,
    MINEQUAL = 38,
    STAREQUAL = 39,
    SLASHEQUAL = 40,
    PERCENTEQUAL = 41,
    AMPEREQUAL = 42,
    VBAREQUAL = 43,
    CIRCUMFLEXEQUAL = 44,
    LEFTSHIFTEQUAL = 45,
    RIGHTSHIFTEQUAL = 46,
    DOUBLESTAREQUAL = 47,
    DOUBLESLASH = 48,
    DOUBLESLASHEQUAL = 49,
    AT = 50,
    ATEQUAL = 51,
    RARROW = 52,
    OP = 53,
    AWAIT = 54,
    ASYNC = 55,
    NONLOCAL = 56,
    ERRORTOKEN = 57,
    N_TOKENS = 58
};

/* Symbols from this number up are nonterminals of the grammar. */
#define NT_OFFSET 256
#define FIRST_NONTERMINAL 256
#define ISTERMINAL(x) ((x) < NT_OFFSET)
#define ISNONTERMINAL(x) ((x) >= NT_OFFSET)
#define ISEOF(x) ((x) == ENDMARKER)

/* Parse status codes: the tokenizer's status, the parser's step result and the error of a
 * parse-error detail record. */
enum {
    PARSE_OK = 10,
    PARSE_EOF = 11,
    PARSE_INTERRUPTED = 12,
    PARSE_BAD_TOKEN = 13,
    PARSE_SYNTAX = 14,
    PARSE_NO_MEMORY = 15,
    PARSE_DONE = 16,
    PARSE_ERROR_SET = 17,
    PARSE_TAB_SPACE = 18,
    PARSE_TOO_LONG = 19,
    PARSE_TOO_DEEP = 20,
    PARSE_BAD_DEDENT = 21,
    PARSE_DECODE = 22,
    PARSE_EOF_IN_TRIPLE_STRING = 23,
    PARSE_EOL_IN_STRING = 24,
    PARSE_LINE_CONTINUATION = 25,
    PARSE_IO_ERROR = 26
};

/* The token names, indexed by number (N_TOKENS + 1 entries). */
OvAPI_DATA(const char *const) _OvParser_TokenNames[];

/* The operator tables: the token of one, two or three characters, OP when none. */
OvAPI_FUNC(int) OvToken_OneChar(int c);
OvAPI_FUNC(int) OvToken_TwoChars(int c1, int c2);
OvAPI_FUNC(int) OvToken_ThreeChars(int c1, int c2, int c3);

OV_END_DECLS

#endif /* OV_OVTOKEN_H */
