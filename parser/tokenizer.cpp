// The tokenizer: turns source text into tokens, one per call, tracking indentation, bracket
// nesting, tab-size mode lines and the contextual tokens ASYNC, AWAIT and NONLOCAL.
// Characters come from parser/sourceinput.cpp.
#include "internal/tokenizer.h"
#include "warnings.h"

OV_SOURCE_FILE("parser\\tokenizer");

namespace {

constexpr int EOF_CHAR = -1;

inline bool is_ascii_letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_name_start(int c) { return is_ascii_letter(c) || c == '_'; }
inline bool is_name_char(int c) { return is_name_start(c) || is_digit(c); }
inline bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
inline bool is_octal(int c) { return c >= '0' && c <= '7'; }
inline bool is_binary(int c) { return c == '0' || c == '1'; }

inline int next(OvTokState *tok) { return _OvTokenizer_NextChar(tok); }
inline void backup(OvTokState *tok, int c) { _OvTokenizer_Backup(tok, c); }

// Ends the scan with a status: the rest of the line is dropped.
int fail_at_end(OvTokState *tok, int status)
{
    tok->status = status;
    tok->cur = tok->data_end;
    return ERRORTOKEN;
}

// Tabs and spaces disagree about a line's indentation. 0 to go on, else ERRORTOKEN.
int indent_error(OvTokState *tok)
{
    if (tok->tab_error)
        return fail_at_end(tok, PARSE_TAB_SPACE);
    if (tok->tab_warn) {
        OvSys_WriteStderr("%s: inconsistent use of tabs and spaces in indentation\n",
                          tok->filename);
        tok->tab_warn = 0;
    }
    return 0;
}

// A comment's tab-size mode lines: each key followed by a number from 1 to 40 sets the tab
// size, a later key overriding an earlier one.
void read_mode_lines(OvTokState *tok, const char *text)
{
    static const char *const keys[] = {"tab-width:", ":tabstop=", ":ts=", "set tabsize="};
    for (const char *key : keys) {
        const char *p = strstr(text, key);
        if (p == nullptr)
            continue;
        int size = atoi(p + strlen(key));
        if (size >= 1 && size <= 40) {
            tok->tab_size = size;
            if (Ov_VerboseFlag && !tok->hold)
                OvSys_WriteStderr("Tab size set to %d\n", size);
        }
    }
}

// Reads the rest of a decimal run whose first digit is c: digits, a single "_" allowed
// between two digits. Returns the first character after the run, or -2 after an "_" that no
// digit follows (that character is backed up). Sets *big when an 8 or a 9 occurs.
int decimal_tail(OvTokState *tok, int c, bool *big)
{
    for (;;) {
        while (is_digit(c)) {
            if (c >= '8')
                *big = true;
            c = next(tok);
        }
        if (c != '_')
            return c;
        c = next(tok);
        if (!is_digit(c)) {
            backup(tok, c);
            return -2;
        }
    }
}

// The digits of a 0x, 0o or 0b literal after its prefix letter, with an optional "_" before
// the first digit and single "_" between digits, then an optional l or L. Returns the first
// character after the number, or -2 when it is malformed.
int radix_tail(OvTokState *tok, bool (*digit)(int))
{
    int c = next(tok);
    if (c == '_')
        c = next(tok);
    if (!digit(c)) {
        backup(tok, c);
        return -2;
    }
    for (;;) {
        while (digit(c))
            c = next(tok);
        if (c != '_')
            break;
        c = next(tok);
        if (!digit(c)) {
            backup(tok, c);
            return -2;
        }
    }
    if (c == 'l' || c == 'L')
        c = next(tok);
    return c;
}

bool hex_digit(int c) { return is_hex(c); }
bool octal_digit(int c) { return is_octal(c); }
bool binary_digit(int c) { return is_binary(c); }

// Scans the rest of a number. c is the character after the part already read; `state` says
// where the scan stands. Returns NUMBER or ERRORTOKEN; the first character after the number
// is backed up.
enum class NumAt { Fraction, Exponent, Imaginary, Suffix, Done };

int finish_number(OvTokState *tok, int c, NumAt at)
{
    bool big = false;
    switch (at) {
    case NumAt::Fraction:
        // c is the first character after the "."
        if (is_digit(c)) {
            c = decimal_tail(tok, c, &big);
            if (c == -2)
                break;
        }
        if (c == 'e' || c == 'E')
            return finish_number(tok, c, NumAt::Exponent);
        if (c == 'j' || c == 'J')
            return finish_number(tok, c, NumAt::Imaginary);
        backup(tok, c);
        return NUMBER;
    case NumAt::Exponent: {
        // c is the e
        int e = c;
        c = next(tok);
        if (c == '+' || c == '-') {
            c = next(tok);
            if (!is_digit(c)) {
                backup(tok, c);
                break;
            }
        } else if (!is_digit(c)) {
            backup(tok, c);
            backup(tok, e);
            return NUMBER;
        }
        c = decimal_tail(tok, c, &big);
        if (c == -2)
            break;
        if (c == 'j' || c == 'J')
            c = next(tok);
        backup(tok, c);
        return NUMBER;
    }
    case NumAt::Imaginary:
    case NumAt::Suffix:
        // c is the j or the l: part of the number
        c = next(tok);
        backup(tok, c);
        return NUMBER;
    case NumAt::Done:
        backup(tok, c);
        return NUMBER;
    }
    tok->status = PARSE_BAD_TOKEN;
    return ERRORTOKEN;
}

int scan_number(OvTokState *tok, int c)
{
    bool big = false;
    if (c == '0') {
        c = next(tok);
        if (c == '.')
            return finish_number(tok, next(tok), NumAt::Fraction);
        if (c == 'j' || c == 'J')
            return finish_number(tok, c, NumAt::Imaginary);
        bool (*digit)(int) = nullptr;
        if (c == 'x' || c == 'X')
            digit = hex_digit;
        else if (c == 'o' || c == 'O')
            digit = octal_digit;
        else if (c == 'b' || c == 'B')
            digit = binary_digit;
        if (digit != nullptr) {
            c = radix_tail(tok, digit);
            if (c == -2) {
                tok->status = PARSE_BAD_TOKEN;
                return ERRORTOKEN;
            }
            return finish_number(tok, c, NumAt::Done);
        }
        // A plain 0: a decimal run of digits after it.
        if (c == '_') {
            c = next(tok);
            if (!is_digit(c)) {
                backup(tok, c);
                tok->status = PARSE_BAD_TOKEN;
                return ERRORTOKEN;
            }
        }
        if (is_digit(c)) {
            c = decimal_tail(tok, c, &big);
            if (c == -2) {
                tok->status = PARSE_BAD_TOKEN;
                return ERRORTOKEN;
            }
        }
        if (c == '.')
            return finish_number(tok, next(tok), NumAt::Fraction);
        if (c == 'e' || c == 'E')
            return finish_number(tok, c, NumAt::Exponent);
        if (c == 'j' || c == 'J')
            return finish_number(tok, c, NumAt::Imaginary);
        if (big) {
            backup(tok, c);
            tok->status = PARSE_BAD_TOKEN;
            return ERRORTOKEN;
        }
        if (c == 'l' || c == 'L')
            return finish_number(tok, c, NumAt::Suffix);
        return finish_number(tok, c, NumAt::Done);
    }
    c = decimal_tail(tok, c, &big);
    if (c == -2) {
        tok->status = PARSE_BAD_TOKEN;
        return ERRORTOKEN;
    }
    if (c == 'l' || c == 'L')
        return finish_number(tok, c, NumAt::Suffix);
    if (c == '.')
        return finish_number(tok, next(tok), NumAt::Fraction);
    if (c == 'e' || c == 'E')
        return finish_number(tok, c, NumAt::Exponent);
    if (c == 'j' || c == 'J')
        return finish_number(tok, c, NumAt::Imaginary);
    return finish_number(tok, c, NumAt::Done);
}

// The body of a string whose opening quote q has been read.
int scan_string(OvTokState *tok, int q)
{
    int c = next(tok);
    int quotes_needed = 1;
    if (c == q) {
        c = next(tok);
        if (c != q) {
            backup(tok, c);  // an empty string
            return STRING;
        }
        quotes_needed = 3;
    } else {
        backup(tok, c);
    }
    int quotes_seen = 0;
    for (;;) {
        c = next(tok);
        if (c == EOF_CHAR) {
            tok->status = quotes_needed == 3 ? PARSE_EOF_IN_TRIPLE_STRING : PARSE_EOL_IN_STRING;
            return ERRORTOKEN;
        }
        if (c == q) {
            if (++quotes_seen == quotes_needed)
                return STRING;
            continue;
        }
        quotes_seen = 0;
        if (c == '\n') {
            if (quotes_needed == 1) {
                backup(tok, c);
                tok->status = PARSE_EOL_IN_STRING;
                return ERRORTOKEN;
            }
            tok->continuation = 1;
        } else if (c == '\\') {
            c = next(tok);
            if (c == EOF_CHAR) {
                tok->status = PARSE_EOL_IN_STRING;
                return ERRORTOKEN;
            }
        }
    }
}

// Scans the token after a contextual name without using it up: the state is saved, the
// token scanned, and the state put back; lines read on the way are parked after the data
// end and delivered again, so the token stream is the one the scan would give without the
// lookahead. Sets *type and the token's text; false when the source failed meanwhile (the
// tokenizer's status then says why and the current token is abandoned).
bool look_ahead(OvTokState *tok, int *type, char *text, size_t text_size)
{
    OvTokState saved;
    memcpy(&saved, tok, sizeof saved);
    Ov_ssize_t cur_off = tok->cur - tok->buffer;
    Ov_ssize_t end_off = tok->data_end - tok->buffer;
    Ov_ssize_t start_off = tok->tok_start != nullptr ? tok->tok_start - tok->buffer : -1;
    Ov_ssize_t line_off = tok->line_start - tok->buffer;

    tok->hold = 1;
    char *s = nullptr, *e = nullptr;
    int t = _OvTokenizer_Scan(tok, &s, &e);
    tok->hold = 0;
    text[0] = '\0';
    if (s != nullptr && e != nullptr && e >= s && (size_t)(e - s) < text_size) {
        memcpy(text, s, (size_t)(e - s));
        text[e - s] = '\0';
    }
    *type = t;
    if (tok->buffer == nullptr)  // the source failed and dropped its buffer
        return false;

    char *base = tok->buffer;
    tok->cur = base + cur_off;
    tok->data_end = base + end_off;
    tok->tok_start = start_off >= 0 ? base + start_off : nullptr;
    tok->line_start = base + line_off;
    tok->status = saved.status;
    tok->indent_level = saved.indent_level;
    memcpy(tok->indent_stack, saved.indent_stack, sizeof tok->indent_stack);
    memcpy(tok->alt_indent_stack, saved.alt_indent_stack, sizeof tok->alt_indent_stack);
    tok->at_line_start = saved.at_line_start;
    tok->pending = saved.pending;
    tok->lineno = saved.lineno;
    tok->bracket_level = saved.bracket_level;
    tok->tab_size = saved.tab_size;
    tok->continuation = saved.continuation;
    tok->async_def = saved.async_def;
    tok->async_def_indent = saved.async_def_indent;
    tok->async_def_newline = saved.async_def_newline;
    tok->parked_next = saved.parked_next;
    return true;
}

}  // namespace

