// The grammar tables, syntax-tree nodes, the LL(1) parser and the parse driver.
#include <unistd.h>

#include <memory>

#include "excfixture.h"
#include "gcfixture.h"
#include "parsefixture.h"

namespace {

using parsefix::Parse;

class Parser : public OvTest {};

// The tree as nested text: "type(child child ...)" for nonterminals, the text for tokens.
std::string shape(const OvNode *n)
{
    if (n->type < NT_OFFSET)
        return n->str != nullptr ? n->str : "";
    std::string s = _OvParser_Grammar.dfas[n->type - NT_OFFSET].name;
    s += "(";
    for (int i = 0; i < n->nchildren; i++) {
        if (i)
            s += " ";
        s += shape(&n->children[i]);
    }
    return s + ")";
}

// The first node of a type in the tree, depth first.
const OvNode *find(const OvNode *n, int type)
{
    if (n->type == type)
        return n;
    for (int i = 0; i < n->nchildren; i++)
        if (const OvNode *r = find(&n->children[i], type))
            return r;
    return nullptr;
}

TEST_F(Parser, AcceptsAndRejects)
{
    const char *accepted[] = {
        "def f(a, b,): pass\n", "@a.b(c)\ndef f(): pass\n", "print >>f, x,\n",
        "def f(*): pass\n", "def f((a, b)=c, *d, **e): pass\n", "def f(a: int, (b: x, c)) -> r: pass\n",
        "lambda a, (b, c)=1, *d, **e: 0\n", "x = yield from y\n", "async def f():\n  await a.b(c) ** 2\n",
        "try:\n  a\nexcept E, e:\n  b\nelse:\n  c\nfinally:\n  d\n", "try:\n  a\nfinally:\n  b\n",
        "x[...]\n", "x[1:2, ::3]\n", "from . import (a as b, c,)\n", "from .. import *\n",
        "exec a in b, c\n", "`a, b`\n", "[x for x in 1, 2 if x]\n", "{a: b for a in c}\n",
        "{a, b}\n", "async def f():\n  async with a as b, c: pass\n  async for x in y: pass\n",
        "class A(B, metaclass=M): pass\n", "f(a, *b, c=d, **e)\n", "x @= y @ z\n",
        "nonlocal a, b\n", "global a, b\n", "raise E, v, tb\n", "with a as (b, c): pass\n",
        "print\n", "x = 1 if y else 2\n",
    };
    for (const char *src : accepted) {
        Parse p(src);
        EXPECT_NE(p.tree, nullptr) << src;
        EXPECT_EQ(p.err.error, PARSE_DONE) << src;
    }
    const char *rejected[] = {
        "def f(*, a,): pass\n", "def f(**k,): pass\n", "@a(b).c\ndef f(): pass\n",
        "print >>f,\n", "lambda a: int: 0\n", "x = ...\n", "try:\n  a\nelse:\n  b\n",
        "[x async for x in y]\n", "f(**a, b)\n", "def f(a, *b, *c): pass\n",
    };
    for (const char *src : rejected) {
        Parse p(src);
        EXPECT_EQ(p.tree, nullptr) << src;
        EXPECT_EQ(p.err.error, PARSE_SYNTAX) << src;
    }
}

TEST_F(Parser, TreeShape)
{
    Parse p("x = a <> b\n");
    ASSERT_NE(p.tree, nullptr);
    const OvNode *op = find(p.tree, comp_op);
    ASSERT_NE(op, nullptr);
    ASSERT_EQ(op->nchildren, 1);
    EXPECT_EQ(op->children[0].type, NOTEQUAL);
    EXPECT_STREQ(op->children[0].str, "<>");
    Parse q("a != b\n", eval_input);
    ASSERT_NE(q.tree, nullptr);
    op = find(q.tree, comp_op);
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->children[0].type, NOTEQUAL);

