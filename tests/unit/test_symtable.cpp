// The future-statement scan and the symbol table, over hand-built trees.
#include "astfixture.h"
#include "internal/symtable.h"
#include "code.h"

#include <string>
#include <vector>

using namespace ovast;

namespace {

// Runs the future scan alone, without building a symbol table.
class Future : public AstTest {
protected:
    // The caller frees the result with OvObject_Free. Null means that the scan failed and left an
    // error pending.
    OvFutureFeatures *scan(mod_ty m)
    {
        return OvFuture_FromAST(m, "f.ov");
    }
};

TEST_F(Future, DocstringThenFutureImport)
{
    stmt_ty doc = expr_stmt(str("doc"));
    // The fixture gives new nodes the current value of line, so it has to be set before a node is
    // built. Here the docstring keeps its earlier line and the import gets 2.
    line = 2;
    stmt_ty fut = import_from("__future__", {"division"});
    OvFutureFeatures *ff = scan(module({doc, fut}));
    ASSERT_NE(ff, nullptr);
    EXPECT_EQ(ff->ff_features, CO_FUTURE_DIVISION);
    EXPECT_EQ(ff->ff_lineno, 2);
    OvObject_Free(ff);
}

TEST_F(Future, FeatureBitsAndNoOps)
{
    OvFutureFeatures *ff = scan(module({import_from(
        "__future__", {"nested_scopes", "generators", "print_function", "unicode_literals",
                       "absolute_import", "with_statement"})}));
    ASSERT_NE(ff, nullptr);
    // Six names give four bits: nested_scopes and generators are accepted but set nothing.
    EXPECT_EQ(ff->ff_features, CO_FUTURE_PRINT_FUNCTION | CO_FUTURE_UNICODE_LITERALS |
                                   CO_FUTURE_ABSOLUTE_IMPORT | CO_FUTURE_WITH_STATEMENT);
    OvObject_Free(ff);

    ff = scan(module({assign("x", num(1))}));
    ASSERT_NE(ff, nullptr);
    EXPECT_EQ(ff->ff_features, 0);
    // With no future import in the module the line stays at -1, which no real statement has.
    EXPECT_EQ(ff->ff_lineno, -1);
    OvObject_Free(ff);

    // An expression tree has no statement list to scan, so it yields the same empty result.
    ff = scan(Expression(num(1), arena));
    ASSERT_NE(ff, nullptr);
    EXPECT_EQ(ff->ff_lineno, -1);
    OvObject_Free(ff);
}

TEST_F(Future, Errors)
{
    line = 3;
    EXPECT_EQ(scan(module({import_from("__future__", {"braces"})})), nullptr);
    EXPECT_EQ(syntax_error(), std::make_pair(std::string("not a chance"), 3));
    // A valid name earlier in the same import does not help: the first unknown one fails the whole
    // scan.
    EXPECT_EQ(scan(module({import_from("__future__", {"division", "spam"})})), nullptr);
    EXPECT_EQ(syntax_error().first, "future feature spam is not defined");

    // "import os; from __future__ import division" on one line.
    line = 1;
    stmt_ty imp = import_from("os", {"path"});
    stmt_ty fut = import_from("__future__", {"division"});
    EXPECT_EQ(scan(module({imp, fut})), nullptr);
    EXPECT_EQ(syntax_error(),
              std::make_pair(
                  std::string("from __future__ imports must occur at the beginning of the file"),
                  1));

    // On a later line the scan stops before it; the code generator reports it.
    line = 2;
    stmt_ty late = import_from("__future__", {"division"});
    OvFutureFeatures *ff = scan(module({imp, late}));
    ASSERT_NE(ff, nullptr);
    EXPECT_EQ(ff->ff_features, 0);
    OvObject_Free(ff);

    // A second string statement ends the prologue.
    line = 1;
    stmt_ty d1 = expr_stmt(str("a"));
    stmt_ty d2 = expr_stmt(str("b"));
    stmt_ty f2 = import_from("__future__", {"division"});
    EXPECT_EQ(scan(module({d1, d2, f2})), nullptr);
    OvErr_Clear();
}

// Owns the table under test. Entries are borrowed from it, so they are valid only until the next
// build or TearDown.
class Symtable : public AstTest {
protected:
    OvSymtable *st = nullptr;
    void TearDown() override
    {
        // A test may end with st null, either untouched or after a failed build, so the free
        // function has to accept null.
        OvSymtable_Free(st);
        AstTest::TearDown();
    }
    OvSymtable *build(mod_ty m)
    {
        // A test may build several trees in a row; the previous table is released first, and its
        // entries go with it.
        OvSymtable_Free(st);
        st = OvSymtable_Build(m, "f.ov", nullptr);
        return st;
    }
    // The key is the address of the tree node that opened the scope, so tests look a scope up by
    // the statement or expression they built.
    OvSTEntryObject *entry(void *key)
    {
        OvSTEntryObject *e = OvSymtable_Lookup(st, key);
        EXPECT_NE(e, nullptr);
        Ov_XDECREF(e);  // the table keeps it alive
        return e;
    }
    // Gives the scope that the analysis settled on, such as LOCAL, FREE or CELL, without the
    // definition bits.
    int scope(OvSTEntryObject *e, const char *n)
    {
        OvObject *s = OvString_FromString(n);
        int r = OvST_GetScope(e, s);
        Ov_DECREF(s);
        return r;
    }
    // Gives the whole flag word, or -1 for a name that is not in the scope. Every bit of -1 is
    // set, so absence must be tested by equality and not with a mask.
    int flags(OvSTEntryObject *e, const char *n)
    {
        OvObject *v = OvDict_GetItemString(e->ste_symbols, n);
        return v ? static_cast<int>(OvInt_AS_LONG(v)) : -1;
    }
    // Copies the names out in list order, because the order is part of what the tests check.
    std::vector<std::string> varnames(OvSTEntryObject *e)
    {
        std::vector<std::string> r;
        for (Ov_ssize_t i = 0; i < OvList_GET_SIZE(e->ste_varnames); ++i)
            r.push_back(OvString_AS_STRING(OvList_GET_ITEM(e->ste_varnames, i)));
        return r;
    }
};

TEST_F(Symtable, ErrorsOfRecordingAndAnalysis)
{
    struct Case {
        const char *message;
        int line;
        mod_ty tree;
    };
    line = 4;
    mod_ty dup = module({def("f", params({simple("a"), simple("a")}), seq({pass()}))});
    line = 1;
    stmt_ty g_stmt = (line = 2, Global(names({"x"}), line, 0, arena));
    line = 1;
    mod_ty local_global = module({def("f", params({simple("x")}), seq({g_stmt}))});
    line = 3;
    mod_ty nl_module = module({Nonlocal(names({"x"}), line, 0, arena)});
    line = 1;
    mod_ty nl_unbound =
        module({def("f", params({}), seq({Nonlocal(names({"x"}), line, 0, arena)}))});
    Case cases[] = {
        {"duplicate argument 'a' in function definition", 4, dup},
        {"name 'x' is local and global", 2, local_global},
        {"nonlocal declaration not allowed at module level", 3, nl_module},
        {"no binding for nonlocal 'x' found", 1, nl_unbound},
        {"this compiler does not handle Suites", -1, Suite(nullptr, arena)},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(build(c.tree), nullptr) << c.message;
        // A negative line marks the case that raises a RuntimeError, which has no source position
        // to compare.
        if (c.line < 0) {
            EXPECT_EQ(error_text(OvExc_RuntimeError), c.message);
            continue;
        }
        EXPECT_EQ(syntax_error(), std::make_pair(std::string(c.message), c.line));
    }
}

// def f(): x = 1; class K: def g(self): return x
TEST_F(Symtable, FreeVariablesPassThroughClassBodies)
{
    // The tree is built from the inside out, and the node pointers are kept because they are the
    // keys for looking up the scopes.
    stmt_ty g = def("g", params({simple("self")}), seq({ret(name("x"))}));
    stmt_ty k = cls("K", seq({g}));
    stmt_ty f = def("f", params({}), seq({assign("x", num(1)), k}));
    ASSERT_NE(build(module({f})), nullptr);
    EXPECT_EQ(scope(entry(g), "x"), FREE);
    EXPECT_EQ(scope(entry(k), "x"), FREE);
    // The class body itself never mentions x, so its entry has no definition or use bits. The
    // analysis added it so that the name can pass from f to g.
    EXPECT_EQ(flags(entry(k), "x"), FREE << SCOPE_OFF);
    // The function that binds x must keep it in a cell, because g reads it from an inner scope.
    EXPECT_EQ(scope(entry(f), "x"), CELL);
    EXPECT_TRUE(entry(f)->ste_flags & ENTRY_CHILD_HAS_FREE);
    EXPECT_EQ(scope(entry(g), "self"), LOCAL);
}

// class K: x = 1; def g(self): return x   -- and a method calling super()
TEST_F(Symtable, ClassNamesAndTheClassCell)
{
    stmt_ty g = def("g", params({simple("self")}), seq({ret(name("x"))}));
    stmt_ty h = def("h", params({simple("self")}), seq({expr_stmt(call(call(name("super"))))}));
    stmt_ty k = cls("K", seq({assign("x", num(1)), g, h}));
    ASSERT_NE(build(module({k})), nullptr);
    // Names bound in a class body are not visible to its methods, so x in g skips K and, with no
    // enclosing function, resolves to a global.
    EXPECT_EQ(scope(entry(g), "x"), GLOBAL_IMPLICIT);
    EXPECT_FALSE(flags(entry(k), "x") & DEF_FREE_CLASS);
    // The method does not name __class__ anywhere; using super is enough to make it a free
    // variable.
    EXPECT_EQ(scope(entry(h), "__class__"), FREE);
    EXPECT_TRUE(entry(k)->ste_flags & ENTRY_NEEDS_CLASS_CELL);
    // The class supplies __class__ through a flag on its entry. The name is taken out of the free
    // names and must not appear among the class's own symbols.
    EXPECT_EQ(flags(entry(k), "__class__"), -1);
}

TEST_F(Symtable, BareExecWithNestedFreeVariables)
{
    line = 1;
    stmt_ty inner = def("g", params({}), seq({ret(name("y"))}));
    line = 3;
    stmt_ty ex = Exec(str("pass"), nullptr, nullptr, line, 0, arena);
    line = 1;
    stmt_ty f = def("f", params({}), seq({assign("y", num(1)), inner, ex}));
    // A bare exec could create locals at run time, so the compiler could not tell which y the
    // nested function means.
    EXPECT_EQ(build(module({f})), nullptr);
    EXPECT_EQ(syntax_error(),
              std::make_pair(std::string("unqualified exec is not allowed in function 'f' "
                                         "because it contains a nested function with free "
                                         "variables"),
                             3));
    // With a namespace the exec is allowed.
    stmt_ty ex2 = Exec(str("pass"), name("d"), nullptr, 3, 0, arena);
    // The nested function's node is reused from the failed tree. This works because the arena owns
    // the nodes and freeing a table leaves them alone.
    stmt_ty f2 = def("f", params({}), seq({assign("y", num(1)), inner, ex2}));
    ASSERT_NE(build(module({f2})), nullptr);
    // The exec is still recorded even though it causes no error.
    EXPECT_EQ(entry(f2)->ste_unoptimized, OPT_EXEC);
}

TEST_F(Symtable, ComprehensionScopesAndNestedParameters)
{
    // [x for x in range(3)] opens nothing; {x for x in range(3)} opens "setcomp".
    comprehension_ty gen = comprehension(name("x", Store), call(name("range")), nullptr, arena);
    expr_ty lc = ListComp(name("x"), seq({gen}), line, 0, arena);
    expr_ty sc = SetComp(name("x"), seq({gen}), line, 0, arena);
    ASSERT_NE(build(module({expr_stmt(lc), expr_stmt(sc)})), nullptr);
    OvSTEntryObject *top = st->st_top;
    // Two comprehensions but one child: the list form runs in the module's own scope.
    EXPECT_EQ(OvList_GET_SIZE(top->ste_children), 1);
    OvSTEntryObject *set = entry(sc);
    EXPECT_STREQ(OvString_AS_STRING(set->ste_name), "setcomp");
    EXPECT_EQ(set->ste_lineno, 0);
    // The hidden parameter ".0" receives the iterator of the outermost loop, which the enclosing
    // scope has already evaluated. That is why "range" is looked for in the top scope below and
    // not in this one.
    EXPECT_EQ(varnames(set), std::vector<std::string>{".0"});
    EXPECT_EQ(scope(set, "_[1]"), LOCAL);
    EXPECT_EQ(scope(set, "x"), LOCAL);
    EXPECT_EQ(flags(set, "range"), -1);
    EXPECT_EQ(scope(top, "range"), GLOBAL_IMPLICIT);

    // def f(a, (b, c), *args, **kw)
    stmt_ty f = def("f", params({simple("a"), nested({simple("b"), simple("c")})}, "args", "kw"),
                    seq({pass()}));
    ASSERT_NE(build(module({f})), nullptr);
    OvSTEntryObject *fe = entry(f);
    // The nested parameter takes position 1 and is named ".1" after it. Its inner names are not
    // arguments themselves, so "b" and "c" come after "args" and "kw" and leave the argument
    // positions undisturbed.
    EXPECT_EQ(varnames(fe), (std::vector<std::string>{"a", ".1", "args", "kw", "b", "c"}));
    EXPECT_TRUE(fe->ste_flags & ENTRY_HAS_VARARGS);
    EXPECT_TRUE(fe->ste_flags & ENTRY_HAS_VARKEYWORDS);
}

// Syntax warnings through a "warnings" module whose filters make them errors: the error
// becomes a SyntaxError at the warning's line.
TEST_F(Symtable, WarningsTurnedIntoErrorsBecomeSyntaxErrors)
{
    syntax_warnings_are_errors();

    line = 5;
    stmt_ty star = import_from("os", {"*"});
    line = 4;
    stmt_ty f = def("f", params({}), seq({star}));
    EXPECT_EQ(build(module({f})), nullptr);
    EXPECT_EQ(syntax_error(), std::make_pair(std::string("import * only allowed at module level"),
                                             4));  // the scope's first line

    line = 1;
    stmt_ty set_x = assign("x", num(1));
    stmt_ty g = Global(names({"x"}), line, 0, arena);
    EXPECT_EQ(build(module({set_x, g})), nullptr);
    EXPECT_EQ(syntax_error(),
              std::make_pair(std::string("name 'x' is assigned to before global declaration"), 1));
    stmt_ty use_y = expr_stmt(name("y"));
    line = 2;
    stmt_ty n = Global(names({"y"}), line, 0, arena);
    EXPECT_EQ(build(module({use_y, n})), nullptr);
    EXPECT_EQ(syntax_error(),
              std::make_pair(std::string("name 'y' is used prior to global declaration"), 2));

    // At module level import * is silent and marks the scope.
    ASSERT_NE(build(module({star})), nullptr);
    EXPECT_EQ(st->st_top->ste_unoptimized, OPT_TOP_BLOCK | OPT_IMPORT_STAR);
    EXPECT_EQ(st->st_top->ste_opt_lineno, 5);
    Ov_CLEAR(interp->modules);
}

TEST_F(Symtable, EntryObjectAndLookup)
{
    stmt_ty f = def("f", params({}), seq({pass()}));
    ASSERT_NE(build(module({f})), nullptr);
    OvSTEntryObject *fe = entry(f);
    OvObject *r = OvObject_Repr(reinterpret_cast<OvObject *>(fe));
    ASSERT_NE(r, nullptr);
    // The id differs from run to run, so the expected text is put together from the entry's own
    // id.
    OvObject *ids = OvObject_Str(fe->ste_id);
    EXPECT_EQ(std::string(OvString_AS_STRING(r)),
              std::string("<symtable entry f(") + OvString_AS_STRING(ids) + "), line 1>");
    Ov_DECREF(r);
    Ov_DECREF(ids);
    EXPECT_STREQ(OvString_AS_STRING(st->st_top->ste_name), "top");
    EXPECT_EQ(st->st_top->ste_unoptimized, OPT_TOP_BLOCK);
    // The address of the fixture's line counter is a valid pointer but no tree node, so no scope
    // is stored under it.
    EXPECT_EQ(OvSymtable_Lookup(st, &line), nullptr);
    EXPECT_EQ(error_text(OvExc_KeyError), "unknown symbol table entry");
    OvObject *optimized = OvObject_GetAttrString(reinterpret_cast<OvObject *>(fe), "optimized");
    ASSERT_NE(optimized, nullptr);
    EXPECT_EQ(OvInt_AS_LONG(optimized), 0);
    Ov_DECREF(optimized);
}

}  // namespace
