// Source input for the tokenizer: reads the source a line at a time from a string, a C
// stream or the interactive line reader, and keeps the line being scanned (and, while a
// token spans lines, every line since it began) in the tokenizer's buffer.
#include "internal/tokenizer.h"
#include "lineinput.h"

#include <climits>

OV_SOURCE_FILE("parser\\sourceinput");

namespace {

constexpr int EOF_CHAR = -1;
constexpr Ov_ssize_t FILE_CHUNK = 512;

// True while the buffer must keep what it holds: a token is in progress or a lookahead runs.
inline bool keeping(const OvTokState *tok) { return tok->tok_start != nullptr || tok->hold; }

// Moves every pointer into the buffer after it moved from old_base to new_base.
void rebase(OvTokState *tok, char *old_base, char *new_base)
{
    auto move = [&](char *&p) {
        if (p != nullptr)
            p = new_base + (p - old_base);
    };
    move(tok->cur);
    move(tok->data_end);
    move(tok->tok_start);
    move(tok->line_start);
    tok->buffer = new_base;
}

// Makes room for at least `more` bytes after the data end; the buffer at least doubles, so
// that reading a long line in pieces costs time in proportion to its length. False (buffer
// kept) when out of memory.
bool grow(OvTokState *tok, Ov_ssize_t more)
{
    Ov_ssize_t used = tok->data_end - tok->buffer;
    Ov_ssize_t size = used + (more > used ? more : used);
    char *old = tok->buffer;
    char *nb = (char *)OvMem_Realloc(old, (size_t)size);
    if (nb == nullptr)
        return false;
    rebase(tok, old, nb);
    tok->buf_end = nb + size;
    return true;
}

// The space after the data end, as the line reader takes it.
int room(const OvTokState *tok)
{
    Ov_ssize_t n = tok->buf_end - tok->data_end;
    return n > INT_MAX ? INT_MAX : (int)n;
}

// A lookahead read a line: its length is queued so the line is delivered again.
bool park_line(OvTokState *tok, Ov_ssize_t length)
{
    if (tok->parked_count == tok->parked_cap) {
        int cap = tok->parked_cap ? tok->parked_cap * 2 : 8;
        auto *np = (Ov_ssize_t *)OvMem_Realloc(tok->parked, sizeof(Ov_ssize_t) * (size_t)cap);
        if (np == nullptr)
            return false;
        tok->parked = np;
        tok->parked_cap = cap;
    }
    tok->parked[tok->parked_count++] = length;
    return true;
}

// Delivers the next parked line (it already lies after the data end). False when the parked
// lines are used up and the source's own end (or failure) is to be reported.
bool unpark_line(OvTokState *tok)
{
    if (tok->parked_next < tok->parked_count) {
        Ov_ssize_t length = tok->parked[tok->parked_next++];
        if (!keeping(tok) && tok->fp != nullptr && tok->cur != tok->buffer) {
            // As a fresh read would, the line starts the buffer again.
            Ov_ssize_t rest = 0;
            for (int i = tok->parked_next - 1; i < tok->parked_count; i++)
                rest += tok->parked[i];
            memmove(tok->buffer, tok->cur, (size_t)rest);
            tok->cur = tok->data_end = tok->buffer;
        } else if (!keeping(tok) && tok->fp == nullptr) {
            tok->buffer = tok->cur;
        }
        tok->line_start = tok->cur;
        tok->data_end = tok->cur + length;
        tok->lineno++;
        if (!tok->hold && tok->parked_next == tok->parked_count)
            tok->parked_next = tok->parked_count = 0;
        return true;
    }
    tok->status = tok->parked_status;
    if (!tok->hold)
        tok->parked_status = PARSE_OK;
    tok->cur = tok->data_end;
    return false;
}

// A string source's next line, up to and with its line feed.
bool read_string_line(OvTokState *tok)
{
    char *p = tok->cur;
    if (*p == '\0') {
        tok->status = PARSE_EOF;
        return false;
    }
    char *e = strchr(p, '\n');
    e = e != nullptr ? e + 1 : p + strlen(p);
    if (!keeping(tok))
        tok->buffer = tok->cur;
    tok->line_start = tok->cur;
    tok->lineno++;
    tok->data_end = tok->buf_end = e;
    return true;
}

// An interactive line from the line reader, re-encoded from the console's encoding.
bool read_interactive_line(OvTokState *tok)
{
    char *line = OvOS_Readline(stdin, stdout, tok->prompt);
    if (tok->next_prompt != nullptr)
        tok->prompt = tok->next_prompt;
    if (line == nullptr) {
        tok->status = PARSE_INTERRUPTED;
        return false;
    }
    if (*line == '\0') {
        OvMem_Free(line);
        tok->status = PARSE_EOF;
        return false;
    }
    if (_OvTokenizer_StdinDecode(tok, &line) < 0) {
        OvMem_Free(line);
        return false;
    }
    tok->lineno++;
    size_t n = strlen(line);
    if (keeping(tok) && tok->buffer != nullptr) {
        Ov_ssize_t used = tok->cur - tok->buffer;
        char *old = tok->buffer;
        char *nb = (char *)OvMem_Realloc(old, (size_t)used + n + 1);
        if (nb == nullptr) {
            OvMem_Free(old);
            OvMem_Free(line);
            tok->buffer = tok->cur = tok->data_end = tok->buf_end = tok->tok_start = nullptr;
            tok->line_start = nullptr;
            tok->status = PARSE_NO_MEMORY;
            return false;
        }
        rebase(tok, old, nb);
        memcpy(nb + used, line, n + 1);
        OvMem_Free(line);
        tok->cur = tok->line_start = nb + used;
        tok->data_end = tok->cur + n;
        tok->buf_end = tok->data_end + 1;
    } else {
        OvMem_Free(tok->buffer);
        tok->buffer = tok->cur = tok->line_start = line;
        tok->data_end = line + n;
        tok->buf_end = tok->data_end + 1;
    }
    return true;
}

// A file source's next line, whole however long, ending in a line feed.
bool read_file_line(OvTokState *tok)
{
    char *line;
    if (!keeping(tok)) {
        tok->cur = tok->data_end = tok->buffer;
        if (_OvTokenizer_ReadLineDecoded(tok->buffer, (int)(tok->buf_end - tok->buffer), tok) ==
            nullptr) {
            if (!tok->decoding_error)
                tok->status = PARSE_EOF;
            return false;
        }
        tok->data_end = tok->buffer + strlen(tok->buffer);
        line = tok->buffer;
    } else {
        if (_OvTokenizer_CodecAtEnd(tok)) {
            if (!tok->decoding_error)
                tok->status = PARSE_EOF;
            return false;
        }
        if (tok->buf_end - tok->data_end < 2 && !grow(tok, FILE_CHUNK)) {
            tok->status = PARSE_NO_MEMORY;
            tok->cur = tok->data_end;
            return false;
        }
        Ov_ssize_t at = tok->data_end - tok->buffer;
        if (_OvTokenizer_ReadLineDecoded(tok->data_end, room(tok),
                                         tok) == nullptr) {
            if (!tok->decoding_error)
                tok->status = PARSE_EOF;
            return false;
        }
        tok->cur = tok->buffer + at;
        tok->data_end = tok->cur + strlen(tok->cur);
        line = tok->cur;
    }
    tok->lineno++;
    Ov_ssize_t line_off = line - tok->buffer;
    while (tok->data_end == tok->buffer + line_off || tok->data_end[-1] != '\n') {
        // The line goes on: read the rest into more room.
        Ov_ssize_t cur_off = tok->cur - tok->buffer;
        if (!grow(tok, FILE_CHUNK)) {
            tok->status = PARSE_NO_MEMORY;
            tok->cur = tok->data_end;
            return false;
        }
        tok->cur = tok->buffer + cur_off;
        if (_OvTokenizer_ReadLineDecoded(tok->data_end, room(tok),
                                         tok) == nullptr) {
            if (tok->decoding_error)
                return false;
            // A last line without a line feed gets one.
            *tok->data_end++ = '\n';
            *tok->data_end = '\0';
            break;
        }
        tok->data_end += strlen(tok->data_end);
    }
    tok->line_start = tok->buffer + line_off;
    tok->cur = tok->line_start;
    if (tok->data_end - tok->line_start >= 2 && tok->data_end[-2] == '\r') {
        tok->data_end[-2] = '\n';
        tok->data_end[-1] = '\0';
        tok->data_end--;
    }
    return true;
}

}  // namespace