    // Every nonterminal entered is a node, tokens are leaves with their text, positions kept.
    Parse r("if x:\n  y\n");
    ASSERT_NE(r.tree, nullptr);
    const OvNode *suite_node = find(r.tree, suite);
    ASSERT_NE(suite_node, nullptr);
    ASSERT_EQ(suite_node->nchildren, 4);
    EXPECT_EQ(suite_node->children[1].type, INDENT);
    EXPECT_STREQ(suite_node->children[1].str, "");
    const OvNode *y = &suite_node->children[2];
    while (y->nchildren > 0)
        y = &y->children[0];
    EXPECT_STREQ(y->str, "y");
    EXPECT_EQ(y->lineno, 2);
    EXPECT_EQ(y->col_offset, 2);
    EXPECT_EQ(shape(find(r.tree, if_stmt)).substr(0, 16), "if_stmt(if test(");
}

TEST_F(Parser, DriverEndOfInput)
{
    {
        Parse p("");
        ASSERT_NE(p.tree, nullptr);
        EXPECT_EQ(shape(p.tree), "file_input()");
        ASSERT_EQ(p.tree->nchildren, 1);
        EXPECT_EQ(p.tree->children[0].type, ENDMARKER);
    }
    {
        Parse p("", eval_input);
        EXPECT_EQ(p.tree, nullptr);
        EXPECT_EQ(p.err.error, PARSE_EOF);
        EXPECT_EQ(p.err.lineno, 0);
    }
    {
        Parse p("if x:\n  y");
        EXPECT_NE(p.tree, nullptr);
    }
    {
        Parse p("x = (1,\n");
        EXPECT_EQ(p.err.error, PARSE_EOF);
        EXPECT_EQ(p.err.lineno, 1);
    }
    {
        Parse p("\nx = (1,\n");
        EXPECT_EQ(p.err.error, PARSE_SYNTAX);
        EXPECT_EQ(p.err.lineno, 2);
        EXPECT_EQ(p.err.token, NEWLINE);
    }
    {
        // Without implied dedents a block still open at the end fails at the ENDMARKER; a
        // line feed after it lets the tokenizer close the block at the next line start.
        Parse p("if x:\n  y", single_input, OvPARSE_NO_IMPLIED_DEDENT);
        EXPECT_EQ(p.err.error, PARSE_SYNTAX);
        EXPECT_EQ(p.err.token, ENDMARKER);
        Parse q("if x:\n  y\n", single_input, OvPARSE_NO_IMPLIED_DEDENT);
        EXPECT_NE(q.tree, nullptr);
        Parse r("if x:\n  y", single_input);
        EXPECT_NE(r.tree, nullptr);
    }
}

TEST_F(Parser, DriverErrorRecord)
{
    Parse p("a = 1\nx = = 2\n");
    EXPECT_EQ(p.err.error, PARSE_SYNTAX);
    EXPECT_STREQ(p.err.filename, "<test>");
    EXPECT_EQ(p.err.lineno, 2);
    EXPECT_EQ(p.err.offset, 5);
    EXPECT_EQ(p.text, "x = = 2\n");
    EXPECT_EQ(p.err.token, EQUAL);
    EXPECT_EQ(p.err.expected, -1);

    // The one token that fits is reported: a block must be indented.
    Parse q("if x:\ny\n");
    EXPECT_EQ(q.err.error, PARSE_SYNTAX);
    EXPECT_EQ(q.err.expected, INDENT);
    EXPECT_EQ(q.err.token, NAME);

    // Tokenizer failures come back as their status.
    Parse r("x = 1_\n");
    EXPECT_EQ(r.err.error, PARSE_BAD_TOKEN);
    EXPECT_EQ(r.err.token, -1);
    EXPECT_EQ(r.err.lineno, 1);

    // A token the grammar has no label for.
    Parse s("x = $\n");
    EXPECT_EQ(s.err.error, PARSE_SYNTAX);
    EXPECT_EQ(s.err.token, OP);
}

