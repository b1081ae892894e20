// The AST builder: parse trees from the parse driver turned into syntax trees, compared in a
// printed form, and the errors, warnings and literal values the conversion produces.
#include "astprint.h"
#include "parsefixture.h"
#include "warnfixture.h"

#include <cmath>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace ovast;
using parsefix::Parse;

// A one-byte codec "x-euro": Latin-1 except that byte 0x80 is U+20AC, so that a source in it
// is recoded to UTF-8 by the tokenizer and byte literals must go back.
OvObject *euro_decode(OvObject *, OvObject *args)
{
    const void *data;
    Ov_ssize_t n;
    if (OvObject_AsReadBuffer(OvTuple_GET_ITEM(args, 0), &data, &n) < 0)
        return nullptr;
    const char *s = (const char *)data;
    // One spare unit keeps data() a valid pointer when the input is empty.
    std::vector<Ov_UCS2> units((size_t)n + 1);
    for (Ov_ssize_t i = 0; i < n; i++) {
        unsigned char b = (unsigned char)s[i];
        // Byte 0x80 becomes 0x20AC and any other byte keeps its value, so 0xe9 becomes U+00E9.
        units[(size_t)i] = b == 0x80 ? 0x20AC : b;
    }
    // N hands the new unicode object over to the tuple, so nothing is released here. The second
    // item is the number of bytes consumed, which is the whole input.
    return Ov_BuildValue("(Nn)", OvUnicodeUCS2_FromUnicode(units.data(), n), n);
}
OvObject *euro_encode(OvObject *, OvObject *args)
{
    OvObject *in = OvTuple_GET_ITEM(args, 0);
    Ov_ssize_t n = OvUnicode_GET_SIZE(in);
    // Each character encodes to one byte, so the result has the length of the input and is filled
    // in place.
    OvObject *r = OvString_FromStringAndSize(nullptr, n);
    for (Ov_ssize_t i = 0; i < n; i++) {
        Ov_UCS2 c = OvUnicode_AS_UNICODE(in)[i];
        // U+20AC lies above 0xFF and has to be let through before the range test refuses the rest.
        if (c != 0x20AC && c > 0xFF) {
            // The half-filled result is dropped before the error is set.
            Ov_DECREF(r);
            OvErr_SetString(OvExc_ValueError, "not in x-euro");
            return nullptr;
        }
        OvString_AS_STRING(r)[i] = (char)(c == 0x20AC ? 0x80 : c);
    }
    return Ov_BuildValue("(Nn)", r, n);
}
OvObject *euro_search(OvObject *, OvObject *name)
{
    // The function objects keep pointing at these definitions after the search returns, so they
    // must be static.
    static OvMethodDef enc = {"encode", euro_encode, METH_VARARGS, nullptr};
    static OvMethodDef dec = {"decode", euro_decode, METH_VARARGS, nullptr};
    // None tells the registry that this search function does not know the name.
    if (strcmp(OvString_AS_STRING(name), "x-euro") != 0)
        Ov_RETURN_NONE;
    // The registry expects encoder, decoder, stream reader and stream writer in this order. The
    // two new functions are handed over with N; None is shared, so O takes a reference for the
    // tuple.
    return Ov_BuildValue("(NNOO)", OvCFunction_New(&enc, nullptr), OvCFunction_New(&dec, nullptr),
                         Ov_None, Ov_None);
}

// Turns source text into a printed syntax tree. build parses and converts, ast prints the tree or
// the pending exception, and expr and body strip the outer node from that text. As a failure comes
// back as a string too, a single table comparison serves for trees and for errors.
class AstBuild : public OvTest {
protected:
    OvArena *arena = nullptr;

    void SetUp() override
    {
        OvTest::SetUp();
        _Ov_ReadyTypes();
        _OvUnicode_Init();
        // Conversion errors are raised through the exception classes, so these have to be ready
        // before the first build.
        ASSERT_EQ(_OvExc_ReadyClasses(), 0);
        arena = OvArena_New();
        ASSERT_NE(arena, nullptr);
    }
    void TearDown() override
    {
        OvArena_Free(arena);
        // A test that stops early at a failed assertion would otherwise leave the flag set for the
        // next one.
        Ov_Ov3kWarningFlag = 0;
        OvTest::TearDown();
    }

    // The tree of the source; the parse itself must succeed.
    mod_ty build(const char *src, int start = file_input, OvCompilerFlags *flags = nullptr)
    {
        // The parse tree belongs to p and goes away on return. The syntax tree is allocated in the
        // fixture's arena, so callers can use it until TearDown.
        Parse p(src, start);
        EXPECT_NE(p.tree, nullptr) << "parse failed: " << src;
        if (p.tree == nullptr)
            return nullptr;
        return OvAST_FromNode(p.tree, flags, "<test>", arena);
    }

    // The printed tree, or the failure as "Class: message".
    std::string ast(const char *src, int start = file_input, bool positions = false)
    {
        mod_ty m = build(src, start);
        if (m == nullptr)
            return failure();
        // A conversion that returns a tree must not leave an exception pending.
        EXPECT_EQ(OvErr_Occurred(), nullptr) << src;
        return astprint::dump(m, positions);
    }
    std::string expr(const char *src, bool positions = false)
    {
        std::string r = ast(src, eval_input, positions);
        const std::string head = "Expression(";
        // The closing parenthesis is dropped with the head: Expression(Name(x)) has 19 characters,
        // and 19 - 11 - 1 = 7 leaves Name(x). Error text does not start with the head and is
        // returned unchanged.
        if (r.compare(0, head.size(), head) == 0)
            return r.substr(head.size(), r.size() - head.size() - 1);
        return r;
    }
    // The statements of a module, without the Module([...]) around them.
    std::string body(const char *src, bool positions = false)
    {
        std::string r = ast(src, file_input, positions);
        const std::string head = "Module([";
        // Two closing characters go here, the bracket and the parenthesis: Module([Pass]) has 14
        // characters, and 14 - 8 - 2 = 4 leaves Pass.
        if (r.compare(0, head.size(), head) == 0)
            return r.substr(head.size(), r.size() - head.size() - 2);
        return r;
    }

    // The pending exception as "Class: message" (a SyntaxError's message is the first item of
    // its value), which is cleared.
    static std::string failure()
    {
        OvObject *t, *v, *tb;
        // Fetching clears the pending exception and gives its three references to this function.
        // The value is not normalized, so it can still be the plain tuple the error was raised
        // with.
        OvErr_Fetch(&t, &v, &tb);
        if (t == nullptr)
            return "<no exception>";
        std::string r = ((OvTypeObject *)t)->tp_name;
        size_t dot = r.rfind('.');
        if (dot != std::string::npos)
            r = r.substr(dot + 1);
        OvObject *msg = v;
        // For a tuple value only the message is used; msg is borrowed from v and must not be
        // released separately.
        if (v != nullptr && OvTuple_Check(v) && OvTuple_GET_SIZE(v) > 0)
            msg = OvTuple_GET_ITEM(v, 0);
        OvObject *s = msg != nullptr ? OvObject_Str(msg) : nullptr;
        if (s != nullptr && OvString_Check(s))
            r += ": " + std::string(OvString_AS_STRING(s), (size_t)OvString_GET_SIZE(s));
        else
            OvErr_Clear();
        Ov_XDECREF(s);
        Ov_XDECREF(t);
        Ov_XDECREF(v);
        Ov_XDECREF(tb);
        return r;
    }