OvTokState *_OvTokenizer_New(void)
{
    OvTokState *tok = (OvTokState *)OvMem_Malloc(sizeof(OvTokState));
    if (tok == nullptr)
        return nullptr;
    memset(tok, 0, sizeof *tok);
    tok->status = PARSE_OK;
    tok->tab_size = 8;
    tok->at_line_start = 1;
    tok->alt_tab_size = 1;
    tok->parked_status = PARSE_OK;
    return tok;
}

OvTokState *_OvTokenizer_FromString(const char *text, int file_input)
{
    OvTokState *tok = _OvTokenizer_New();
    if (tok == nullptr)
        return nullptr;
    char *s = _OvTokenizer_DecodeString(text, file_input, tok);
    if (s == nullptr) {
        _OvTokenizer_Free(tok);
        return nullptr;
    }
    tok->buffer = tok->cur = tok->data_end = tok->buf_end = tok->line_start = s;
    return tok;
}

OvTokState *_OvTokenizer_FromFile(FILE *fp, const char *prompt, const char *next_prompt)
{
    OvTokState *tok = _OvTokenizer_New();
    if (tok == nullptr)
        return nullptr;
    tok->buffer = (char *)OvMem_Malloc(512);
    if (tok->buffer == nullptr) {
        _OvTokenizer_Free(tok);
        return nullptr;
    }
    tok->cur = tok->data_end = tok->line_start = tok->buffer;
    tok->buf_end = tok->buffer + 512;
    tok->fp = fp;
    tok->prompt = prompt;
    tok->next_prompt = next_prompt;
    return tok;
}