TEST_F(Parser, FutureFeatures)
{
    struct Case {
        const char *src;
        int flags;
    } cases[] = {
        {"from __future__ import print_function\n", 0x10000},
        {"from __future__ import (print_function)\n", 0x10000},
        {"from __future__ import with_statement, unicode_literals as u\n", 0x28000},
        {"from __future__ import *\n", 0},
        {"from mod.sub import print_function\n", 0},
        {"from __future__.x import print_function\n", 0},
        {"import __future__\n", 0},
    };
    for (const Case &c : cases) {
        Parse p(c.src);
        EXPECT_NE(p.tree, nullptr) << c.src;
        EXPECT_EQ(p.flags, c.flags) << c.src;
    }
    // From the next statement on, print is a name.
    Parse on("from __future__ import print_function\nprint(x, file=f)\n");
    EXPECT_NE(on.tree, nullptr);
    Parse off("print(x, file=f)\n");
    EXPECT_EQ(off.err.error, PARSE_SYNTAX);
    Parse flag("print(x, file=f)\n", file_input, OvPARSE_PRINT_IS_FUNCTION);
    EXPECT_NE(flag.tree, nullptr);
    EXPECT_EQ(flag.flags, 0x10000);
    Parse uni("x\n", file_input, OvPARSE_UNICODE_LITERALS);
    EXPECT_EQ(uni.flags, 0x20000);
}