    // The value of the pending SyntaxError, repr'd, which is cleared.
    static std::string syntax_value()
    {
        EXPECT_TRUE(OvErr_ExceptionMatches(OvExc_SyntaxError));
        OvObject *t, *v, *tb;
        OvErr_Fetch(&t, &v, &tb);
        // Unlike failure, this keeps the whole value, so file name, line, offset and source text
        // can be compared as well.
        std::string r = v != nullptr ? take_text(OvObject_Repr(v)) : "<no value>";
        Ov_XDECREF(t);
        Ov_XDECREF(v);
        Ov_XDECREF(tb);
        return r;
    }
};

// ---- Entry and statements -------------------------------------------------------------

TEST_F(AstBuild, StartSymbols)
{
    // The printed form names a context only when it is not Load, so Name(x, Store) is a target and
    // Name(a) a read.
    EXPECT_EQ(ast("x = 1\n", single_input), "Interactive([Assign([Name(x, Store)], Num(1))])");
    EXPECT_EQ(ast("a; b\n", single_input), "Interactive([Expr(Name(a)), Expr(Name(b))])");
    EXPECT_EQ(ast("if a:\n  b\n\n", single_input), "Interactive([If(Name(a), [Expr(Name(b))], [])])");
    EXPECT_EQ(ast("a, b\n", eval_input), "Expression(Tuple([Name(a), Name(b)]))");
    // Statements joined by semicolons are flattened into the enclosing list, both at module level
    // and in a suite on the same line as its header.
    EXPECT_EQ(ast("a; b;\nc\n\nif x: y; z;\n"),
              "Module([Expr(Name(a)), Expr(Name(b)), Expr(Name(c)), "
              "If(Name(x), [Expr(Name(y)), Expr(Name(z))], [])])");
    EXPECT_EQ(ast(""), "Module([])");
}

TEST_F(AstBuild, EmptyInteractiveLineIsPass)
{
    // What the interactive loop's parse of an empty line gives.
    OvNode *n = OvNode_New(single_input);
    ASSERT_NE(n, nullptr);
    // The token text is heap memory that the test never frees itself; it passes to the node with
    // the child.
    char *nl = (char *)OvObject_Malloc(1);
    nl[0] = '\0';
    ASSERT_EQ(OvNode_AddChild(n, NEWLINE, nl, 1, 0), 0);
    mod_ty m = OvAST_FromNode(n, nullptr, "<stdin>", arena);
    // The parse tree is freed before the dump, so the syntax tree must not point into it. The
    // printed 0:0 is not the 1:0 given to the NEWLINE child.
    OvNode_Free(n);
    EXPECT_EQ(astprint::dump(m, true), "Interactive([Pass@0:0])");
}

TEST_F(AstBuild, NonStartNodeIsSystemError)
{
    Parse p("x\n");
    ASSERT_NE(p.tree, nullptr);
    // The first child of the root is a statement node, which is no start symbol. The leading ::
    // below picks the global stmt, the grammar's number, and not a name brought in with ovast.
    EXPECT_EQ(OvAST_FromNode(&p.tree->children[0], nullptr, "<test>", arena), nullptr);
    EXPECT_EQ(failure(), "SystemError: invalid node " + std::to_string(::stmt) +
                             " for OvAST_FromNode");
}