void _OvTokenizer_Free(OvTokState *tok)
{
    if (tok == nullptr)
        return;
    OvMem_Free(tok->encoding);
    Ov_XDECREF(tok->decoding_reader);
    Ov_XDECREF(tok->decoding_buffer);
    if (tok->fp != nullptr)
        OvMem_Free(tok->buffer);
    OvMem_Free(tok->translated);
    OvMem_Free(tok->parked);
    OvMem_Free(tok);
}

int _OvTokenizer_Scan(OvTokState *tok, char **p_start, char **p_end)
{
    int c;
    bool blank;
    *p_start = *p_end = nullptr;

next_line:
    tok->tok_start = nullptr;
    blank = false;

    // Indentation at the start of a line.
    if (tok->at_line_start) {
        int col = 0, altcol = 0;
        tok->at_line_start = 0;
        for (;;) {
            c = next(tok);
            if (c == ' ') {
                col++;
                altcol++;
            } else if (c == '\t') {
                col = (col / tok->tab_size + 1) * tok->tab_size;
                altcol = (altcol / tok->alt_tab_size + 1) * tok->alt_tab_size;
            } else if (c == '\f') {
                col = altcol = 0;
            } else {
                break;
            }
        }
        backup(tok, c);
        if (c == '#' || c == '\n') {
            // A comment or empty line takes no part in indentation; at the prompt an
            // entirely empty line is an ordinary line, so that it ends a compound statement.
            blank = !(col == 0 && c == '\n' && tok->prompt != nullptr);
        }
        if (!blank && tok->bracket_level == 0) {
            int level = tok->indent_level;
            if (col == tok->indent_stack[level]) {
                if (altcol != tok->alt_indent_stack[level] && indent_error(tok))
                    return ERRORTOKEN;
            } else if (col > tok->indent_stack[level]) {
                if (level + 1 >= OV_MAX_INDENT)
                    return fail_at_end(tok, PARSE_TOO_DEEP);
                if (altcol <= tok->alt_indent_stack[level] && indent_error(tok))
                    return ERRORTOKEN;
                tok->pending++;
                tok->indent_level = ++level;
                tok->indent_stack[level] = col;
                tok->alt_indent_stack[level] = altcol;
            } else {
                while (level > 0 && col < tok->indent_stack[level]) {
                    level--;
                    tok->pending--;
                }
                tok->indent_level = level;
                if (col != tok->indent_stack[level])
                    return fail_at_end(tok, PARSE_BAD_DEDENT);
                if (altcol != tok->alt_indent_stack[level] && indent_error(tok))
                    return ERRORTOKEN;
            }
        }
    }

    tok->tok_start = tok->cur;
    if (tok->pending != 0) {
        if (tok->pending < 0) {
            tok->pending++;
            return DEDENT;
        }
        tok->pending--;
        return INDENT;
    }

    // An async def ends at the first line, outside brackets, at or left of its indentation.
    if (tok->async_def && !blank && tok->bracket_level == 0 && tok->async_def_newline &&
        tok->async_def_indent >= tok->indent_level) {
        tok->async_def = 0;
        tok->async_def_indent = 0;
        tok->async_def_newline = 0;
    }

again:
    tok->tok_start = nullptr;
    do {
        c = next(tok);
    } while (c == ' ' || c == '\t' || c == '\f');
    tok->tok_start = c == EOF_CHAR ? tok->cur : tok->cur - 1;

    // A comment: no token; its text is the NEWLINE's that ends the line.
    if (c == '#') {
        char text[80];
        int n = 0;
        while (n < 79) {
            c = next(tok);
            if (c == EOF_CHAR)
                break;
            text[n++] = (char)c;
            if (c == '\n')
                break;
        }
        text[n] = '\0';
        read_mode_lines(tok, text);
        while (c != '\n' && c != EOF_CHAR)
            c = next(tok);
    }

    if (c == EOF_CHAR)
        return tok->status == PARSE_EOF ? ENDMARKER : ERRORTOKEN;

    // Names, string prefixes and the contextual tokens.
    if (is_name_start(c)) {
        bool saw_b = false, saw_r = false, saw_u = false;
        for (;;) {
            if (!(saw_b || saw_u || saw_r) && (c == 'b' || c == 'B'))
                saw_b = true;
            else if (!(saw_b || saw_u || saw_r) && (c == 'u' || c == 'U'))
                saw_u = true;
            else if (!saw_r && (c == 'r' || c == 'R'))
                saw_r = true;
            else
                break;
            c = next(tok);
            if (c == '"' || c == '\'')
                goto string;
        }
        while (is_name_char(c))
            c = next(tok);
        backup(tok, c);
        *p_start = tok->tok_start;
        *p_end = tok->cur;
        Ov_ssize_t len = tok->cur - tok->tok_start;
        if (len == 5 && tok->async_def) {
            if (memcmp(tok->tok_start, "async", 5) == 0)
                return ASYNC;
            if (memcmp(tok->tok_start, "await", 5) == 0)
                return AWAIT;
        }
        bool is_async = len == 5 && memcmp(tok->tok_start, "async", 5) == 0;
        bool is_nonlocal = len == 8 && memcmp(tok->tok_start, "nonlocal", 8) == 0;
        if ((is_async || is_nonlocal) && !tok->hold) {
            int type;
            char text[4];
            if (!look_ahead(tok, &type, text, sizeof text)) {
                *p_start = *p_end = nullptr;
                return ERRORTOKEN;
            }
            *p_start = tok->tok_start;
            *p_end = tok->cur;
            if (is_nonlocal)
                return type == NAME ? NONLOCAL : NAME;
            if (type == NAME && strcmp(text, "def") == 0) {
                tok->async_def_indent = tok->indent_level;
                tok->async_def = 1;
                return ASYNC;
            }
        }
        return NAME;
    }

    if (c == '\n') {
        tok->at_line_start = 1;
        if (blank || tok->bracket_level > 0)
            goto next_line;
        *p_start = tok->tok_start;
        *p_end = tok->cur - 1;
        tok->continuation = 0;
        if (tok->async_def)
            tok->async_def_newline = 1;
        return NEWLINE;
    }

    if (c == '.') {
        c = next(tok);
        if (is_digit(c)) {
            int t = finish_number(tok, c, NumAt::Fraction);
            *p_start = tok->tok_start;
            *p_end = tok->cur;
            return t;
        }
        backup(tok, c);
        *p_start = tok->tok_start;
        *p_end = tok->cur;
        return DOT;
    }

    if (is_digit(c)) {
        int t = scan_number(tok, c);
        *p_start = tok->tok_start;
        *p_end = tok->cur;
        return t;
    }

string:
    if (c == '\'' || c == '"') {
        int t = scan_string(tok, c);
        *p_start = tok->tok_start;
        *p_end = tok->cur;
        return t;
    }

    if (c == '\\') {
        c = next(tok);
        if (c != '\n')
            return fail_at_end(tok, PARSE_LINE_CONTINUATION);
        tok->continuation = 1;
        goto again;
    }

    // Operators.
    {
        int c2 = next(tok);
        int t2 = OvToken_TwoChars(c, c2);
        if (Ov_Ov3kWarningFlag && c == '<' && c2 == '>' && !tok->hold) {
            if (OvErr_WarnExplicit(OvExc_DeprecationWarning, "<> not supported in 3.x; use !=",
                                   tok->filename, tok->lineno, nullptr, nullptr)) {
                tok->status = PARSE_ERROR_SET;
                return ERRORTOKEN;
            }
        }
        if (t2 != OP) {
            int c3 = next(tok);
            int t3 = OvToken_ThreeChars(c, c2, c3);
            if (t3 != OP)
                t2 = t3;
            else
                backup(tok, c3);
            *p_start = tok->tok_start;
            *p_end = tok->cur;
            return t2;
        }
        backup(tok, c2);
    }
    switch (c) {
    case '(':
    case '[':
    case '{':
        tok->bracket_level++;
        break;
    case ')':
    case ']':
    case '}':
        tok->bracket_level--;
        break;
    }
    *p_start = tok->tok_start;
    *p_end = tok->cur;
    return OvToken_OneChar(c);
}

int _OvTokenizer_Get(OvTokState *tok, char **p_start, char **p_end)
{
    int result = _OvTokenizer_Scan(tok, p_start, p_end);
    if (tok->fp != nullptr && ferror(tok->fp)) {
        clearerr(tok->fp);
        tok->status = PARSE_IO_ERROR;
        result = ERRORTOKEN;
    }
    if (tok->decoding_error) {
        tok->status = PARSE_DECODE;
        result = ERRORTOKEN;
    }
    return result;
}