TEST_F(Parser, StackOverflow)
{
    std::string deep(200, '(');
    deep += std::string(200, ')') + "\n";
    testing::internal::CaptureStderr();
    Parse p(deep.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(p.err.error, PARSE_NO_MEMORY);
    EXPECT_EQ(err, "s_push: parser stack overflow\n");
    Parse q("((((((((((x))))))))))\n");
    EXPECT_NE(q.tree, nullptr);
}

TEST_F(Parser, AcceleratorsAreRebuiltAfterBeingFreed)
{
    Parse p("x\n");
    EXPECT_EQ(_OvParser_Grammar.accel, 1);
    _OvGrammar_FreeAccelerators();
    EXPECT_EQ(_OvParser_Grammar.accel, 0);
    EXPECT_EQ(_OvParser_Grammar.dfas[0].states[0].accel, nullptr);
    Parse q("def f(x): return x\n");
    EXPECT_NE(q.tree, nullptr);
    EXPECT_EQ(_OvParser_Grammar.accel, 1);
}

// Declarations in the first two lines of a string source; latin-1 and utf-8 are scanned as
// written and only recorded.
TEST_F(Parser, EncodingDeclarations)
{
    struct Case {
        const char *src;
        const char *encoding;  // null: no encoding_decl root
    } cases[] = {
        {"# -*- coding: latin-1 -*-\nx = '\xe9'\n", "iso-8859-1"},
        {"# coding=UTF_8\nx\n", "utf-8"},
        {"#!/bin/run\n# vim: set fileencoding=Latin_1-x :\nx\n", "iso-8859-1"},
        {"\n  # coding: utf-8-sig\nx\n", "utf-8"},
        {"x = 1\n# coding: latin-1\n", nullptr},
        {"#\n#\n# coding: latin-1\nx\n", nullptr},
        {"x = 1 # coding: latin-1\n", nullptr},
        {"\xef\xbb\xbfx = 1\n", "utf-8"},
        {"\xef\xbb\xbf# coding: utf-8\nx\n", "utf-8"},
        {"# coding: latin-1", "iso-8859-1"},
    };
    for (const Case &c : cases) {
        Parse p(c.src);
        ASSERT_NE(p.tree, nullptr) << c.src;
        if (c.encoding == nullptr) {
            EXPECT_EQ(p.tree->type, file_input) << c.src;
            continue;
        }
        EXPECT_EQ(p.tree->type, encoding_decl) << c.src;
        EXPECT_STREQ(p.tree->str, c.encoding) << c.src;
        ASSERT_EQ(p.tree->nchildren, 1);
        EXPECT_EQ(p.tree->children[0].type, file_input);
    }
    Parse bom("\xef\xbb\xbf# coding: latin-1\nx\n");
    EXPECT_EQ(bom.err.error, PARSE_DECODE);
    EXPECT_EQ(error_text(OvExc_SyntaxError), "encoding problem: iso-8859-1 with BOM");

    // A syntax error in a latin-1 source reports its bytes as written.
    Parse bad("# coding: latin-1\nx = '\xe9' +\n");
    EXPECT_EQ(bad.err.error, PARSE_SYNTAX);
    EXPECT_EQ(bad.text, "x = '\xe9' +\n");
    EXPECT_EQ(bad.err.offset, 10);
}

TEST_F(Parser, FileSourceDecoding)
{
    // Undeclared files must be UTF-8; the same bytes in a string source pass.
    std::string src = "a = 1\nb = 2\nc = '\xe9'\n";
    FILE *fp = parsefix::memory_stream(src);
    {
        Parse p(fp, "f.ov");
        EXPECT_EQ(p.err.error, PARSE_DECODE);
        EXPECT_EQ(error_text(OvExc_SyntaxError),
                  "Non-UTF-8 code starting with '\\xe9' in file f.ov on line 3, but no encoding "
                  "declared; see docs/source-encodings.md for details");
    }
    fclose(fp);
    Parse s(src.c_str());
    EXPECT_NE(s.tree, nullptr);

    std::string ok = "# coding: latin-1\nc = '\xe9'\n";
    fp = parsefix::memory_stream(ok);
    {
        Parse p(fp, "f.ov");
        ASSERT_NE(p.tree, nullptr);
        EXPECT_EQ(p.tree->type, encoding_decl);
        EXPECT_STREQ(p.tree->str, "iso-8859-1");
    }
    fclose(fp);

    // A file naming an encoding that has no codec cannot be read.
    std::string unknown = "# coding: no-such-codec\nx\n";
    fp = parsefix::memory_stream(unknown);
    {
        Parse p(fp, "f.ov");
        EXPECT_EQ(p.tree, nullptr);
        EXPECT_EQ(p.err.error, PARSE_DECODE);
        EXPECT_EQ(error_text(OvExc_SyntaxError), "encoding problem: no-such-codec");
    }
    fclose(fp);

    // A long line is read in pieces that never split a UTF-8 sequence for the check.
    std::string wide = " = '";
    for (int i = 0; i < 700; i++)
        wide += "\xc3\xa9";
    wide += "'\n";
    for (int shift = 0; shift < 3; shift++) {
        std::string text = std::string((size_t)shift + 1, 'x') + wide;
        fp = parsefix::memory_stream(text);
        Parse p(fp, "f.ov");
        EXPECT_NE(p.tree, nullptr) << shift;
        OvErr_Clear();
        fclose(fp);
    }

    // A UTF-8 byte-order mark is consumed and recorded.
    std::string bom = "\xef\xbb\xbfx = '\xc3\xa9'\n";
    fp = parsefix::memory_stream(bom);
    {
        Parse p(fp, "f.ov");
        ASSERT_NE(p.tree, nullptr);
        EXPECT_STREQ(p.tree->str, "utf-8");
    }
    fclose(fp);
}

TEST(SourceDecoding, NormalNamesAndUTF8Check)
{
    struct Case {
        const char *name, *normal;
    } cases[] = {
        {"utf-8", "utf-8"}, {"UTF_8", "utf-8"}, {"utf-8-sig", "utf-8"}, {"utf-8x", "utf-8x"},
        {"latin-1", "iso-8859-1"}, {"ISO_8859_1", "iso-8859-1"}, {"iso-latin-1-x", "iso-8859-1"},
        {"latin-1-sure-and-very-long", "iso-8859-1"}, {"Cp1252", "Cp1252"},
        {"utf-8_but_more_than_twelve", "utf-8"},
    };
    for (const Case &c : cases) {
        char buf[13];
        EXPECT_STREQ(_OvTokenizer_NormalEncodingName(c.name, buf), c.normal) << c.name;
    }
    struct Bytes {
        const char *s;
        Ov_ssize_t bad;
    } bytes[] = {
        {"plain", 0}, {"\xc3\xa9", 0}, {"\xe2\x82\xac", 0}, {"\xf0\x9f\x98\x80", 0},
        {"\xed\xa0\x80", 0}, {"\xc0\x80", 0}, {"a\x80", 2}, {"\xf8\x80\x80\x80", 1},
        {"\xc3", 1}, {"\xe2\x82x", 1}, {"ab\xff", 3},
    };
    for (const Bytes &b : bytes)
        EXPECT_EQ(_OvTokenizer_ValidUTF8((const unsigned char *)b.s, (Ov_ssize_t)strlen(b.s)), b.bad)
            << b.s;
}

// A string source declaring another encoding is decoded through its codec; a byte that the
// codec refuses ends the parse with the codec's error pending.
class DeclaredCodec : public ExcClassTest {};

TEST_F(DeclaredCodec, DecodesAStringSource)
{
    Parse ok("# coding: ascii\nx = 'a'\n");
    ASSERT_NE(ok.tree, nullptr);
    EXPECT_EQ(ok.tree->type, encoding_decl);
    EXPECT_STREQ(ok.tree->str, "ascii");
    Parse bad("# coding: ascii\nx = '\xe9'\n");
    EXPECT_EQ(bad.tree, nullptr);
    EXPECT_EQ(bad.err.error, PARSE_DECODE);
    EXPECT_TRUE(OvErr_ExceptionMatches(OvExc_UnicodeDecodeError));
    OvErr_Clear();
    // The line of a syntax error is converted back into the declared encoding.
    Parse syntax("# coding: ascii\nx = 'a' +\n");
    EXPECT_EQ(syntax.err.error, PARSE_SYNTAX);
    EXPECT_EQ(syntax.text, "x = 'a' +\n");
    EXPECT_EQ(syntax.err.offset, 10);
    EXPECT_EQ(OvErr_Occurred(), nullptr);
}

// ---- Files in other declared encodings ----------------------------------------------------

// A small single-byte codec for the tests: byte 80 is the euro sign U+20AC, 81 is refused,
// every other byte is its own code point.
OvObject *test_decode(const char *s, Ov_ssize_t n)
{
    std::vector<Ov_UCS2> units;
    for (Ov_ssize_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)s[i];
        if (c == 0x81) {
            OvErr_SetString(OvExc_UnicodeDecodeError, "test codec refuses 81");
            return nullptr;
        }
        units.push_back(c == 0x80 ? 0x20AC : c);
    }
    return OvUnicodeUCS2_FromUnicode(units.data(), (Ov_ssize_t)units.size());
}

