// Shared helpers of the tokenizer and parser tests: token streams as text, sources in
// memory streams, and parsing through the driver.
#ifndef HALVET_TEST_PARSEFIXTURE_H
#define HALVET_TEST_PARSEFIXTURE_H

#include <string>
#include <unistd.h>
#include <vector>

#include "fixture.h"
#include "grammar_symbols.h"
#include "internal/parsedriver.h"

namespace parsefix {

// "NAME:x NEWLINE: ..." for a token stream; an ERRORTOKEN shows the tokenizer's status
// ("ERR13") and ends the stream.
inline std::string token_text(OvTokState *tok)
{
    std::string out;
    for (int guard = 0; guard < 10000; guard++) {
        char *a, *b;
        int t = _OvTokenizer_Get(tok, &a, &b);
        if (!out.empty())
            out += ' ';
        if (t == ERRORTOKEN) {
            out += "ERR" + std::to_string(tok->status);
            break;
        }
        out += _OvParser_TokenNames[t];
        if (a != nullptr && b != nullptr)
            out += ":" + std::string(a, (size_t)(b - a));
        if (t == ENDMARKER)
            break;
    }
    return out;
}

// Tokens of a string source (file input adds the final line feed).
inline std::string string_tokens(const char *src, bool file_input = true)
{
    OvTokState *tok = _OvTokenizer_FromString(src, file_input);
    if (tok == nullptr)
        return "<no tokenizer>";
    tok->filename = "<string>";
    std::string r = token_text(tok);
    _OvTokenizer_Free(tok);
    return r;
}

// A read-only C stream over the bytes (kept alive by the caller's string).
inline FILE *memory_stream(const std::string &bytes)
{
    return fmemopen(const_cast<char *>(bytes.data()), bytes.size(), "r");
}

inline std::string file_tokens(const std::string &src)
{
    FILE *fp = memory_stream(src);
    OvTokState *tok = _OvTokenizer_FromFile(fp, nullptr, nullptr);
    tok->filename = "f.ov";
    std::string r = token_text(tok);
    _OvTokenizer_Free(tok);
    fclose(fp);
    return r;
}

// The tokens of an interactive source: the input is piped into the C standard input for
// the length of the scan (the prompts written meanwhile are dropped); *encoding receives
// the encoding the tokenizer recorded, "-" for none.
inline std::string stdin_tokens(const std::string &input, std::string *encoding = nullptr)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "<no pipe>";
    if (write(fds[1], input.data(), input.size()) != (ssize_t)input.size())
        return "<short write>";
    close(fds[1]);
    int saved = dup(0);
    dup2(fds[0], 0);
    close(fds[0]);
    clearerr(stdin);
    OvTokState *tok = _OvTokenizer_FromFile(stdin, ">>> ", "... ");
    std::string r = token_text(tok);
    if (encoding != nullptr)
        *encoding = tok->encoding != nullptr ? tok->encoding : "-";
    _OvTokenizer_Free(tok);
    dup2(saved, 0);
    close(saved);
    clearerr(stdin);
    return r;
}

// A parse through the driver; the tree (or null) is the caller's; err.text is freed.
struct Parse {
    OvNode *tree = nullptr;
    OvParseErrorDetail err{};
    std::string text;
    int flags = 0;

    Parse(const char *src, int start = file_input, int in_flags = 0)
    {
        flags = in_flags;
        tree = OvParser_ParseStringFlagsFilenameEx(src, "<test>", &_OvParser_Grammar, start, &err,
                                                  &flags);
        take_text();
    }
    Parse(FILE *fp, const char *filename, int start = file_input, int in_flags = 0)
    {
        flags = in_flags;
        tree = OvParser_ParseFileFlagsEx(fp, filename, &_OvParser_Grammar, start, nullptr,
                                         nullptr, &err, &flags);
        take_text();
    }
    ~Parse() { OvNode_Free(tree); }
    Parse(const Parse &) = delete;
    Parse &operator=(const Parse &) = delete;

    void take_text()
    {
        if (err.text != nullptr) {
            text = err.text;
            OvObject_Free(err.text);
            err.text = nullptr;
        }
    }
};

}  // namespace parsefix

#endif
