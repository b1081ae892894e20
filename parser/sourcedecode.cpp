// Source decoding: the byte-order mark and encoding declarations of the first two lines,
// re-encoding of declared sources and console input to UTF-8, the UTF-8 check of undeclared
// files, and the conversion of a line back into its encoding for syntax-error texts.
#include <string>
#include <string_view>

#include "internal/tokenizer.h"
#include "internal/fileobject.h"
#include "codecs.h"
#include "unicodecodecs.h"
#include "unicodeobject.h"

// Brings source text to the UTF-8 bytes the scanner reads, with latin-1 left as written. A string
// source is converted whole by _OvTokenizer_DecodeString; a file source passes piece by piece
// through _OvTokenizer_ReadLineDecoded, where decoding_state goes from 0 (byte-order mark not yet
// looked for) to 1 (raw bytes) and to -1 once a declaration installs a codec reader. Both paths
// share _OvTokenizer_CheckCodingSpec, which records its findings in tok->encoding and
// coding_spec_read. When a file read fails, read_failed sets decoding_error, which is how callers
// tell a failure from the end of input, since both come back as null.
OV_SOURCE_FILE("parser\\sourcedecode");

namespace {

// The caller owns the copy and releases it with OvMem_Free. A null result raises no exception, so
// callers report the lack of memory themselves.
char *heap_copy(const char *s)
{
    size_t n = strlen(s) + 1;
    char *p = (char *)OvMem_Malloc(n);
    if (p != nullptr)
        memcpy(p, s, n);
    return p;
}

bool set_encoding(OvTokState *tok, const char *name)
{
    char *copy = heap_copy(name);
    if (copy == nullptr) {
        OvErr_NoMemory();
        return false;
    }
    // The old name is freed after the copy succeeded, so a failure leaves tok->encoding intact,
    // and `name` may even point into the old value.
    OvMem_Free(tok->encoding);
    tok->encoding = copy;
    return true;
}

inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\014'; }

inline bool is_name_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_' || c == '.';
}

// The encoding a declaration on this line names, normalised, copied into `out`; false when
// the line declares none.
bool find_declaration(const char *s, Ov_ssize_t n, std::string_view *name)
{
    const char *hash = nullptr;
    // A hash needs at least seven bytes from itself onwards to be accepted here, as "coding" and
    // its separator alone take seven; shorter lines skip the loop.
    for (Ov_ssize_t i = 0; i < n - 6; i++) {
        if (s[i] == '#') {
            hash = s + i;
            break;
        }
        if (!is_blank(s[i]))
            return false;
    }
    if (hash == nullptr)
        return false;
    // In "# -*- coding: latin-1 -*-" the match at "coding" leaves p after the colon, the blank is
    // skipped, and the name runs to the next blank: "latin-1". The result is a view into the
    // caller's line, without a terminator and in its written spelling.
    for (const char *t = hash; t + 7 <= s + n; t++) {
        if (memcmp(t, "coding", 6) != 0 || (t[6] != ':' && t[6] != '='))
            continue;
        const char *p = t + 7;
        while (p < s + n && (*p == ' ' || *p == '\t'))
            p++;
        const char *b = p;
        while (p < s + n && is_name_char(*p))
            p++;
        // A separator with no name after it does not end the search; a later "coding" in the same
        // comment may still match.
        if (p > b) {
            *name = std::string_view(b, (size_t)(p - b));
            return true;
        }
    }
    return false;
}