class CodecSource : public ExcClassTest {
protected:
    std::vector<OvObject *> infos;

    // Registers a search function that knows "testcp" with the given stream-reader item
    // (borrowed) and, unless told otherwise, a decoder for the codec above.
    void register_codec(OvObject *stream_reader, bool with_decoder = true)
    {
        OvObject *decoder = callfix::fn([](OvObject *args) -> OvObject * {
            OvObject *b = callfix::arg(args, 0);
            Ov_buffer view;
            if (OvObject_GetBuffer(b, &view, OvBUF_SIMPLE) < 0)
                return nullptr;
            OvObject *u = test_decode((const char *)view.buf, view.len);
            OvObject *r = u != nullptr ? Ov_BuildValue("(Nn)", u, view.len) : nullptr;
            OvBuffer_Release(&view);
            return r;
        });
        OvObject *info =
            OvTuple_Pack(4, Ov_None, with_decoder ? decoder : Ov_None, stream_reader, Ov_None);
        Ov_DECREF(decoder);
        infos.push_back(info);
        OvObject *search = callfix::fn([info](OvObject *args) -> OvObject * {
            OvObject *name = callfix::arg(args, 0);
            OvObject *r = strcmp(OvString_AS_STRING(name), "testcp") == 0 ? info : Ov_None;
            Ov_INCREF(r);
            return r;
        });
        ASSERT_EQ(OvCodec_Register(search), 0);
        Ov_DECREF(search);
    }
    void TearDown() override
    {
        ExcClassTest::TearDown();
        for (OvObject *o : infos)
            Ov_DECREF(o);
    }
    static std::string tokens(const std::string &src) { return parsefix::file_tokens(src); }
    // The encoding a file source's tree is wrapped in through the driver ("-" for none).
    static std::string declared(const std::string &src)
    {
        FILE *fp = parsefix::memory_stream(src);
        Parse p(fp, "f.ov");
        std::string r = p.tree == nullptr              ? "<no tree>"
                        : p.tree->type == encoding_decl ? p.tree->str
                                                        : "-";
        fclose(fp);
        return r;
    }
};

TEST_F(CodecSource, BuiltInCodecsNeedNoRegistry)
{
    EXPECT_EQ(tokens("# coding: ascii\nx = 'a'\n"), "NAME:x EQUAL:= STRING:'a' NEWLINE: ENDMARKER");
    EXPECT_EQ(tokens("# coding: ascii\nx = '\xe9'\n"), "ERR22");
    EXPECT_TRUE(OvErr_ExceptionMatches(OvExc_UnicodeDecodeError));
    OvErr_Clear();

    EXPECT_EQ(declared("# coding: ascii\nx = 1\n"), "ascii");
}