TEST_F(AstBuild, SimpleStatements)
{
    // The last field of Print is the newline flag, which a trailing comma turns to 0. Deleted
    // names carry the Del context, nested targets carry Store at each level, and a with statement
    // with two items stays a single With node.
    const struct {
        const char *src, *tree;
    } cases[] = {
        {"print >>f, a, b,\n", "Print(Name(f), [Name(a), Name(b)], 0)"},
        {"print\n", "Print(null, [], 1)"},
        {"print >>f\n", "Print(Name(f), [], 1)"},
        {"print a\n", "Print(null, [Name(a)], 1)"},
        {"del a, b[0]\n", "Delete([Name(a, Del), Subscript(Name(b), Index(Num(0)), Del)])"},
        {"pass\n", "Pass"},
        {"while 1:\n  break\n  continue\nelse: pass\n", "While(Num(1), [Break, Continue], [Pass])"},
        {"def f():\n  return\n  return a, b\n  yield x\n",
         "FunctionDef(f, arguments([], null, null, [], null, null, [], []), "
         "[Return(null), Return(Tuple([Name(a), Name(b)])), Expr(Yield(Name(x)))], [], null)"},
        {"raise\n", "Raise(null, null, null)"},
        {"raise E, v, tb\n", "Raise(Name(E), Name(v), Name(tb))"},
        {"global a, b\n", "Global([a, b])"},
        {"nonlocal a\n", "Nonlocal([a])"},
        {"assert x\n", "Assert(Name(x), null)"},
        {"assert x, 'm'\n", "Assert(Name(x), Str('m'))"},
        {"a = b = yield c\n", "Assign([Name(a, Store), Name(b, Store)], Yield(Name(c)))"},
        {"a, [b, (c, d)] = x\n",
         "Assign([Tuple([Name(a, Store), List([Name(b, Store), Tuple([Name(c, Store), "
         "Name(d, Store)], Store)], Store)], Store)], Name(x))"},
        {"x.y = z[1] = 0\n",
         "Assign([Attribute(Name(x), y, Store), Subscript(Name(z), Index(Num(1)), Store)], Num(0))"},
        {"x += yield\n", "AugAssign(Name(x, Store), Add, Yield(null))"},
        {"with a as b, c: pass\n", "With([withitem(Name(a), Name(b, Store)), withitem(Name(c), null)], [Pass])"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(body(c.src), c.tree) << c.src;
}

TEST_F(AstBuild, AugmentedOperators)
{
    // The target is an attribute, so each row also shows that an augmented assignment accepts one
    // and gives it the Store context.
    const struct {
        const char *op, *name;
    } ops[] = {{"+=", "Add"},       {"-=", "Sub"},     {"*=", "Mult"},     {"**=", "Pow"},
               {"/=", "Div"},       {"//=", "FloorDiv"}, {"%=", "Mod"},    {"<<=", "LShift"},
               {">>=", "RShift"},   {"&=", "BitAnd"},  {"|=", "BitOr"},    {"^=", "BitXor"},
               {"@=", "MatMult"}};
    for (const auto &o : ops) {
        std::string src = std::string("x.a ") + o.op + " 1\n";
        EXPECT_EQ(body(src.c_str()),
                  std::string("AugAssign(Attribute(Name(x), a, Store), ") + o.name + ", Num(1))")
            << o.op;
    }
}

TEST_F(AstBuild, Imports)
{
    // The last number of ImportFrom is the count of leading dots: two for .. a.b, even with a
    // space after them, and 0 for an absolute import. Without a module name the first field is
    // null.
    const struct {
        const char *src, *tree;
    } cases[] = {
        {"import a.b.c as d\n", "Import([a.b.c as d])"},
        {"import a, b.c\n", "Import([a, b.c])"},
        {"from . import x\n", "ImportFrom(null, [x], 1)"},
        {"from .. a.b import (c, d,)\n", "ImportFrom(a.b, [c, d], 2)"},
        {"from a import b as c, d\n", "ImportFrom(a, [b as c, d], 0)"},
        {"from ...a import *\n", "ImportFrom(a, [*], 3)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(body(c.src), c.tree) << c.src;

    // The joined dotted name is one interned identifier.
    mod_ty m = build("import a.b\n");
    ASSERT_NE(m, nullptr);
    auto *a = ov_astseq_get<alias_ty>(ov_astseq_get<stmt_ty>(m->v.Module.body, 0)->v.Import.names, 0);
    // The name is joined from several tokens, so it is a new string and has to be interned
    // separately.
    EXPECT_TRUE(OvString_CHECK_INTERNED(a->name));
}

TEST_F(AstBuild, Exec)
{
    EXPECT_EQ(body("exec code in g\n"), "Exec(Name(code), Name(g), null)");
    EXPECT_EQ(body("exec code in g, l\n"), "Exec(Name(code), Name(g), Name(l))");
    // A parenthesized tuple of two or three items is read as code, globals and locals, and gives
    // the same tree as the in form. With one item or four the tuple itself is the code to run, as
    // the last two cases show.
    EXPECT_EQ(body("exec(code, g, l)\n"), "Exec(Name(code), Name(g), Name(l))");
    EXPECT_EQ(body("exec(code, g)\n"), "Exec(Name(code), Name(g), null)");
    EXPECT_EQ(body("exec (code,)\n"), "Exec(Tuple([Name(code)]), null, null)");
    EXPECT_EQ(body("exec (a, b, c, d)\n"),
              "Exec(Tuple([Name(a), Name(b), Name(c), Name(d)]), null, null)");
}

TEST_F(AstBuild, ForTargets)
{
    // The trailing comma alone makes the target a tuple, even with one name.
    EXPECT_EQ(body("for x, in y: pass\n"), "For(Tuple([Name(x, Store)], Store), Name(y), [Pass], [])");
    EXPECT_EQ(body("for x in y: pass\nelse: z\n"), "For(Name(x, Store), Name(y), [Pass], [Expr(Name(z))])");
    // Columns count from 0 and include the doubled space, so a is at 5. The target tuple and the
    // iterated tuple each take the position of their first element, 1:5 and 1:13.
    EXPECT_EQ(body("for  a, b in 1, 2: pass\n", true),
              "For(Tuple([Name(a, Store)@1:5, Name(b, Store)@1:8], Store)@1:5, "
              "Tuple([Num(1)@1:13, Num(2)@1:16])@1:13, [Pass@1:19], [])@1:0");
}

TEST_F(AstBuild, IfChains)
{
    // Each elif becomes an If inside the else list of the one before. Its position is that of its
    // condition, 2:5 here, and not that of the elif keyword at 2:0. The final else belongs to the
    // innermost If.
    EXPECT_EQ(body("if a: x\nelif b: y\nelif c: z\nelse: w\n", true),
              "If(Name(a)@1:3, [Expr(Name(x)@1:6)@1:6], "
              "[If(Name(b)@2:5, [Expr(Name(y)@2:8)@2:8], "
              "[If(Name(c)@3:5, [Expr(Name(z)@3:8)@3:8], [Expr(Name(w)@4:6)@4:6])@3:5])@2:5])@1:0");
    EXPECT_EQ(body("if a: x\nelif b: y\n"), "If(Name(a), [Expr(Name(x))], [If(Name(b), [Expr(Name(y))], [])])");
    EXPECT_EQ(body("if a: x\nelse: y\n"), "If(Name(a), [Expr(Name(x))], [Expr(Name(y))])");
}

TEST_F(AstBuild, TryStatements)
{
    // With both except and finally the TryExcept becomes the only statement in the body of a
    // TryFinally, and the else part stays with the inner node. A try with finally alone has no
    // inner node.
    EXPECT_EQ(body("try: a\nexcept E, e: b\nelse: c\nfinally: d\n"),
              "TryFinally([TryExcept([Expr(Name(a))], [ExceptHandler(Name(E), Name(e, Store), "
              "[Expr(Name(b))])], [Expr(Name(c))])], [Expr(Name(d))])");
    EXPECT_EQ(body("try: a\nfinally: d\n"), "TryFinally([Expr(Name(a))], [Expr(Name(d))])");
    EXPECT_EQ(body("try: a\nexcept: b\n"),
              "TryExcept([Expr(Name(a))], [ExceptHandler(null, null, [Expr(Name(b))])], [])");
    EXPECT_EQ(body("try: a\nexcept A: b\nexcept B as (x, y): c\nfinally: d\n"),
              "TryFinally([TryExcept([Expr(Name(a))], [ExceptHandler(Name(A), null, [Expr(Name(b))]), "
              "ExceptHandler(Name(B), Tuple([Name(x, Store), Name(y, Store)], Store), "
              "[Expr(Name(c))])], [])], [Expr(Name(d))])");
    // A handler is placed at its except keyword, 2:0, while the statement takes the position of
    // try.
    EXPECT_EQ(body("try: a\nexcept E: b\nelse: c\n", true),
              "TryExcept([Expr(Name(a)@1:5)@1:5], [ExceptHandler(Name(E)@2:7, null, "
              "[Expr(Name(b)@2:10)@2:10])@2:0], [Expr(Name(c)@3:6)@3:6])@1:0");
}

// ---- Checks ---------------------------------------------------------------------------

TEST_F(AstBuild, AssignmentErrors)
{
    // The wording depends on the kind of target and on whether it is assigned or deleted. Lists
    // and tuples are checked item by item, so c() is found inside [a, (b, c())]. Augmented
    // assignment refuses a tuple or list with a message of its own but treats a call like a plain
    // assignment.
    const struct {
        const char *src, *error;
    } cases[] = {
        {"None = 1\n", "SyntaxError: cannot assign to None"},
        {"x.None = 1\n", "SyntaxError: cannot assign to None"},
        {"__debug__ = 1\n", "SyntaxError: cannot assign to __debug__"},
        {"for None in x: pass\n", "SyntaxError: cannot assign to None"},
        {"f() = 1\n", "SyntaxError: can't assign to function call"},
        {"del 1\n", "SyntaxError: can't delete literal"},
        {"del f()\n", "SyntaxError: can't delete function call"},
        {"() = x\n", "SyntaxError: can't assign to ()"},
        {"[a, (b, c())] = x\n", "SyntaxError: can't assign to function call"},
        {"a + b = 1\n", "SyntaxError: can't assign to operator"},
        {"-a = 1\n", "SyntaxError: can't assign to operator"},
        {"a and b = 1\n", "SyntaxError: can't assign to operator"},
        {"lambda: 1 = 1\n", "SyntaxError: can't assign to lambda"},
        {"(a if b else c) = 1\n", "SyntaxError: can't assign to conditional expression"},
        {"{} = 1\n", "SyntaxError: can't assign to literal"},
        {"{1} = 1\n", "SyntaxError: can't assign to literal"},
        {"'s' = 1\n", "SyntaxError: can't assign to literal"},
        {"[x for x in y] = 1\n", "SyntaxError: can't assign to list comprehension"},
        {"{x for x in y} = 1\n", "SyntaxError: can't assign to set comprehension"},
        {"{x: 1 for x in y} = 1\n", "SyntaxError: can't assign to dict comprehension"},
        {"(x for x in y) = 1\n", "SyntaxError: can't assign to generator expression"},
        {"(yield) = 1\n", "SyntaxError: can't assign to yield expression"},
        {"x = yield = 1\n", "SyntaxError: assignment to yield expression not possible"},
        {"a < b = 1\n", "SyntaxError: can't assign to comparison"},
        {"`a` = 1\n", "SyntaxError: can't assign to repr"},
        {"with a as f(): pass\n", "SyntaxError: can't assign to function call"},
        {"try: a\nexcept E, None: pass\n", "SyntaxError: cannot assign to None"},
        {"[x for 1 in y]\n", "SyntaxError: can't assign to literal"},
        {"a, b += 1\n", "SyntaxError: illegal expression for augmented assignment"},
        {"[a] += 1\n", "SyntaxError: illegal expression for augmented assignment"},
        {"f() += 1\n", "SyntaxError: can't assign to function call"},
        {"None += 1\n", "SyntaxError: cannot assign to None"},
        {"import None\n", "SyntaxError: cannot assign to None"},
        {"import a as None\n", "SyntaxError: cannot assign to None"},
        {"from a import None\n", "SyntaxError: cannot assign to None"},
        {"from a import b as __debug__\n", "SyntaxError: cannot assign to __debug__"},
        {"from a import b,\n", "SyntaxError: trailing comma not allowed without surrounding parentheses"},
    };
    // body returns error text unchanged, so a target wrongly accepted shows up as a printed tree
    // that differs from the message.
    for (const auto &c : cases)
        EXPECT_EQ(body(c.src), c.error) << c.src;
    // Allowed: True is a plain name, an imported module path is not bound, None as an
    // attribute read or a dotted import part.
    EXPECT_EQ(body("True = 1\n"), "Assign([Name(True, Store)], Num(1))");
    EXPECT_EQ(body("import None.a\n"), "Import([None.a])");
    EXPECT_EQ(body("x = a.None\n"), "Assign([Name(x, Store)], Attribute(Name(a), None))");
}

TEST_F(AstBuild, SyntaxErrorIsFinishedWithLocation)
{
    EXPECT_EQ(build("x = 1\n\nNone = 2\n"), nullptr);
    EXPECT_EQ(syntax_value(), "('cannot assign to None', ('<test>', 3, None, None))");

    // Read from a file, the error carries the source line.
    char path[] = "/tmp/astbuild_XXXXXX";
    // mkstemp replaces the X characters in place, so path is the real file name from here on.
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::string src = "a = 1\nx = (b,\n  f()) = 2\n";
    ASSERT_EQ(write(fd, src.data(), src.size()), (ssize_t)src.size());
    close(fd);
    FILE *fp = fopen(path, "r");
    ASSERT_NE(fp, nullptr);
    Parse p(fp, path);
    // The stream is no longer needed once the tree exists, but the file must stay: the source line
    // in the error comes from the path, so unlink waits until after the conversion.
    fclose(fp);
    ASSERT_NE(p.tree, nullptr);
    EXPECT_EQ(OvAST_FromUnicodeNode(p.tree, nullptr, path, arena), nullptr);
    EXPECT_EQ(syntax_value(), std::string("(\"can't assign to function call\", ('") + path +
                                  "', 2, None, 'x = (b,\\n'))");
    unlink(path);

    // Other errors are left as they are.
    EXPECT_EQ(build("x = '\\x'\n"), nullptr);
    // A ValueError from a byte literal keeps its class and message and gets no location.
    EXPECT_EQ(failure(), "ValueError: invalid \\x escape");
}

// The first node of a type in the tree, depth first.
OvNode *find(OvNode *n, int type)
{
    if (n->type == type)
        return n;
    // The result points into the tree itself, so a caller can change the node in place.
    for (int i = 0; i < n->nchildren; i++)
        if (OvNode *r = find(&n->children[i], type))
            return r;
    return nullptr;
}

TEST_F(AstBuild, MalformedTreesAreSystemErrors)
{
    // Each tree is parsed, then one node loses children, leaving a count the grammar cannot
    // make.
    const struct {
        // Each row gives a source, the node type to cut and the number of children to leave. exec
        // a in b has four children and keeps three, and a not in b has a two-token operator that
        // keeps none.
        const char *src;
        int type, children;
        // A std::string and not a char pointer, because one message is put together with a grammar
        // number at run time.
        std::string error;
    } cases[] = {
        {"exec a in b\n", exec_stmt, 3, "poorly formed 'exec' statement: 3 parts to statement"},
        {"assert a, b\n", assert_stmt, 3, "improper number of parts to 'assert' statement: 3"},
        {"while a: pass\nelse: pass\n", while_stmt, 5,
         "wrong number of tokens for 'while' statement: 5"},
        {"raise a, b\n", raise_stmt, 3, "unexpected flow_stmt: " + std::to_string(raise_stmt)},
        {"try: a\nexcept E, e: b\n", except_clause, 3,
         "wrong number of children for 'except' clause: 3"},
        {"a not in b\n", comp_op, 0, "invalid comp_op: has 0 children"},
    };
    for (const auto &c : cases) {
        Parse p(c.src);
        ASSERT_NE(p.tree, nullptr) << c.src;
        OvNode *n = find(p.tree, c.type);
        ASSERT_NE(n, nullptr) << c.src;
        int saved = n->nchildren;
        // The count may only be lowered: a larger one would make the builder read past the child
        // array.
        ASSERT_GT(saved, c.children) << c.src;
        n->nchildren = c.children;
        EXPECT_EQ(OvAST_FromNode(p.tree, nullptr, "<test>", arena), nullptr) << c.src;
        EXPECT_EQ(failure(), "SystemError: " + c.error) << c.src;
        // The hidden children are still in the array, and the count is put back so that p is
        // destroyed with its full tree.
        n->nchildren = saved;
    }
}

// ---- Definitions and parameters -------------------------------------------------------

TEST_F(AstBuild, Parameters)
{
    // The fields are positional parameters, *name and its annotation, keyword-only parameters,
    // **name and its annotation, then the two default lists. Positional defaults hold only the
    // values given and belong to the last parameters, so [Num(1)] goes with b. Keyword-only
    // defaults have one entry per parameter, null where there is none. Parentheses around a single
    // name vanish, while those around several make a Nested entry.
    const struct {
        const char *src, *args;
    } cases[] = {
        {"def f(a, b=1, *args, c, d=2, **kw): pass\n",
         "arguments([a, b], args, null, [c, d], kw, null, [Num(1)], [null, Num(2)])"},
        {"def f(*, a): pass\n", "arguments([], null, null, [a], null, null, [], [null])"},
        {"def f(*, **k): pass\n", "arguments([], null, null, [], k, null, [], [])"},
        {"def f(a, (b, (c, d))): pass\n",
         "arguments([a, Nested[b, Nested[c, d]]], null, null, [], null, null, [], [])"},
        {"def f(((a))): pass\n", "arguments([a], null, null, [], null, null, [], [])"},
        {"def f((a, ((b)), c)=x): pass\n",
         "arguments([Nested[a, b, c]], null, null, [], null, null, [Name(x)], [])"},
        {"def f(a: int, *b: str, c: float = 1.0, **d: dict) -> bool: pass\n",
         "arguments([a: Name(int)], b, Name(str), [c: Name(float)], d, Name(dict), [], "
         "[Num(1.0)])"},
        {"def f(*, __debug__): pass\n", "arguments([], null, null, [__debug__], null, null, [], [null])"},
        {"def f(a,): pass\n", "arguments([a], null, null, [], null, null, [], [])"},
    };
    for (const auto &c : cases) {
        std::string r = body(c.src);
        // The last field is the return annotation, which is non-null only for the row with an
        // arrow.
        EXPECT_EQ(r, std::string("FunctionDef(f, ") + c.args + ", [Pass], [], " +
                         (strstr(c.src, "->") ? "Name(bool)" : "null") + ")")
            << c.src;
    }
    // Lambda parameters follow the same rules, including nested names that have a default.
    EXPECT_EQ(expr("lambda a, (b, c)=1, *d, **e: 0\n"),
              "Lambda(arguments([a, Nested[b, c]], d, null, [], e, null, [Num(1)], []), Num(0))");
    EXPECT_EQ(expr("lambda: 0\n"),
              "Lambda(arguments([], null, null, [], null, null, [], []), Num(0))");
}

TEST_F(AstBuild, ParameterErrors)
{
    // Once one parameter has a default, the following plain, parenthesized and nested ones need
    // one too. The keyword-only name None gives a message that differs from the other positions.
    const struct {
        const char *src, *error;
    } cases[] = {
        {"def f(*): pass\n", "SyntaxError: no name for vararg"},
        {"def f(a=1, b): pass\n", "SyntaxError: non-default argument follows default argument"},
        {"def f(a=1, (b)): pass\n", "SyntaxError: non-default argument follows default argument"},
        {"def f(a=1, (b, c)): pass\n", "SyntaxError: non-default argument follows default argument"},
        {"def f((a)=1): pass\n", "SyntaxError: parenthesized arg with default"},
        {"def f(*, None): pass\n", "SyntaxError: assignment to None"},
        {"def f(None): pass\n", "SyntaxError: cannot assign to None"},
        {"def f((a, None)): pass\n", "SyntaxError: cannot assign to None"},
        {"def f(*None): pass\n", "SyntaxError: cannot assign to None"},
        {"def f(**None): pass\n", "SyntaxError: cannot assign to None"},
        {"def None(): pass\n", "SyntaxError: cannot assign to None"},
        {"class None: pass\n", "SyntaxError: cannot assign to None"},
        {"lambda None: 0\n", "SyntaxError: cannot assign to None"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(body(c.src), c.error) << c.src;
    // A failing default fails the conversion with its own error.
    EXPECT_EQ(body("def f(a=f(x=1, x=2)): pass\n"), "SyntaxError: keyword argument repeated");
    // The same bad call used as the annotation of a keyword-only parameter is reported with
    // another message than as a default.
    EXPECT_EQ(body("def f(*, a: f(x=1, x=2)): pass\n"), "SyntaxError: expected expression");
}

TEST_F(AstBuild, DecoratorsAndClasses)
{
    EXPECT_EQ(body("@a.b(1)\ndef f(): pass\n", true),
              "FunctionDef(f, arguments([], null, null, [], null, null, [], []), [Pass@2:9], "
              "[Call(Attribute(Name(a)@1:1, b)@1:1, [Num(1)@1:5], [], null, null)@1:1], null)@1:0");
    EXPECT_EQ(body("@d\n@e()\nclass C: pass\n", true),
              "ClassDef(C, [], [], null, null, [Pass@3:9], [Name(d)@1:1, "
              "Call(Name(e)@2:1, [], [], null, null)@2:1])@1:0");
    EXPECT_EQ(body("class C(): pass\n"), "ClassDef(C, [], [], null, null, [Pass], [])");
    // Bases, keywords, *s and **k fill separate fields, as they do in a call.
    EXPECT_EQ(body("class C(B, metaclass=M, *s, **k): pass\n"),
              "ClassDef(C, [Name(B)], [metaclass=Name(M)], Name(s), Name(k), [Pass], [])");
    EXPECT_EQ(body("class C(x for x in y): pass\n"),
              "ClassDef(C, [GeneratorExp(Name(x), [comprehension(Name(x, Store), Name(y), [])])], "
              "[], null, null, [Pass], [])");
    // A bare generator is accepted only as the sole item between the parentheses, the same rule
    // that calls follow.
    EXPECT_EQ(body("class C(x for x in y, z): pass\n"),
              "SyntaxError: Generator expression must be parenthesized if not sole argument");
}

TEST_F(AstBuild, AsyncForms)
{
    // The async nodes take the position of the keyword after async: def is at 1:6, and with is at
    // 3:8, after two spaces of indent and the six characters of "async ".
    EXPECT_EQ(body("async def f():\n  await x\n  async with a as b: pass\n  async for i in j: pass\n",
                   true),
              "AsyncFunctionDef(f, arguments([], null, null, [], null, null, [], []), "
              "[Expr(Await(Name(x)@2:8)@2:2)@2:2, "
              "AsyncWith([withitem(Name(a)@3:13, Name(b, Store)@3:18)], [Pass@3:21])@3:8, "
              "AsyncFor(Name(i, Store)@4:12, Name(j)@4:17, [Pass@4:20], [])@4:8], [], null)@1:6");
    // With a decorator the position is again that of the @ sign.
    EXPECT_EQ(body("@d\nasync def f(): pass\n", true),
              "AsyncFunctionDef(f, arguments([], null, null, [], null, null, [], []), [Pass@2:15], "
              "[Name(d)@1:1], null)@1:0");
}

// ---- Expressions ----------------------------------------------------------------------

TEST_F(AstBuild, Operators)
{
    // Left-associative operators nest to the left. The inner node starts at its first operand,
    // 1:0, but the outer one is placed at its own operator, the second minus sign at column 6.
    EXPECT_EQ(expr("a - b - c", true),
              "BinOp(BinOp(Name(a)@1:0, Sub, Name(b)@1:4)@1:0, Sub, Name(c)@1:8)@1:6");
    // A minus sign is folded into the constant only when a bare number follows directly.
    // Parentheses, a power or an attribute after the number prevent that, so -1 ** 2 stays the
    // negation of 1 ** 2, and --1 folds just the inner sign. A chain of comparisons is one Compare
    // with parallel lists. IfExp prints its condition first.
    const struct {
        const char *src, *tree;
    } cases[] = {
        {"a ** b ** c", "BinOp(Name(a), Pow, BinOp(Name(b), Pow, Name(c)))"},
        {"a @ b", "BinOp(Name(a), MatMult, Name(b))"},
        {"a | b ^ c & d << e + f * g // h % i / j",
         "BinOp(Name(a), BitOr, BinOp(Name(b), BitXor, BinOp(Name(c), BitAnd, BinOp(Name(d), "
         "LShift, BinOp(Name(e), Add, BinOp(BinOp(BinOp(BinOp(Name(f), Mult, Name(g)), FloorDiv, "
         "Name(h)), Mod, Name(i)), Div, Name(j)))))))"},
        {"a >> b", "BinOp(Name(a), RShift, Name(b))"},
        {"-1", "Num(-1)"},
        {"-(1)", "UnaryOp(USub, Num(1))"},
        {"- x", "UnaryOp(USub, Name(x))"},
        {"-1 ** 2", "UnaryOp(USub, BinOp(Num(1), Pow, Num(2)))"},
        {"-1 .real", "UnaryOp(USub, Attribute(Num(1), real))"},
        {"--1", "UnaryOp(USub, Num(-1))"},
        {"+a", "UnaryOp(UAdd, Name(a))"},
        {"~a", "UnaryOp(Invert, Name(a))"},
        {"-2147483648", "Num(-2147483648)"},
        {"not a", "UnaryOp(Not, Name(a))"},
        {"a and b and c", "BoolOp(And, [Name(a), Name(b), Name(c)])"},
        {"a or b and c", "BoolOp(Or, [Name(a), BoolOp(And, [Name(b), Name(c)])])"},
        {"a < b <> c", "Compare(Name(a), [Lt, NotEq], [Name(b), Name(c)])"},
        {"a not in b", "Compare(Name(a), [NotIn], [Name(b)])"},
        {"a is not b", "Compare(Name(a), [IsNot], [Name(b)])"},
        {"a in b is c == d != e >= f <= g > h",
         "Compare(Name(a), [In, Is, Eq, NotEq, GtE, LtE, Gt], [Name(b), Name(c), Name(d), "
         "Name(e), Name(f), Name(g), Name(h)])"},
        {"a if b else c", "IfExp(Name(b), Name(a), Name(c))"},
        {"lambda x: x if x else y", "Lambda(arguments([x], null, null, [], null, null, [], []), "
                                    "IfExp(Name(x), Name(x), Name(y)))"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(expr(c.src), c.tree) << c.src;

    // -2147483648 is an int; the same without the sign is a long.
    mod_ty m = build("-2147483648", eval_input);
    ASSERT_NE(m, nullptr);
    // 2147483648 alone is one more than the largest int. It fits only because the sign is joined
    // to the digits before the number is converted; negating afterwards would give a long.
    EXPECT_TRUE(OvInt_CheckExact(m->v.Expression.body->v.Num.n));
}

TEST_F(AstBuild, AtomsAndTrailers)
{
    // Calls, attributes and subscripts in a chain take the position of the atom they start from,
    // 1:0, while arguments and indices keep their own.
    EXPECT_EQ(expr("f(x)(y).z[1]", true),
              "Subscript(Attribute(Call(Call(Name(f)@1:0, [Name(x)@1:2], [], null, null)@1:0, "
              "[Name(y)@1:5], [], null, null)@1:0, z)@1:0, Index(Num(1)@1:10))@1:0");
    // A subscript with commas is an Index around a tuple unless one part is a slice; then it
    // becomes an ExtSlice with an entry per part. A second colon with nothing after it gives the
    // name None as the step, whereas x[:] has a null step. Empty braces are a dict, not a set.
    const struct {
        const char *src, *tree;
    } cases[] = {
        {"x[1, 2]", "Subscript(Name(x), Index(Tuple([Num(1), Num(2)])))"},
        {"x[1,]", "Subscript(Name(x), Index(Tuple([Num(1)])))"},
        {"x[1:2, 3]", "Subscript(Name(x), ExtSlice([Slice(Num(1), Num(2), null), Index(Num(3))]))"},
        {"x[...]", "Subscript(Name(x), Ellipsis)"},
        {"x[::]", "Subscript(Name(x), Slice(null, null, Name(None)))"},
        {"x[:]", "Subscript(Name(x), Slice(null, null, null))"},
        {"x[a:]", "Subscript(Name(x), Slice(Name(a), null, null))"},
        {"x[:b]", "Subscript(Name(x), Slice(null, Name(b), null))"},
        {"x[::c]", "Subscript(Name(x), Slice(null, null, Name(c)))"},
        {"x[a:b:c]", "Subscript(Name(x), Slice(Name(a), Name(b), Name(c)))"},
        {"(x)", "Name(x)"},
        {"()", "Tuple([])"},
        {"(x,)", "Tuple([Name(x)])"},
        {"[]", "List([])"},
        {"[x, y,]", "List([Name(x), Name(y)])"},
        {"{}", "Dict([], [])"},
        {"{1}", "Set([Num(1)])"},
        {"{1, 2,}", "Set([Num(1), Num(2)])"},
        {"{1: 2}", "Dict([Num(1)], [Num(2)])"},
        {"{1: 2, 3: 4,}", "Dict([Num(1), Num(3)], [Num(2), Num(4)])"},
        {"`x`", "Repr(Name(x))"},
        {"`x, y`", "Repr(Tuple([Name(x), Name(y)]))"},
        {"f(a, b=1, *c, **d)", "Call(Name(f), [Name(a)], [b=Num(1)], Name(c), Name(d))"},
        {"f(*a, b=1)", "Call(Name(f), [], [b=Num(1)], Name(a), null)"},
        {"f(**k)", "Call(Name(f), [], [], null, Name(k))"},
        {"f(x for x in y)",
         "Call(Name(f), [GeneratorExp(Name(x), [comprehension(Name(x, Store), Name(y), [])])], "
         "[], null, null)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(expr(c.src), c.tree) << c.src;
    // The parentheses leave no trace in the tree. A yield without a value has a null field.
    EXPECT_EQ(body("def f():\n  (yield)\n  (yield from g)\n"),
              "FunctionDef(f, arguments([], null, null, [], null, null, [], []), "
              "[Expr(Yield(null)), Expr(YieldFrom(Name(g)))], [], null)");
}

TEST_F(AstBuild, Comprehensions)
{
    // Conditions belong to the for clause they follow: in the first row b and c go with x in a,
    // and the clause for y has none. A list comprehension may iterate over a tuple without
    // parentheses.
    const struct {
        const char *src, *tree;
    } cases[] = {
        {"[x for x in a if b if c for y in d]",
         "ListComp(Name(x), [comprehension(Name(x, Store), Name(a), [Name(b), Name(c)]), "
         "comprehension(Name(y, Store), Name(d), [])])"},
        {"[x for x in 1, 2]",
         "ListComp(Name(x), [comprehension(Name(x, Store), Tuple([Num(1), Num(2)]), [])])"},
        {"[x for x in a for y in b if c]",
         "ListComp(Name(x), [comprehension(Name(x, Store), Name(a), []), "
         "comprehension(Name(y, Store), Name(b), [Name(c)])])"},
        {"{x for x in y}", "SetComp(Name(x), [comprehension(Name(x, Store), Name(y), [])])"},
        {"{k: v for k, v in y}",
         "DictComp(Name(k), Name(v), [comprehension(Tuple([Name(k, Store), Name(v, Store)], "
         "Store), Name(y), [])])"},
        {"(x for x in a if b for y in c if d if e)",
         "GeneratorExp(Name(x), [comprehension(Name(x, Store), Name(a), [Name(b)]), "
         "comprehension(Name(y, Store), Name(c), [Name(d), Name(e)])])"},
        {"(x for x, in a)",
         "GeneratorExp(Name(x), [comprehension(Tuple([Name(x, Store)], Store), Name(a), [])])"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(expr(c.src), c.tree) << c.src;
}

TEST_F(AstBuild, CallErrors)
{
    // The limits on the order of arguments are checked during conversion: the grammar accepts
    // these calls, and each fails here with its own message.
    const struct {
        const char *src, *error;
    } cases[] = {
        {"f(a=1, b)", "SyntaxError: non-keyword arg after keyword arg"},
        {"f(*a, b)", "SyntaxError: only named arguments may follow *expression"},
        {"f(a=1, a=2)", "SyntaxError: keyword argument repeated"},
        {"f(lambda: x=1)", "SyntaxError: lambda cannot contain assignment"},
        {"f(x.y=1)", "SyntaxError: keyword can't be an expression"},
        {"f(None=1)", "SyntaxError: cannot assign to None"},
        {"f(x for x in y, 1)", "SyntaxError: Generator expression must be parenthesized if not sole argument"},
        {"f(x for x in y, x for x in z)",
         "SyntaxError: Generator expression must be parenthesized if not sole argument"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(expr(c.src), c.error) << c.src;

    // Builds a call with n arguments. An argument that ends in = gets its index as value, so
    // call_of(2, "k=") is f(k=0, k=1), with the same keyword each time.
    auto call_of = [](int n, const char *arg) {
        std::string s = "f(";
        for (int i = 0; i < n; i++)
            s += std::string(i ? ", " : "") + arg + (strchr(arg, '=') ? std::to_string(i) : "");
        return s + ")";
    };
    // 256 is the first count refused.
    EXPECT_EQ(expr(call_of(256, "x").c_str()), "SyntaxError: more than 255 arguments");
    // The closing parenthesis of the first call and the f( of the second are cut off, which joins
    // 200 positional and 56 keyword arguments into one call of 256. The keyword k is repeated, so
    // the expected message also shows that the count is checked first.
    EXPECT_EQ(expr((call_of(200, "x").substr(0, call_of(200, "x").size() - 1) + ", " +
                    call_of(56, "k=").substr(2))
                       .c_str()),
              "SyntaxError: more than 255 arguments");
    // 255 is still accepted. Only the start of the very long tree is compared.
    EXPECT_NE(expr(call_of(255, "x").c_str()).find("Call(Name(f), [Name(x)"), std::string::npos);
}

// ---- Porting warnings -----------------------------------------------------------------

TEST_F(AstBuild, PortingWarnings)
{
    // take returns the warnings written since the last call and empties the capture, so each check
    // sees only its own.
    warnfix::Capture capture(interp);
    Ov_Ov3kWarningFlag = 1;
    // The warning does not change the result: the tree is the same as without the flag.
    EXPECT_EQ(expr("`x`"), "Repr(Name(x))");
    EXPECT_NE(capture.take().find("SyntaxWarning: backquote not supported in 3.x; use repr()"),
              std::string::npos);
    EXPECT_EQ(body("True = 1\n"), "Assign([Name(True, Store)], Num(1))");
    EXPECT_NE(capture.take().find("assignment to True or False is forbidden in 3.x"),
              std::string::npos);
    const struct {
        const char *src, *message;
    } cases[] = {
        {"def f((a, b)): pass\n", "tuple parameter unpacking has been removed in 3.x"},
        {"def f(((a))): pass\n", "parenthesized argument names are invalid in 3.x"},
        {"x = b'\xe9'\n", "non-ascii bytes literals not supported in 3.x"},
        {"def False(): pass\n", "assignment to True or False is forbidden in 3.x"},
        {"f(True=1)\n", "assignment to True or False is forbidden in 3.x"},
        {"import a as True\n", "assignment to True or False is forbidden in 3.x"},
    };
    for (const auto &c : cases) {
        // The build must still succeed, since a warning that is only printed does not stop the
        // conversion.
        EXPECT_EQ(build(c.src) != nullptr, true) << c.src;
        EXPECT_NE(capture.take().find(c.message), std::string::npos) << c.src;
    }
    // Without -3 nothing is said.
    Ov_Ov3kWarningFlag = 0;
    EXPECT_EQ(expr("`x`"), "Repr(Name(x))");
    // The empty text depends on the earlier takes having removed what the loop produced.
    EXPECT_EQ(capture.take(), "");
}

TEST_F(AstBuild, PortingWarningAsErrorIsSyntaxError)
{
    warnfix::Capture capture(interp, "error");
    Ov_Ov3kWarningFlag = 1;
    EXPECT_EQ(build("x = 1\ny = `x`\n"), nullptr);
    EXPECT_EQ(syntax_value(),
              "('backquote not supported in 3.x; use repr()', ('<test>', 2, None, None))");
    EXPECT_EQ(build("def f(a, (b, c)): pass\n"), nullptr);
    EXPECT_EQ(failure(), "SyntaxError: tuple parameter unpacking has been removed in 3.x");
}

// ---- Literals -------------------------------------------------------------------------

TEST_F(AstBuild, Numbers)
{
    // Underscores are dropped before conversion, also right after a base prefix. A leading 0 means
    // octal, so 017 is 8 + 7 = 15. Values above 2147483647 become longs, which print with an L, as
    // do small ones written with the suffix. A float too large for a double becomes infinity.
    const struct {
        const char *src, *tree;
    } cases[] = {
        {"1_000", "Num(1000)"},        {"0x_ff", "Num(255)"},          {"0_7", "Num(7)"},
        {"017", "Num(15)"},            {"0o17", "Num(15)"},            {"0b101", "Num(5)"},
        {"2147483647", "Num(2147483647)"}, {"2147483648", "Num(2147483648L)"},
        {"0xffffffff", "Num(4294967295L)"}, {"10L", "Num(10L)"},       {"0x1_0l", "Num(16L)"},
        {"1_0.5_0", "Num(10.5)"},      {"1e1_0", "Num(10000000000.0)"}, {"1_0j", "Num(10j)"},
        {"1.5J", "Num(1.5j)"},         {".5", "Num(0.5)"},             {"1e400", "Num(inf)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(expr(c.src), c.tree) << c.src;

    mod_ty m = build("-1j", eval_input);
    ASSERT_NE(m, nullptr);
    Ov_complex z = OvComplex_AsCComplex(m->v.Expression.body->v.Num.n);
    EXPECT_EQ(z.real, 0.0);
    // -0.0 compares equal to 0.0, so only the sign bit shows that the real part is positive zero.
    // Negating the finished complex number would have made it negative.
    EXPECT_FALSE(std::signbit(z.real));
    EXPECT_EQ(z.imag, -1.0);
    m = build("2147483647", eval_input);
    ASSERT_NE(m, nullptr);
    // The largest value that is still an int; one more gives a long, as in the table.
    EXPECT_TRUE(OvInt_CheckExact(m->v.Expression.body->v.Num.n));
}

TEST_F(AstBuild, Strings)
{
    const struct {
        const char *src, *tree;
    } cases[] = {
        {"'a' 'b'", "Str('ab')"},
        {"'a' u'b'", "Str(u'ab')"},
        {"u'a' 'b'", "Str(u'ab')"},
        {"'\\x41\\n'", "Str('A\\n')"},
        {"r'\\x41'", "Str('\\\\x41')"},
        {"ur'\\u0041'", "Str(u'A')"},
        {"r'\\u0041'", "Str('\\\\u0041')"},
        {"u'\\u00e9\\N'", "SyntaxError: (unicode error) \\N escapes not supported (can't load unicodedata module)"},
        {"b'x'", "Str('x')"},
        {"B'x' R'\\n'", "Str('x\\\\n')"},
        {"'''a'b'''", "Str(\"a'b\")"},
        {"\"\"\"\"\"\"", "Str('')"},
        {"'\\x'", "ValueError: invalid \\x escape"},
        {"u'\\x'", "SyntaxError: (unicode error) 'unicodeescape' codec can't decode bytes in "
                   "position 0-1: truncated \\xXX escape"},
        {"ur'\\u12'", "SyntaxError: (unicode error) 'rawunicodeescape' codec can't decode bytes in "
                      "position 0-3: truncated \\uXXXX"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(expr(c.src), c.tree) << c.src;

    // Without an encoding, a u-literal's bytes are the code points of the same value.
    EXPECT_EQ(expr("u'\xe9'"), "Str(u'\\xe9')");
    EXPECT_EQ(expr("'\xe9'"), "Str('\\xe9')");
}

TEST_F(AstBuild, FutureUnicodeLiterals)
{
    // The flag changes literals without a prefix only: 'a' becomes unicode and b'b' stays a byte
    // string.
    OvCompilerFlags cf = {CO_FUTURE_UNICODE_LITERALS};
    mod_ty m = build("x = 'a'\ny = b'b'\n", file_input, &cf);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(astprint::dump(m), "Module([Assign([Name(x, Store)], Str(u'a')), "
                                 "Assign([Name(y, Store)], Str('b'))])");
}

TEST_F(AstBuild, UnicodeOptionDecodesEveryLiteralAsUnicode)
{
    Ov_UnicodeFlag = 1;
    mod_ty m = build("x = 'a'\ny = b'b'\n", file_input);
    // The flag is cleared before the first assertion, which may leave the test early; TearDown
    // does not reset this one.
    Ov_UnicodeFlag = 0;
    ASSERT_NE(m, nullptr);
    // Here the b prefix makes no difference, in contrast to the future flag above.
    EXPECT_EQ(astprint::dump(m), "Module([Assign([Name(x, Store)], Str(u'a')), "
                                 "Assign([Name(y, Store)], Str(u'b'))])");
}

TEST_F(AstBuild, DeclaredEncodings)
{
    // Latin-1 source is not recoded: the byte stays, the u-literal gives its code point.
    EXPECT_EQ(body("# coding: latin-1\nx = '\xe9'; y = u'\xe9'\n"),
              "Assign([Name(x, Store)], Str('\\xe9')), Assign([Name(y, Store)], Str(u'\\xe9'))");
    // Static because the registered function goes on using this definition after the test has
    // returned.
    static OvMethodDef search = {"search", euro_search, METH_O, nullptr};
    OvObject *f = OvCFunction_New(&search, nullptr);
    ASSERT_EQ(OvCodec_Register(f), 0);
    // The registry holds its own reference, so this one can go. In the next case byte 0x80 is
    // decoded to U+20AC, reaches the builder as the UTF-8 bytes e2 82 ac, and must come back as
    // the single byte 0x80 in x but stay U+20AC in y.
    Ov_DECREF(f);
    // Such a source reaches the builder as UTF-8: byte literals go back to its encoding,
    // u-literals and their escapes decode to the same code points.
    EXPECT_EQ(body("# coding: x-euro\nx = '\x80\xe9'; y = u'\x80\\xe9'; z = '\\t\xe9'\n"),
              "Assign([Name(x, Store)], Str('\\x80\\xe9')), "
              "Assign([Name(y, Store)], Str(u'\\u20ac\\xe9')), "
              "Assign([Name(z, Store)], Str('\\t\\xe9'))");
    // A backslash before a non-ASCII character is an escaped backslash, raw or not.
    EXPECT_EQ(body("# coding: x-euro\nx = u'\\\xe9'; y = ur'\\\xe9'; z = u'\\\\\xe9'\n"),
              "Assign([Name(x, Store)], Str(u'\\\\\\xe9')), "
              "Assign([Name(y, Store)], Str(u'\\\\\\xe9')), "
              "Assign([Name(z, Store)], Str(u'\\\\\\xe9'))");
    // Characters beyond the basic plane arrive as surrogate pairs.
    EXPECT_EQ(body("# coding: utf-8\nx = u'\xf0\x9f\x98\x80'; y = '\xc3\xa9'\n"),
              "Assign([Name(x, Store)], Str(u'\\U0001f600')), "
              "Assign([Name(y, Store)], Str('\\xc3\\xa9'))");
}

TEST_F(AstBuild, UnicodeNodeTakesUtf8)
{
    Parse p("x = u'\xc3\xa9'\n");
    ASSERT_NE(p.tree, nullptr);
    // This entry reads the bytes as UTF-8 without a flag, so c3 a9 becomes the one character
    // U+00E9.
    mod_ty m = OvAST_FromUnicodeNode(p.tree, nullptr, "<test>", arena);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(astprint::dump(m), "Module([Assign([Name(x, Store)], Str(u'\\xe9'))])");
    // The same tree through the plain entry keeps the bytes as code points.
    m = OvAST_FromNode(p.tree, nullptr, "<test>", arena);
    ASSERT_NE(m, nullptr);
    // Two characters now, U+00C3 and U+00A9, because the plain entry has no encoding to go by. The
    // tree is not changed by a conversion, so it can be used twice.
    EXPECT_EQ(astprint::dump(m), "Module([Assign([Name(x, Store)], Str(u'\\xc3\\xa9'))])");
    // Bad UTF-8 in a u-literal is a unicode error.
    Parse bad("x = u'\xff'\n");
    // The parser lets the bad byte through; it is noticed only when the literal is decoded.
    ASSERT_NE(bad.tree, nullptr);
    EXPECT_EQ(OvAST_FromUnicodeNode(bad.tree, nullptr, "<test>", arena), nullptr);
    // A result of 0 means the message starts with this text; the position and reason after it are
    // left open.
    EXPECT_EQ(failure().find("SyntaxError: (unicode error) 'utf8' codec can't decode byte 0xff"), 0u);
}

TEST_F(AstBuild, Utf8SourceFlag)
{
    // With this flag the plain entry gives the same result as the unicode one.
    OvCompilerFlags cf = {OvCF_UTF8_SOURCE};
    EXPECT_EQ(astprint::dump(build("x = u'\xc3\xa9'\n", file_input, &cf)),
              "Module([Assign([Name(x, Store)], Str(u'\\xe9'))])");
    // The flag already fixes the encoding, so a coding line in the source is refused even when the
    // rest is plain ASCII.
    EXPECT_EQ(build("# coding: latin-1\nx = 1\n", file_input, &cf), nullptr);
    EXPECT_EQ(failure(), "SyntaxError: encoding declaration in Unicode string");
}

}  // namespace