int _OvTokenizer_NextChar(OvTokState *tok)
{
    for (;;) {
        if (tok->cur != tok->data_end)
            return (unsigned char)*tok->cur++;
        if (tok->status != PARSE_OK)
            return EOF_CHAR;
        if (tok->parked_next < tok->parked_count || tok->parked_status != PARSE_OK) {
            if (!unpark_line(tok))
                return EOF_CHAR;
            continue;
        }
        Ov_ssize_t before = tok->data_end - tok->buffer;
        bool ok;
        if (tok->fp == nullptr)
            ok = read_string_line(tok);
        else if (tok->prompt != nullptr)
            ok = read_interactive_line(tok);
        else
            ok = read_file_line(tok);
        if (tok->status != PARSE_OK) {
            if (tok->hold)
                tok->parked_status = tok->status;
            if (tok->prompt != nullptr)
                OvSys_WriteStderr("\n");
            tok->cur = tok->data_end;
            return EOF_CHAR;
        }
        if (!ok)
            return EOF_CHAR;
        if (tok->hold) {
            // The lookahead goes on past this line; the real scan gets it again from the
            // queue once the lookahead has put the state back.
            if (!park_line(tok, (tok->data_end - tok->buffer) - before)) {
                tok->status = PARSE_NO_MEMORY;
                tok->cur = tok->data_end;
                return EOF_CHAR;
            }
            tok->parked_next = tok->parked_count;
        }
    }
}

void _OvTokenizer_Backup(OvTokState *tok, int c)
{
    if (c == EOF_CHAR)
        return;
    if (--tok->cur < tok->buffer)
        Ov_FatalError("tok_backup: beginning of buffer");
    if ((unsigned char)*tok->cur != (unsigned char)c)
        *tok->cur = (char)c;
}