// A codec whose information has no stream reader is read line by line through its decoder;
// the declaration line is delivered as read, the lines after it as UTF-8.
TEST_F(CodecSource, DecoderOfARegisteredCodec)
{
    register_codec(Ov_None);
    EXPECT_EQ(tokens("# -*- coding: testcp -*-\nx = '\x80'\r\ny = 2"),
              "NAME:x EQUAL:= STRING:'\xe2\x82\xac' NEWLINE: NAME:y EQUAL:= NUMBER:2 NEWLINE: "
              "ENDMARKER");
    // A line longer than the tokenizer's buffer comes in pieces; a string spans lines read
    // through the codec.
    std::string wide(700, '\x80');
    std::string expect;
    for (int i = 0; i < 700; i++)
        expect += "\xe2\x82\xac";
    EXPECT_EQ(tokens("# coding: testcp\nx = '" + wide + "'\n"),
              "NAME:x EQUAL:= STRING:'" + expect + "' NEWLINE: ENDMARKER");
    EXPECT_EQ(tokens("# coding: testcp\nx = '''a\n\x80'''\n"),
              "NAME:x EQUAL:= STRING:'''a\n\xe2\x82\xac''' NEWLINE: ENDMARKER");
    // A byte the codec refuses ends the source with its error pending.
    EXPECT_EQ(tokens("# coding: testcp\nx = 1\ny = '\x81'\n"), "NAME:x EQUAL:= NUMBER:1 NEWLINE: ERR22");
    EXPECT_EQ(error_text(OvExc_UnicodeDecodeError), "test codec refuses 81");

    // Through the driver the tree is wrapped in the declared encoding.
    EXPECT_EQ(declared("# coding: testcp\nx = '\x80'\n"), "testcp");
}

// The codec's own stream reader is made over a file object of the source stream, and its
// readline delivers the lines after the declaration.
TEST_F(CodecSource, StreamReaderOfARegisteredCodec)
{
    std::vector<std::string> modes;
    OvObject *factory = callfix::fn([&modes](OvObject *args) -> OvObject * {
        OvObject *file = callfix::arg(args, 0);
        EXPECT_TRUE(OvFile_Check(file));
        OvObject *mode = OvObject_GetAttrString(file, "mode");
        modes.push_back(mode != nullptr ? OvString_AS_STRING(mode) : "?");
        Ov_XDECREF(mode);
        Ov_INCREF(file);
        std::shared_ptr<OvObject> held(file, [](OvObject *o) { Ov_DECREF(o); });
        OvObject *readline = callfix::fn([held](OvObject *) -> OvObject * {
            OvObject *line = OvFile_GetLine(held.get(), 0);
            if (line == nullptr)
                return nullptr;
            OvObject *u = test_decode(OvString_AS_STRING(line), OvString_GET_SIZE(line));
            Ov_DECREF(line);
            return u;
        });
        return gcfix::attrs("readline", readline);
    });
    register_codec(factory, false);
    EXPECT_EQ(tokens("# coding: testcp\nx = '\x80'\n"),
              "NAME:x EQUAL:= STRING:'\xe2\x82\xac' NEWLINE: ENDMARKER");
    EXPECT_EQ(modes, std::vector<std::string>{"rb"});
    Ov_DECREF(factory);
}

TEST_F(CodecSource, StreamReaderMustReturnUnicode)
{
    OvObject *factory = callfix::fn([](OvObject *) -> OvObject * {
        return gcfix::attrs("readline",
                            callfix::fn([](OvObject *) { return OvString_FromString("x\n"); }));
    });
    register_codec(factory, false);
    Ov_DECREF(factory);
    EXPECT_EQ(tokens("# coding: testcp\nx\n"), "ERR22");
    EXPECT_EQ(error_text(OvExc_SyntaxError), "codec did not return a unicode object");
}