bool starts_with(const char *s, const char *prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

// The line reader used where a codec offers no stream reader of its own: each raw line of
// the stream (CR and CR LF read as LF) decoded strictly with the codec. Its self is the
// pair (file, encoding name); at end of input it returns the empty unicode string.
OvObject *line_reader_readline(OvObject *self, OvObject *)
{
    FILE *fp = OvFile_AsFile(OvTuple_GET_ITEM(self, 0));
    const char *encoding = OvString_AS_STRING(OvTuple_GET_ITEM(self, 1));
    if (fp == nullptr) {
        OvErr_SetString(OvExc_ValueError, "I/O operation on closed file");
        return nullptr;
    }
    std::string line;
    char piece[512];
    // Pieces are joined up to the line feed before decoding, so a multibyte sequence that
    // straddles two pieces reaches the codec whole.
    while (_OvFile_UniversalFgets(piece, (int)sizeof piece, fp) != nullptr) {
        line += piece;
        if (!line.empty() && line.back() == '\n')  // a piece may begin with a NUL
            break;
    }
    // A null from the reader means either end of input or a failed read, so the stream's flag
    // decides before what was gathered is decoded.
    if (ferror(fp)) {
        clearerr(fp);
        return OvErr_SetFromErrno(OvExc_IOError);
    }
    return OvUnicodeUCS2_Decode(line.data(), (Ov_ssize_t)line.size(), encoding, "strict");
}

OvMethodDef line_reader_def = {"readline", line_reader_readline, METH_NOARGS,
                               "readline() -> the next source line, decoded"};

// The pair becomes the function's self, which is where line_reader_readline finds the file and the
// encoding name on each call.
OvObject *line_reader(OvObject *file, const char *encoding)
{
    OvObject *self = Ov_BuildValue("(Os)", file, encoding);
    if (self == nullptr)
        return nullptr;
    OvObject *f = OvCFunction_NewEx(&line_reader_def, self, nullptr);
    Ov_DECREF(self);
    return f;
}

// The codecs that decode without the registry (see OvUnicodeUCS2_Decode).
bool builtin_decoder(const char *encoding)
{
    return strcmp(encoding, "ascii") == 0 || strcmp(encoding, "mbcs") == 0;
}

// The readline of a stream reader over the source: the codec's own stream reader (the third
// item of its codec information), else a reader of ours that decodes line by line with the
// codec. Null with an exception when the codec is unknown.
OvObject *source_reader(OvObject *file, const char *enc)
{
    OvObject *info = _OvCodec_Lookup(enc);
    if (info == nullptr) {
        // Just a failed lookup of a built-in codec is forgiven; another exception, or another
        // name, goes back to the caller still pending.
        if (!OvErr_ExceptionMatches(OvExc_LookupError) || !builtin_decoder(enc))
            return nullptr;
        OvErr_Clear();
        return line_reader(file, enc);
    }
    // This item is borrowed from the codec information, so `info` is released after the factory
    // has been used.
    OvObject *factory = OvTuple_GET_ITEM(info, 2);
    OvObject *readline;
    if (factory == Ov_None || !OvCallable_Check(factory)) {
        readline = line_reader(file, enc);
    } else {
        OvObject *stream = OvObject_CallFunctionObjArgs(factory, file, nullptr);
        readline = stream != nullptr ? OvObject_GetAttrString(stream, "readline") : nullptr;
        Ov_XDECREF(stream);
    }
    Ov_DECREF(info);
    return readline;
}

// Installs the codec's stream reader over a file source.
bool set_codec_reader(OvTokState *tok, const char *enc)
{
    OvObject *file = OvFile_FromFile(tok->fp, tok->filename ? tok->filename : "", "rb", nullptr);
    if (file == nullptr)
        return false;
    OvObject *readline = source_reader(file, enc);
    Ov_DECREF(file);
    if (readline == nullptr)
        return false;
    // The tokenizer's reader and state change after this last step that can fail, so a failure
    // leaves the previous reader in place.
    if (!set_encoding(tok, enc)) {
        Ov_DECREF(readline);
        return false;
    }
    OvObject *old = tok->decoding_reader;
    tok->decoding_reader = readline;
    Ov_XDECREF(old);
    // Later reads now go through codec_read_line. The declaring line was already read as raw
    // bytes, so the codec starts with what follows in the stream.
    tok->decoding_state = -1;
    return true;
}

// A read or decoding failure ends the source: the exception is pending.
char *read_failed(OvTokState *tok)
{
    // A file source owns its buffer, while a string source's buffer points into text that
    // _OvTokenizer_Free releases separately. Clearing the pointers prevents a second free, makes
    // the scanner see an empty line, and tells look_ahead, by the null buffer, that the source is
    // gone.
    tok->decoding_error = 1;
    if (tok->fp != nullptr)
        OvMem_Free(tok->buffer);
    tok->buffer = tok->cur = tok->data_end = tok->buf_end = tok->tok_start = nullptr;
    tok->line_start = nullptr;
    tok->status = PARSE_DECODE;
    return nullptr;
}

// The next line from the codec reader as UTF-8 bytes (a new str), or null on failure.
OvObject *codec_line(OvTokState *tok)
{
    // What waits here is the rest of a line too long for the last read, or a line fetched early by
    // _OvTokenizer_CodecAtEnd. Its reference passes to the caller.
    if (tok->decoding_buffer != nullptr) {
        OvObject *pending = tok->decoding_buffer;
        tok->decoding_buffer = nullptr;
        return pending;
    }
    OvObject *u = OvObject_CallObject(tok->decoding_reader, nullptr);
    if (u == nullptr)
        return nullptr;
    if (!OvUnicode_Check(u)) {
        Ov_DECREF(u);
        OvErr_SetString(OvExc_SyntaxError, "codec did not return a unicode object");
        return nullptr;
    }
    OvObject *utf8 = OvUnicodeUCS2_AsUTF8String(u);
    Ov_DECREF(u);
    return utf8;
}

// Follows the contract of fgets: at most size - 1 bytes and a terminator, null at the end. With a
// size of 512 on each call, a line of 1300 bytes arrives as 511, 511 and 278 bytes, the remainder
// waiting in decoding_buffer between calls.
char *codec_read_line(char *dest, int size, OvTokState *tok)
{
    OvObject *line = codec_line(tok);
    if (line == nullptr)
        return read_failed(tok);
    Ov_ssize_t n = OvString_GET_SIZE(line);
    // An empty string is the reader's sign for end of input. No exception is set and
    // decoding_error stays clear, so read_file_line reports PARSE_EOF.
    if (n == 0) {
        Ov_DECREF(line);
        return nullptr;
    }
    Ov_ssize_t take = n < size - 1 ? n : size - 1;
    memcpy(dest, OvString_AS_STRING(line), (size_t)take);
    dest[take] = '\0';
    if (take < n) {
        tok->decoding_buffer = OvString_FromStringAndSize(OvString_AS_STRING(line) + take, n - take);
        if (tok->decoding_buffer == nullptr) {
            Ov_DECREF(line);
            return read_failed(tok);
        }
    }
    Ov_DECREF(line);
    return dest;
}

// Converts UTF-8 bytes into the encoding (both steps with "replace"); a new str or null with
// the error cleared.
OvObject *utf8_back(const char *s, Ov_ssize_t n, const char *enc)
{
    OvObject *u = OvUnicodeUCS2_DecodeUTF8Stateful(s, n, "replace", nullptr);
    if (u == nullptr) {
        OvErr_Clear();
        return nullptr;
    }
    OvObject *r = OvUnicodeUCS2_AsEncodedString(u, enc, "replace");
    Ov_DECREF(u);
    if (r == nullptr || !OvString_Check(r)) {
        Ov_XDECREF(r);
        OvErr_Clear();
        return nullptr;
    }
    return r;
}

// A piece of a long line may end inside a UTF-8 sequence: those bytes go back to the
// stream so that the check sees the sequence whole with the next piece.
void keep_sequence_whole(char *line, FILE *fp)
{
    size_t n = strlen(line);
    // With at least four bytes in the piece and at most three given back, some text remains and
    // the reader always advances.
    if (n <= 3 || line[n - 1] == '\n')
        return;
    // Walks back to the lead byte. For a piece ending in E2 82, back = 1 finds a continuation byte
    // and back = 2 finds E2, which needs 3 bytes; both go back to the stream and the piece ends
    // before E2.
    for (size_t back = 1; back <= 3; back++) {
        unsigned char c = (unsigned char)line[n - back];
        if (c < 0x80)
            return;
        if (c < 0xC0)
            continue;
        // A byte that cannot lead a sequence counts as 1, so it stays in the piece and
        // _OvTokenizer_ValidUTF8 reports it.
        size_t need = c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF8 ? 4 : 1;
        if (need > back) {
            // The last byte is pushed back first, so that the stream returns them in their
            // original order.
            for (size_t k = 0; k < back; k++)
                ungetc((unsigned char)line[n - 1 - k], fp);
            line[n - back] = '\0';
        }
        return;
    }
}

}  // namespace

