// The token names and the operator tables in one place: the library's exports and the
// grammar generator (a build-time program) both read them from here.
#ifndef OV_INTERNAL_TOKENTABLES_H
#define OV_INTERNAL_TOKENTABLES_H

#include "ovtoken.h"

// Token names in token-number order, N_TOKENS + 1 of them.
#define OV_TOKEN_NAMES                                                                       \
    "ENDMARKER", "NAME", "NUMBER", "STRING", "NEWLINE", "INDENT", "DEDENT", "LPAR", "RPAR",  \
        "LSQB", "RSQB", "COLON", "COMMA", "SEMI", "PLUS", "MINUS", "STAR", "SLASH", "VBAR",  \
        "AMPER", "LESS", "GREATER", "EQUAL", "DOT", "PERCENT", "BACKQUOTE", "LBRACE",        \
        "RBRACE", "EQEQUAL", "NOTEQUAL", "LESSEQUAL", "GREATEREQUAL", "TILDE", "CIRCUMFLEX", \
        "LEFTSHIFT", "RIGHTSHIFT", "DOUBLESTAR", "PLUSEQUAL", "MINEQUAL", "STAREQUAL",       \
        "SLASHEQUAL", "PERCENTEQUAL", "AMPEREQUAL", "VBAREQUAL", "CIRCUMFLEXEQUAL",          \
        "LEFTSHIFTEQUAL", "RIGHTSHIFTEQUAL", "DOUBLESTAREQUAL", "DOUBLESLASH",               \
        "DOUBLESLASHEQUAL", "AT", "ATEQUAL", "RARROW", "OP", "AWAIT", "ASYNC", "NONLOCAL",    \
        "<ERRORTOKEN>", "<N_TOKENS>"

namespace ovtok {

// Maps a single character to its operator token by a plain switch. OP doubles as the "no match"
// result, so letters, digits, negative values such as EOF and characters like '$' all give OP. The
// three functions are independent: for "**=" they give STAR, DOUBLESTAR and DOUBLESTAREQUAL in
// turn, so a caller that wants the longest operator has to compare the longer forms too.
constexpr int one_char(int c)
{
    switch (c) {
    case '%': return PERCENT;
    case '&': return AMPER;
    case '(': return LPAR;
    case ')': return RPAR;
    case '*': return STAR;
    case '+': return PLUS;
    case ',': return COMMA;
    case '-': return MINUS;
    case '.': return DOT;
    case '/': return SLASH;
    case ':': return COLON;
    case ';': return SEMI;
    case '<': return LESS;
    case '=': return EQUAL;
    case '>': return GREATER;
    case '@': return AT;
    case '[': return LSQB;
    case ']': return RSQB;
    case '^': return CIRCUMFLEX;
    case '`': return BACKQUOTE;
    case '{': return LBRACE;
    case '|': return VBAR;
    case '}': return RBRACE;
    case '~': return TILDE;
    }
    // A lone '!' ends here as well, although it begins "!=": OP for one character does not rule
    // out a two-character operator.
    return OP;
}

// The first character picks the case and the second decides within it; a pair that matches nothing
// leaves the switch and gives OP.
constexpr int two_chars(int c1, int c2)
{
    switch (c1) {
    case '!': if (c2 == '=') return NOTEQUAL; break;
    case '%': if (c2 == '=') return PERCENTEQUAL; break;
    case '&': if (c2 == '=') return AMPEREQUAL; break;
    case '*':
        if (c2 == '*') return DOUBLESTAR;
        if (c2 == '=') return STAREQUAL;
        break;
    case '+': if (c2 == '=') return PLUSEQUAL; break;
    case '-':
        if (c2 == '=') return MINEQUAL;
        if (c2 == '>') return RARROW;
        // Without this break, "-/" would run on into the '/' case and come out as DOUBLESLASH.
        break;
    case '/':
        if (c2 == '/') return DOUBLESLASH;
        if (c2 == '=') return SLASHEQUAL;
        break;
    case '<':
        if (c2 == '<') return LEFTSHIFT;
        if (c2 == '=') return LESSEQUAL;
        // "<>" is a second spelling of "!=": both give the same token, so the token number alone
        // cannot tell them apart.
        if (c2 == '>') return NOTEQUAL;
        break;
    case '=': if (c2 == '=') return EQEQUAL; break;
    case '>':
        if (c2 == '=') return GREATEREQUAL;
        if (c2 == '>') return RIGHTSHIFT;
        break;
    case '@': if (c2 == '=') return ATEQUAL; break;
    case '^': if (c2 == '=') return CIRCUMFLEXEQUAL; break;
    case '|': if (c2 == '=') return VBAREQUAL; break;
    }
    return OP;
}

// Covers the augmented forms of the doubled operators.
constexpr int three_chars(int c1, int c2, int c3)
{
    // Each operator matched below ends in '=', so "..." is rejected here and gives OP.
    if (c3 != '=')
        return OP;
    if (c1 == '*' && c2 == '*') return DOUBLESTAREQUAL;
    if (c1 == '/' && c2 == '/') return DOUBLESLASHEQUAL;
    if (c1 == '<' && c2 == '<') return LEFTSHIFTEQUAL;
    if (c1 == '>' && c2 == '>') return RIGHTSHIFTEQUAL;
    // Reached by mixed pairs too: "<>=" gives OP although "<>" is an operator.
    return OP;
}

}  // namespace ovtok

#endif