TEST_F(CodecSource, AStreamReaderThatCannotBeMadeIsAnEncodingProblem)
{
    OvObject *factory = callfix::fn([](OvObject *) -> OvObject * {
        OvErr_SetString(OvExc_ValueError, "no");
        return nullptr;
    });
    register_codec(factory, false);
    Ov_DECREF(factory);
    EXPECT_EQ(tokens("# coding: testcp\nx\n"), "ERR22");
    EXPECT_EQ(error_text(OvExc_SyntaxError), "encoding problem: testcp");
}

// ---- Console input in the encoding of sys.stdin --------------------------------------------

class StdinDecoding : public ExcClassTest {
protected:
    OvObject *saved_sysdict = nullptr;
    void SetUp() override
    {
        ExcClassTest::SetUp();
        saved_sysdict = interp->sysdict;
        interp->sysdict = OvDict_New();
    }
    void TearDown() override
    {
        Ov_XDECREF(interp->sysdict);
        interp->sysdict = saved_sysdict;
        ExcClassTest::TearDown();
    }
    // Installs sys.stdin: a file object over fp with the encoding (null: none).
    void set_stdin(FILE *fp, const char *encoding)
    {
        OvObject *f = OvFile_FromFile(fp, "<stdin>", "r", nullptr);
        ASSERT_NE(f, nullptr);
        if (encoding != nullptr) {
            ASSERT_EQ(OvFile_SetEncoding(f, encoding), 1);
        }
        OvDict_SetItemString(interp->sysdict, "stdin", f);
        Ov_DECREF(f);
    }
    // Decodes a copy of the line: "result:line after" (and ":status" on failure); the
    // encoding recorded goes to *encoding ("-" for none).
    std::string decode(const char *line, std::string *encoding)
    {
        OvTokState *tok = _OvTokenizer_New();
        size_t n = strlen(line) + 1;
        char *copy = (char *)OvMem_Malloc(n);
        memcpy(copy, line, n);
        int r = _OvTokenizer_StdinDecode(tok, &copy);
        std::string out = std::to_string(r) + ":" + copy;
        if (r < 0)
            out += ":" + std::to_string(tok->status);
        *encoding = tok->encoding != nullptr ? tok->encoding : "-";
        OvMem_Free(copy);
        _OvTokenizer_Free(tok);
        return out;
    }
};

TEST_F(StdinDecoding, ReencodesFromTheEncodingOfSysStdin)
{
    std::string enc;
    // Without sys.stdin, with one that is not a file over the C standard input, or with one
    // that has no encoding, lines pass unchanged.
    EXPECT_EQ(decode("caf\xe9\n", &enc), "0:caf\xe9\n");
    EXPECT_EQ(enc, "-");
    FILE *other = tmpfile();
    set_stdin(other, "latin-1");
    EXPECT_EQ(decode("caf\xe9\n", &enc), "0:caf\xe9\n");
    set_stdin(stdin, nullptr);
    EXPECT_EQ(decode("caf\xe9\n", &enc), "0:caf\xe9\n");

    set_stdin(stdin, "latin-1");
    EXPECT_EQ(decode("caf\xe9\n", &enc), "0:caf\xc3\xa9\n");
    EXPECT_EQ(enc, "latin-1");
    // Bytes that do not decode are delivered unchanged, the error cleared.
    set_stdin(stdin, "ascii");
    EXPECT_EQ(decode("caf\xe9\n", &enc), "0:caf\xe9\n");
    EXPECT_EQ(enc, "-");
    EXPECT_EQ(OvErr_Occurred(), nullptr);
    // Any other failure ends the input with the error set.
    set_stdin(stdin, "no-such-codec");
    EXPECT_EQ(decode("x\n", &enc), "-1:x\n:" + std::to_string(PARSE_ERROR_SET));
    EXPECT_TRUE(OvErr_ExceptionMatches(OvExc_LookupError));
    OvErr_Clear();
    fclose(other);
}

TEST_F(StdinDecoding, InteractiveLinesAreDeliveredAsUTF8)
{
    set_stdin(stdin, "latin-1");
    std::string enc;
    testing::internal::CaptureStderr();
    std::string r = parsefix::stdin_tokens("x = '\xe9'\n", &enc);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, "NAME:x EQUAL:= STRING:'\xc3\xa9' NEWLINE: ENDMARKER");
    EXPECT_EQ(enc, "latin-1");
}

}  // namespace