// `buf` must hold 13 bytes: the 12 compared characters and a terminator. "Latin_1" becomes
// "latin-1" and yields "iso-8859-1"; "UTF_8_SIG" becomes "utf-8-sig" and yields "utf-8".
const char *_OvTokenizer_NormalEncodingName(const char *name, char *buf)
{
    int i = 0;
    for (; i < 12 && name[i] != '\0'; i++) {
        char c = name[i];
        buf[i] = c == '_' ? '-' : (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
    }
    buf[i] = '\0';
    if (strcmp(buf, "utf-8") == 0 || starts_with(buf, "utf-8-"))
        return "utf-8";
    if (strcmp(buf, "latin-1") == 0 || strcmp(buf, "iso-8859-1") == 0 ||
        strcmp(buf, "iso-latin-1") == 0 || starts_with(buf, "latin-1-") ||
        starts_with(buf, "iso-8859-1-") || starts_with(buf, "iso-latin-1-"))
        return "iso-8859-1";
    // Other names come back as the caller's own pointer, not the lowered copy, so the result lives
    // just as long as `name`.
    return name;
}

// Returns 1 to go on, whether or not a declaration was found, and 0 with an exception pending.
int _OvTokenizer_CheckCodingSpec(const char *line, Ov_ssize_t n, OvTokState *tok, int string_source)
{
    // This line continues a string or a backslash-joined line, so a "#" in it need not start a
    // comment, and the search ends.
    if (tok->continuation) {
        tok->coding_spec_read = 1;
        return 1;
    }
    std::string_view found;
    if (!find_declaration(line, n, &found)) {
        for (Ov_ssize_t i = 0; i < n; i++) {
            char c = line[i];
            if (c == '#' || c == '\n' || c == '\r')
                break;
            // Code on the first line rules out a declaration on the second. A blank or comment
            // line leaves coding_spec_read unset, so the next line is still looked at.
            if (!is_blank(c)) {
                tok->coding_spec_read = 1;
                break;
            }
        }
        return 1;
    }
    tok->coding_spec_read = 1;
    std::string written(found);
    char buf[13];
    const char *name = _OvTokenizer_NormalEncodingName(written.c_str(), buf);
    if (tok->encoding != nullptr) {
        if (strcmp(tok->encoding, name) != 0) {
            OvErr_Format(OvExc_SyntaxError, "encoding problem: %s with BOM", name);
            return 0;
        }
        return 1;
    }
    // Neither needs a codec reader: the bytes are scanned as they stand, and a set encoding turns
    // off the UTF-8 check of undeclared files.
    if (strcmp(name, "utf-8") == 0 || strcmp(name, "iso-8859-1") == 0)
        return set_encoding(tok, name);
    if (string_source) {
        if (!set_encoding(tok, name))
            return 0;
        // Borrowed from tok->encoding, not a second copy; _OvTokenizer_DecodeString uses it to
        // decode the whole text and then resets it without freeing.
        tok->str_encoding = tok->encoding;
        return 1;
    }
    if (!set_codec_reader(tok, name)) {
        OvErr_Clear();
        OvErr_Format(OvExc_SyntaxError, "encoding problem: %s", name);
        return 0;
    }
    return 1;
}

// Returns 0 for well-formed input, else the 1-based position of the sequence that fails. For 41 C3
// 28 the C3 wants a continuation byte, 28 is none, and the result is 2.
Ov_ssize_t _OvTokenizer_ValidUTF8(const unsigned char *s, Ov_ssize_t size)
{
    Ov_ssize_t i = 0;
    while (i < size) {
        unsigned char c = s[i];
        int len;
        if (c < 0x80)
            len = 1;
        else if (c < 0xC0)
            return i + 1;
        else if (c < 0xE0)
            len = 2;
        else if (c < 0xF0)
            len = 3;
        else if (c < 0xF8)
            len = 4;
        else
            return i + 1;
        // A sequence cut off by the end counts as bad, which is why keep_sequence_whole runs
        // before this check on file input.
        if (i + len > size)
            return i + 1;
        for (int k = 1; k < len; k++)
            if ((s[i + k] & 0xC0) != 0x80)
                return i + 1;
        i += len;
    }
    return 0;
}

// The result points into memory the tokenizer owns, either `translated` or `decoding_buffer`, so
// the caller must not free it. Null means failure, with tok->status set.
char *_OvTokenizer_DecodeString(const char *text, int file_input, OvTokState *tok)
{
    // Line ends normalised to LF; file input always ends in one.
    size_t n = strlen(text);
    // Two extra bytes cover an added final line feed and the terminator; the conversion itself can
    // only shorten the text. With file_input set, "a\r\nb\rc" becomes "a\nb\nc\n".
    char *copy = (char *)OvMem_Malloc(n + 2);
    if (copy == nullptr) {
        tok->status = PARSE_NO_MEMORY;
        return nullptr;
    }
    size_t j = 0;
    for (size_t i = 0; i < n; i++) {
        if (text[i] == '\r') {
            copy[j++] = '\n';
            if (text[i + 1] == '\n')
                i++;
        } else {
            copy[j++] = text[i];
        }
    }
    if (file_input && (j == 0 || copy[j - 1] != '\n'))
        copy[j++] = '\n';
    copy[j] = '\0';
    char *fit = (char *)OvMem_Realloc(copy, j + 1);
    if (fit != nullptr)
        copy = fit;
    // Handed to the tokenizer at once, so the failure returns below need no cleanup of their own.
    tok->translated = copy;

    char *s = copy;
    tok->decoding_state = 1;
    if ((unsigned char)s[0] == 0xEF && (unsigned char)s[1] == 0xBB && (unsigned char)s[2] == 0xBF) {
        s += 3;
        if (!set_encoding(tok, "utf-8")) {
            tok->status = PARSE_NO_MEMORY;
            return nullptr;
        }
    }
    tok->str_pos = s;

    // The first two lines may declare the encoding.
    const char *nl1 = strchr(s, '\n');
    if (nl1 != nullptr) {
        if (!_OvTokenizer_CheckCodingSpec(s, nl1 + 1 - s, tok, 1)) {
            tok->status = PARSE_DECODE;
            return nullptr;
        }
        const char *nl2 = strchr(nl1 + 1, '\n');
        // The second line counts when the first settled nothing, as with a plain comment. Its
        // length, nl2 - nl1, includes its line feed.
        if (tok->str_encoding == nullptr && !tok->coding_spec_read && nl2 != nullptr) {
            if (!_OvTokenizer_CheckCodingSpec(nl1 + 1, nl2 - nl1, tok, 1)) {
                tok->status = PARSE_DECODE;
                return nullptr;
            }
        }
    }

    if (tok->str_encoding != nullptr) {
        OvObject *u = OvUnicodeUCS2_Decode(s, (Ov_ssize_t)strlen(s), tok->str_encoding, nullptr);
        tok->str_encoding = nullptr;
        if (u == nullptr) {
            tok->status = PARSE_DECODE;
            return nullptr;
        }
        OvObject *utf8 = OvUnicodeUCS2_AsUTF8String(u);
        Ov_DECREF(u);
        if (utf8 == nullptr) {
            tok->status = PARSE_DECODE;
            return nullptr;
        }
        OvObject *old = tok->decoding_buffer;
        // Keeps the converted text alive for as long as the scanner's pointers refer to it; in a
        // string source this field is not a pending line.
        tok->decoding_buffer = utf8;
        Ov_XDECREF(old);
        s = OvString_AS_STRING(utf8);
    }
    return s;
}

// May return part of a long line, without its line feed; read_file_line calls again until the line
// is complete.
char *_OvTokenizer_ReadLineDecoded(char *dest, int size, OvTokState *tok)
{
    if (tok->decoding_state == 0) {
        // A UTF-8 byte-order mark is consumed; anything else goes back to the stream.
        int c1 = getc(tok->fp);
        if (c1 == 0xEF) {
            int c2 = getc(tok->fp);
            if (c2 == 0xBB) {
                int c3 = getc(tok->fp);
                if (c3 == 0xBF) {
                    if (!set_encoding(tok, "utf-8"))
                        return read_failed(tok);
                } else {
                    if (c3 != EOF)
                        ungetc(c3, tok->fp);
                    ungetc(c2, tok->fp);
                    ungetc(c1, tok->fp);
                }
            } else {
                if (c2 != EOF)
                    ungetc(c2, tok->fp);
                ungetc(c1, tok->fp);
            }
        } else if (c1 != EOF) {
            ungetc(c1, tok->fp);
        }
        tok->decoding_state = 1;
    }

    char *line;
    if (tok->decoding_state > 0)
        line = _OvFile_UniversalFgets(dest, size, tok->fp);
    else
        line = codec_read_line(dest, size, tok);
    if (line == nullptr)
        return nullptr;

    if (tok->decoding_state > 0 && tok->encoding == nullptr)
        keep_sequence_whole(line, tok->fp);

    // read_file_line raises lineno after the first piece of a line is in, so at that point 0 and 1
    // stand for the first and second lines.
    if (tok->lineno < 2 && !tok->coding_spec_read) {
        if (!_OvTokenizer_CheckCodingSpec(line, (Ov_ssize_t)strlen(line), tok, 0))
            return read_failed(tok);
    }
    // Tested after the declaration check, so a line that declares its encoding is itself exempt
    // from the UTF-8 rule.
    if (tok->encoding == nullptr) {
        Ov_ssize_t bad = _OvTokenizer_ValidUTF8((const unsigned char *)line, (Ov_ssize_t)strlen(line));
        if (bad != 0) {
            char msg[500];
            OvOS_snprintf(msg, sizeof msg,
                          "Non-UTF-8 code starting with '\\x%.2x' in file %.200s on line %i, "
                          "but no encoding declared; see docs/source-encodings.md for details",
                          (unsigned char)line[bad - 1], tok->filename ? tok->filename : "???",
                          tok->lineno + 1);
            OvErr_SetString(OvExc_SyntaxError, msg);
            return read_failed(tok);
        }
    }
    return line;
}

// Peeks without using up input: a raw byte goes back to the stream, a codec line stays in
// decoding_buffer for the next read. A failure also answers 1, with decoding_error set.
int _OvTokenizer_CodecAtEnd(OvTokState *tok)
{
    if (tok->decoding_state >= 0) {
        int c = getc(tok->fp);
        if (c == EOF)
            return 1;
        ungetc(c, tok->fp);
        return 0;
    }
    if (tok->decoding_buffer == nullptr) {
        OvObject *line = codec_line(tok);
        if (line == nullptr) {
            read_failed(tok);
            return 1;
        }
        tok->decoding_buffer = line;
    }
    return OvString_GET_SIZE(tok->decoding_buffer) == 0;
}

// Returns 0 to go on and -1 on failure with the status set. The caller owns *line in either case;
// it is replaced after the last step that can fail.
int _OvTokenizer_StdinDecode(OvTokState *tok, char **line)
{
    OvObject *in = OvSys_GetObject("stdin");
    if (in == nullptr || OvFile_AsFile(in) != stdin)
        return 0;
    OvObject *enc = OvObject_GetAttrString(in, "encoding");
    if (enc == nullptr) {
        OvErr_Clear();
        return 0;
    }
    if (!OvString_Check(enc)) {
        Ov_DECREF(enc);
        return 0;
    }
    OvObject *u = OvUnicodeUCS2_Decode(*line, (Ov_ssize_t)strlen(*line), OvString_AS_STRING(enc), nullptr);
    if (u == nullptr) {
        Ov_DECREF(enc);
        // A line that does not decode in the console's encoding is kept as the bytes that were
        // typed.
        if (OvErr_ExceptionMatches(OvExc_UnicodeDecodeError)) {
            OvErr_Clear();
            return 0;
        }
        tok->status = OvErr_ExceptionMatches(OvExc_MemoryError) ? PARSE_NO_MEMORY : PARSE_ERROR_SET;
        return -1;
    }
    OvObject *utf8 = OvUnicodeUCS2_AsUTF8String(u);
    Ov_DECREF(u);
    if (utf8 == nullptr) {
        Ov_DECREF(enc);
        tok->status = OvErr_ExceptionMatches(OvExc_MemoryError) ? PARSE_NO_MEMORY : PARSE_ERROR_SET;
        return -1;
    }
    char *copy = heap_copy(OvString_AS_STRING(utf8));
    Ov_DECREF(utf8);
    if (copy == nullptr || !set_encoding(tok, OvString_AS_STRING(enc))) {
        OvMem_Free(copy);
        Ov_DECREF(enc);
        tok->status = PARSE_NO_MEMORY;
        return -1;
    }
    Ov_DECREF(enc);
    OvMem_Free(*line);
    *line = copy;
    return 0;
}

// Null means the text should be used as it stands. Otherwise the copy comes from OvObject_Malloc
// and belongs to the caller.
char *_OvTokenizer_RestoreEncoding(OvTokState *tok, int length, int *offset)
{
    // A latin-1 source is scanned as it was written: its bytes need no conversion.
    if (tok->encoding == nullptr || strcmp(tok->encoding, "iso-8859-1") == 0)
        return nullptr;
    OvObject *text = utf8_back(tok->buffer, length, tok->encoding);
    if (text == nullptr)
        return nullptr;
    Ov_ssize_t n = OvString_GET_SIZE(text);
    char *copy = (char *)OvObject_Malloc((size_t)n + 1);
    if (copy == nullptr) {
        Ov_DECREF(text);
        return nullptr;
    }
    memcpy(copy, OvString_AS_STRING(text), (size_t)n + 1);
    Ov_DECREF(text);
    // The 1-based offset counts UTF-8 bytes, so the text before it is converted and measured
    // again. With "é " ahead of the error in a single-byte encoding, offset 4 covers 3 bytes that
    // shrink to 2, giving 3.
    if (*offset > 1) {
        OvObject *head = utf8_back(tok->buffer, *offset - 1, tok->encoding);
        if (head != nullptr) {
            *offset = 1 + (int)OvString_GET_SIZE(head);
            Ov_DECREF(head);
        }
    }
    return copy;
}
