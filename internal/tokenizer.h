// The tokenizer's state and its internal entry points: scanning (parser/tokenizer.cpp) and
// reading and decoding the source (parser/sourceinput.cpp).
#ifndef OV_INTERNAL_TOKENIZER_H
#define OV_INTERNAL_TOKENIZER_H

#include "internal/core.h"

#define OV_MAX_INDENT 100

struct OvTokState {
    char *buffer;      // start of the buffered text
    char *cur;         // next character to deliver
    char *data_end;    // end of the valid data
    char *buf_end;     // end of the allocated buffer
    char *tok_start;   // start of the token being scanned, null between tokens
    int status;        // parse status code; PARSE_OK while input can be read
    FILE *fp;          // null for a string source
    int tab_size;
    int indent_level;  // index of the top of the indent stack
    int indent_stack[OV_MAX_INDENT];
    int at_line_start;
    int pending;       // INDENTs still to deliver when positive, DEDENTs when negative
    const char *prompt;       // null for non-interactive sources
    const char *next_prompt;
    int lineno;
    int bracket_level;
    const char *filename;     // not owned
    int tab_warn;
    int tab_error;
    int alt_tab_size;
    int alt_indent_stack[OV_MAX_INDENT];
    int decoding_state;       // 0 unknown, 1 raw bytes, -1 lines from a codec reader
    int decoding_error;
    int coding_spec_read;
    char *encoding;           // C heap, null when none
    int continuation;
    char *line_start;
    OvObject *decoding_reader;
    OvObject *decoding_buffer;
    const char *str_encoding;
    const char *str_pos;
    char *translated;         // C-heap copy of a string source, owned
    int async_def;
    int async_def_indent;
    int async_def_newline;

    // Lookahead support (see _OvTokenizer_Scan): while `hold` is set every line read is
    // appended to the buffer; lines read by a lookahead are given back by parking them after
    // data_end, their lengths queued in parked[parked_next .. parked_count), to be delivered
    // again without another read; parked_status is the status the source reported after them.
    int hold;
    int parked_status;
    int parked_next;
    int parked_count;
    int parked_cap;
    Ov_ssize_t *parked;
};

// Creation and scanning.
OvTokState *_OvTokenizer_New(void);
OvTokState *_OvTokenizer_FromString(const char *text, int file_input);
OvTokState *_OvTokenizer_FromFile(FILE *fp, const char *prompt, const char *next_prompt);
void _OvTokenizer_Free(OvTokState *tok);
int _OvTokenizer_Get(OvTokState *tok, char **start, char **end);
int _OvTokenizer_Scan(OvTokState *tok, char **start, char **end);

// Reading characters and lines.
int _OvTokenizer_NextChar(OvTokState *tok);
void _OvTokenizer_Backup(OvTokState *tok, int c);

// Source decoding.
char *_OvTokenizer_DecodeString(const char *text, int file_input, OvTokState *tok);
char *_OvTokenizer_ReadLineDecoded(char *dest, int size, OvTokState *tok);
int _OvTokenizer_CodecAtEnd(OvTokState *tok);
int _OvTokenizer_StdinDecode(OvTokState *tok, char **line);
char *_OvTokenizer_RestoreEncoding(OvTokState *tok, int length, int *offset);
int _OvTokenizer_CheckCodingSpec(const char *line, Ov_ssize_t size, OvTokState *tok, int string_source);
// The normalised form of an encoding name into buf (at least 13 bytes): "utf-8",
// "iso-8859-1" or the name as written.
const char *_OvTokenizer_NormalEncodingName(const char *name, char *buf);
// 0 when the first `size` bytes hold valid UTF-8 in the loose sense the source check uses,
// else the offset + 1 of the first invalid byte.
Ov_ssize_t _OvTokenizer_ValidUTF8(const unsigned char *s, Ov_ssize_t size);

#endif
