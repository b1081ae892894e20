// The grammar tables, syntax-tree nodes, the LL(1) parser and the parse driver.
#include "excfixture.h"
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

}  // namespace
