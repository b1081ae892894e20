// The tokenizer: operator tables, names and string prefixes, numbers, strings, comments,
// indentation, the contextual tokens and their lookahead, and its error statuses.
#include <unistd.h>

#include "excfixture.h"
#include "gcfixture.h"
#include "parsefixture.h"

namespace {

using parsefix::file_tokens;
using parsefix::string_tokens;

class Tokenizer : public OvTest {};

TEST(TokenTables, OperatorsAndEverythingElse)
{
    struct Case {
        const char *text;
        int token;
    } cases[] = {
        {"%", PERCENT}, {"&", AMPER}, {"(", LPAR}, {")", RPAR}, {"*", STAR}, {"+", PLUS},
        {",", COMMA}, {"-", MINUS}, {".", DOT}, {"/", SLASH}, {":", COLON}, {";", SEMI},
        {"<", LESS}, {"=", EQUAL}, {">", GREATER}, {"@", AT}, {"[", LSQB}, {"]", RSQB},
        {"^", CIRCUMFLEX}, {"`", BACKQUOTE}, {"{", LBRACE}, {"|", VBAR}, {"}", RBRACE},
        {"~", TILDE}, {"!", OP}, {"$", OP}, {"?", OP}, {"\xe9", OP},
        {"!=", NOTEQUAL}, {"%=", PERCENTEQUAL}, {"&=", AMPEREQUAL}, {"**", DOUBLESTAR},
        {"*=", STAREQUAL}, {"+=", PLUSEQUAL}, {"-=", MINEQUAL}, {"->", RARROW},
        {"//", DOUBLESLASH}, {"/=", SLASHEQUAL}, {"<<", LEFTSHIFT}, {"<=", LESSEQUAL},
        {"<>", NOTEQUAL}, {"==", EQEQUAL}, {">=", GREATEREQUAL}, {">>", RIGHTSHIFT},
        {"@=", ATEQUAL}, {"^=", CIRCUMFLEXEQUAL}, {"|=", VBAREQUAL}, {"=>", OP}, {"!!", OP},
        {"**=", DOUBLESTAREQUAL}, {"//=", DOUBLESLASHEQUAL}, {"<<=", LEFTSHIFTEQUAL},
        {">>=", RIGHTSHIFTEQUAL}, {"<>=", OP}, {"*=*", OP},
    };
    for (const Case &c : cases) {
        const unsigned char *s = (const unsigned char *)c.text;
        int got = strlen(c.text) == 1   ? OvToken_OneChar(s[0])
                  : strlen(c.text) == 2 ? OvToken_TwoChars(s[0], s[1])
                                        : OvToken_ThreeChars(s[0], s[1], s[2]);
        EXPECT_EQ(got, c.token) << c.text;
    }
    EXPECT_EQ(OvToken_OneChar('@'), 50);
    EXPECT_EQ(OvToken_TwoChars('<', '>'), 29);
    EXPECT_EQ(OvToken_ThreeChars('*', '*', '='), 47);
    EXPECT_STREQ(_OvParser_TokenNames[0], "ENDMARKER");
    EXPECT_STREQ(_OvParser_TokenNames[56], "NONLOCAL");
    EXPECT_STREQ(_OvParser_TokenNames[57], "<ERRORTOKEN>");
    EXPECT_STREQ(_OvParser_TokenNames[58], "<N_TOKENS>");
}

TEST_F(Tokenizer, TokenStreams)
{
    struct Case {
        const char *src;
        const char *tokens;
    } cases[] = {
        // String prefixes: b, br, r, u, ur in any case; rb is a name.
        {"ur'x'", "STRING:ur'x' NEWLINE: ENDMARKER"},
        {"bR'x'", "STRING:bR'x' NEWLINE: ENDMARKER"},
        {"U'x'", "STRING:U'x' NEWLINE: ENDMARKER"},
        {"rb'x'", "NAME:rb STRING:'x' NEWLINE: ENDMARKER"},
        {"ub'x'", "NAME:ub STRING:'x' NEWLINE: ENDMARKER"},
        {"bu", "NAME:bu NEWLINE: ENDMARKER"},
        // Strings: empty, triple-quoted across lines, escapes.
        {"'' \"\"", "STRING:'' STRING:\"\" NEWLINE: ENDMARKER"},
        {"'''a\nb''' x", "STRING:'''a\nb''' NAME:x NEWLINE: ENDMARKER"},
        {"'a\\'b' \"\"\"q\"\"\"\"", "STRING:'a\\'b' STRING:\"\"\"q\"\"\" ERR24"},
        {"'a\\\nb'", "STRING:'a\\\nb' NEWLINE: ENDMARKER"},
        // Comments: the NEWLINE carries the comment; comment-only and blank lines give none.
        {"x = 1  # note", "NAME:x EQUAL:= NUMBER:1 NEWLINE:# note ENDMARKER"},
        {"# only\n\n   \nx\n", "NAME:x NEWLINE: ENDMARKER"},
        // Brackets continue lines; a backslash continues one.
        {"(a,\n  b)\n", "LPAR:( NAME:a COMMA:, NAME:b RPAR:) NEWLINE: ENDMARKER"},
        {"a = \\\n  b\n", "NAME:a EQUAL:= NAME:b NEWLINE: ENDMARKER"},
        {"a.b ... .5", "NAME:a DOT:. NAME:b DOT:. DOT:. DOT:. NUMBER:.5 NEWLINE: ENDMARKER"},
        {"a<>b!=c**=d->e", "NAME:a NOTEQUAL:<> NAME:b NOTEQUAL:!= NAME:c DOUBLESTAREQUAL:**= "
                           "NAME:d RARROW:-> NAME:e NEWLINE: ENDMARKER"},
        {"$ !", "OP:$ OP:! NEWLINE: ENDMARKER"},
        // Errors end the stream with their status.
        {"'abc\n", "ERR24"},
        {"'''abc", "ERR23"},
        {"x = 1 \\ y", "NAME:x EQUAL:= NUMBER:1 ERR25"},
        {"'abc\\", "ERR24"},
        // The contextual tokens.
        {"nonlocal x", "NONLOCAL:nonlocal NAME:x NEWLINE: ENDMARKER"},
        {"nonlocal = 1", "NAME:nonlocal EQUAL:= NUMBER:1 NEWLINE: ENDMARKER"},
        {"nonlocal(x)", "NAME:nonlocal LPAR:( NAME:x RPAR:) NEWLINE: ENDMARKER"},
        {"nonlocal \\\n x", "NONLOCAL:nonlocal NAME:x NEWLINE: ENDMARKER"},
        {"(nonlocal\n\n # c\n x)", "LPAR:( NONLOCAL:nonlocal NAME:x RPAR:) NEWLINE: ENDMARKER"},
        {"async = await", "NAME:async EQUAL:= NAME:await NEWLINE: ENDMARKER"},
        {"async def f(): await x\nawait\n",
         "ASYNC:async NAME:def NAME:f LPAR:( RPAR:) COLON:: AWAIT:await NAME:x NEWLINE: "
         "NAME:await NEWLINE: ENDMARKER"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(string_tokens(c.src), c.tokens) << c.src;
}

TEST_F(Tokenizer, Numbers)
{
    const char *single[] = {"1_000", "0x_ff", "0o_17", "0b1_0", "0_7", "017L", "0x1fL", "09.5",
                            "0", "0L", "0j", "0.", "1e5", "1E+5j", "1.5e-3", "3j", "10l", "1_0.2_5",
                            "0e0", "00", "0XAbL", "0B1", "0O7"};
    for (const char *s : single)
        EXPECT_EQ(string_tokens(s, false), std::string("NUMBER:") + s + " ENDMARKER") << s;
    const char *bad[] = {"1__0", "1_", "0x", "0x_", "0b2", "09", "1e+", "0o8", "0x_g", "1.5_"};
    for (const char *s : bad)
        EXPECT_EQ(string_tokens(s, false), "ERR13") << s;
    EXPECT_EQ(string_tokens("1e", false), "NUMBER:1 NAME:e ENDMARKER");
    EXPECT_EQ(string_tokens("0o78", false), "NUMBER:0o7 NUMBER:8 ENDMARKER");
    EXPECT_EQ(string_tokens("1if", false), "NUMBER:1 NAME:if ENDMARKER");
    EXPECT_EQ(string_tokens("1.e", false), "NUMBER:1. NAME:e ENDMARKER");
}

TEST_F(Tokenizer, EvalInputGetsNoFinalLineFeed)
{
    EXPECT_EQ(string_tokens("x = 1", false), "NAME:x EQUAL:= NUMBER:1 ENDMARKER");
    EXPECT_EQ(string_tokens("x = 1", true), "NAME:x EQUAL:= NUMBER:1 NEWLINE: ENDMARKER");
    EXPECT_EQ(string_tokens("a\r\nb\rc", true), "NAME:a NEWLINE: NAME:b NEWLINE: NAME:c NEWLINE: ENDMARKER");
}

TEST_F(Tokenizer, AsyncDefEndsAtItsIndentation)
{
    // Inside the body await is a token; a line back at the def's level ends it.
    EXPECT_EQ(string_tokens("async def f():\n  await x\nawait\n"),
              "ASYNC:async NAME:def NAME:f LPAR:( RPAR:) COLON:: NEWLINE: INDENT AWAIT:await "
              "NAME:x NEWLINE: DEDENT NAME:await NEWLINE: ENDMARKER");
    // Nested deeper: lines still inside the def keep the tokens.
    EXPECT_EQ(string_tokens("if a:\n async def f():\n  async with x: pass\n await\n"),
              "NAME:if NAME:a COLON:: NEWLINE: INDENT ASYNC:async NAME:def NAME:f LPAR:( RPAR:) "
              "COLON:: NEWLINE: INDENT ASYNC:async NAME:with NAME:x COLON:: NAME:pass NEWLINE: "
              "DEDENT NAME:await NEWLINE: DEDENT ENDMARKER");
}

TEST_F(Tokenizer, Indentation)
{
    EXPECT_EQ(string_tokens("if a:\n    b\n  c\n"),
              "NAME:if NAME:a COLON:: NEWLINE: INDENT NAME:b NEWLINE: ERR21");
    EXPECT_EQ(string_tokens("a\n  b\n\tc\nd\n"),
              "NAME:a NEWLINE: INDENT NAME:b NEWLINE: INDENT NAME:c NEWLINE: DEDENT DEDENT "
              "NAME:d NEWLINE: ENDMARKER");

    // 99 levels are accepted, the 100th is not.
    auto nested = [](int levels) {
        std::string s;
        for (int i = 0; i < levels; i++)
            s += std::string((size_t)i, ' ') + "x\n";
        return s;
    };
    std::string ok = string_tokens(nested(100).c_str());
    EXPECT_EQ(ok.find("ERR"), std::string::npos);
    std::string deep = string_tokens(nested(101).c_str());
    EXPECT_EQ(deep.substr(deep.size() - 5), "ERR20");
}

// Eight spaces and one tab are the same column at tab size 8 but not at tab size 1.
TEST_F(Tokenizer, InconsistentTabs)
{
    const char *src = "if a:\n        b\n\tc\n\td\n";
    auto run = [&](int warn, int error) {
        OvTokState *tok = _OvTokenizer_FromString(src, 1);
        tok->filename = "t.ov";
        tok->tab_warn = warn;
        tok->tab_error = error;
        testing::internal::CaptureStderr();
        std::string r = parsefix::token_text(tok);
        std::string err = testing::internal::GetCapturedStderr();
        _OvTokenizer_Free(tok);
        return r + "|" + err;
    };
    std::string plain = "NAME:if NAME:a COLON:: NEWLINE: INDENT NAME:b NEWLINE: NAME:c NEWLINE: "
                        "NAME:d NEWLINE: DEDENT ENDMARKER";
    EXPECT_EQ(run(0, 0), plain + "|");
    EXPECT_EQ(run(1, 0), plain + "|t.ov: inconsistent use of tabs and spaces in indentation\n");
    EXPECT_EQ(run(1, 1), "NAME:if NAME:a COLON:: NEWLINE: INDENT NAME:b NEWLINE: ERR18|");
}

TEST_F(Tokenizer, ModeLinesSetTheTabSize)
{
    struct Case {
        const char *comment;
        int tab_size;
    } cases[] = {
        {"# vim:ts=4\n", 4},          {"# tab-width: 41\n", 8},  {"# tab-width: 0\n", 8},
        {"# -*- tab-width: 3 -*-\n", 3}, {"# :tabstop=2\n", 2}, {"# set tabsize=40\n", 40},
        {"# tab-width: 2 :ts=5\n", 5}, {"x = 1 # :ts=6\n", 6},
    };
    for (const Case &c : cases) {
        OvTokState *tok = _OvTokenizer_FromString(c.comment, 1);
        parsefix::token_text(tok);
        EXPECT_EQ(tok->tab_size, c.tab_size) << c.comment;
        _OvTokenizer_Free(tok);
    }
    // The size applies to the lines after it: a tab is now four columns.
    EXPECT_EQ(string_tokens("# :ts=4\nif a:\n    b\n\tc\n"),
              "NAME:if NAME:a COLON:: NEWLINE: INDENT NAME:b NEWLINE: NAME:c NEWLINE: DEDENT "
              "ENDMARKER");
}

TEST_F(Tokenizer, FileSources)
{
    // The last line gets a line feed; CR LF ends become LF.
    EXPECT_EQ(file_tokens("a\r\nb"), "NAME:a NEWLINE: NAME:b NEWLINE: ENDMARKER");
    // A line longer than the 512-byte buffer is read whole.
    std::string name(1500, 'n');
    EXPECT_EQ(file_tokens("x = " + name + "\ny\n"),
              "NAME:x EQUAL:= NAME:" + name + " NEWLINE: NAME:y NEWLINE: ENDMARKER");
    // A much longer line, read into a buffer that keeps doubling, with UTF-8 sequences cut
    // between two reads.
    std::string accents;
    for (int i = 0; i < 40000; i++)
        accents += "\xc3\xa9";
    EXPECT_EQ(file_tokens("s = '" + accents + "'\n"),
              "NAME:s EQUAL:= STRING:'" + accents + "' NEWLINE: ENDMARKER");
    // A triple-quoted string spanning lines stays in one buffer.
    std::string body(700, 'b');
    EXPECT_EQ(file_tokens("s = '''" + body + "\n" + body + "'''\n"),
              "NAME:s EQUAL:= STRING:'''" + body + "\n" + body + "''' NEWLINE: ENDMARKER");
}

// The lookahead after "nonlocal" and "async" may read further lines; the real stream sees
// them once, with their own line numbers, and a reallocated buffer leaves nothing dangling.
TEST_F(Tokenizer, LookaheadAcrossLinesOfAFile)
{
    std::string long_name(600, 'z');
    std::string src = "nonlocal \\\n" + long_name + "\n(async\n def)\nnonlocal\n";
    FILE *fp = parsefix::memory_stream(src);
    OvTokState *tok = _OvTokenizer_FromFile(fp, nullptr, nullptr);
    std::string seen;
    for (;;) {
        char *a, *b;
        int t = _OvTokenizer_Get(tok, &a, &b);
        seen += std::string(_OvParser_TokenNames[t]) + "@" + std::to_string(tok->lineno);
        if (a != nullptr && b != nullptr && t == NAME)
            seen += ":" + std::to_string(b - a);
        seen += " ";
        if (t == ENDMARKER || t == ERRORTOKEN)
            break;
    }
    EXPECT_EQ(seen, "NONLOCAL@1 NAME@2:600 NEWLINE@2 LPAR@3 ASYNC@3 NAME@4:3 RPAR@4 NEWLINE@4 "
                    "NAME@5:8 NEWLINE@5 ENDMARKER@5 ");
    _OvTokenizer_Free(tok);
    fclose(fp);
}

TEST_F(Tokenizer, InteractiveLines)
{
    // An empty line at the prompt is a NEWLINE (it ends a compound statement); a line of
    // spaces is blank.
    testing::internal::CaptureStderr();
    std::string r = parsefix::stdin_tokens("if a:\n  b\n   \n\nc\n");
    std::string prompts = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, "NAME:if NAME:a COLON:: NEWLINE: INDENT NAME:b NEWLINE: DEDENT NEWLINE: NAME:c "
                 "NEWLINE: ENDMARKER");
    EXPECT_EQ(prompts, ">>> ... ... ... ... ... \n");
}

// Under -3 the "<>" operator warns through the warnings machinery; a filter that turns the
// warning into an error ends the scan with that exception pending.
class OldNotEqual : public ExcClassTest {
protected:
    int saved_flag = 0;
    void SetUp() override
    {
        ExcClassTest::SetUp();
        saved_flag = Ov_Ov3kWarningFlag;
        Ov_Ov3kWarningFlag = 1;
    }
    void TearDown() override
    {
        Ov_Ov3kWarningFlag = saved_flag;
        ExcClassTest::TearDown();
    }
    // Installs a module `warnings` whose one filter applies the action to the category.
    void filter_all(const char *action)
    {
        OvObject *filters = Ov_BuildValue("[(sOOOi)]", action, Ov_None, OvExc_DeprecationWarning,
                                          Ov_None, 0);
        OvObject *module = gcfix::attrs("filters", filters);
        OvDict_SetItemString(interp->modules, "warnings", module);
        Ov_DECREF(module);
    }
};

TEST_F(OldNotEqual, WarnsAndFailsWhenTheWarningIsAnError)
{
    {
        gcfix::StderrCapture err(interp);
        filter_all("always");
        EXPECT_EQ(string_tokens("a <> b != c"),
                  "NAME:a NOTEQUAL:<> NAME:b NOTEQUAL:!= NAME:c NEWLINE: ENDMARKER");
        EXPECT_NE(err.text.find("DeprecationWarning: <> not supported in 3.x; use !="),
                  std::string::npos)
            << err.text;
        EXPECT_EQ(OvErr_Occurred(), nullptr);
    }
    filter_all("error");
    EXPECT_EQ(string_tokens("a <> b"), "NAME:a ERR17");
    EXPECT_TRUE(OvErr_ExceptionMatches(OvExc_DeprecationWarning));
    OvErr_Clear();
}

}  // namespace
