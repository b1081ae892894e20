// Builds syntax trees by hand in an arena, for tests of the passes that walk them.
#ifndef HALVET_TEST_ASTFIXTURE_H
#define HALVET_TEST_ASTFIXTURE_H

#include "fixture.h"
#include "internal/ast.h"
#include "internal/exceptions.h"

#include <initializer_list>

// Gives each test its own arena and short builders that turn C strings, ints and brace lists into
// syntax tree nodes allocated there. Builders nest: leaves such as name() and num() go into seq(),
// sequences into statements, and statements into module(). A statement or expression takes its
// line from the shared field at the moment it is built, with column 0, so the field must be set
// before the call. No node may be used after TearDown, which frees the arena. The last two helpers
// arrange for syntax warnings to raise and read back the resulting error.
class AstTest : public OvTest {
protected:
    OvArena *arena = nullptr;
    int line = 1;  // position given to new statements and expressions

    void SetUp() override
    {
        OvTest::SetUp();
        ASSERT_EQ(_OvExc_ReadyClasses(), 0);  // located errors are instances
        arena = OvArena_New();
        ASSERT_NE(arena, nullptr);
    }
    void TearDown() override
    {
        // Freed before the base fixture is torn down, the reverse of SetUp, because the arena
        // still holds references to objects.
        OvArena_Free(arena);
        OvTest::TearDown();
    }

    // Hands its new reference to the arena, so callers must not release the result; it stays valid
    // until TearDown.
    OvObject *id(const char *s)
    {
        OvObject *o = OvString_InternFromString(s);
        OvArena_AddOvObject(arena, o);
        return o;
    }
    // T is deduced from the items, so they must share one type, and a bare seq({}) does not
    // compile; write seq<ovast::stmt_ty>({}) for an empty body.
    template <typename T>
    OvAstSeq *seq(std::initializer_list<T> items)
    {
        OvAstSeq *s = _OvAstSeq_New(static_cast<Ov_ssize_t>(items.size()), arena);
        int i = 0;
        for (T item : items)
            s->elements[i++] = item;
        return s;
    }
    // The elements are the identifier strings themselves, not Name nodes, which is the form a
    // Global statement holds.
    OvAstSeq *names(std::initializer_list<const char *> items)
    {
        OvAstSeq *s = _OvAstSeq_New(static_cast<Ov_ssize_t>(items.size()), arena);
        int i = 0;
        for (const char *n : items)
            s->elements[i++] = id(n);
        return s;
    }

    ovast::expr_ty name(const char *n, ovast::expr_context_ty ctx = ovast::Load)
    {
        return ovast::Name(id(n), ctx, line, 0, arena);
    }
    ovast::expr_ty num(int v)
    {
        OvObject *o = OvInt_FromLong(v);
        OvArena_AddOvObject(arena, o);
        return ovast::Num(o, line, 0, arena);
    }
    ovast::expr_ty str(const char *s)
    {
        OvObject *o = OvString_FromString(s);
        OvArena_AddOvObject(arena, o);
        return ovast::Str(o, line, 0, arena);
    }
    ovast::expr_ty call(ovast::expr_ty f, OvAstSeq *args = nullptr)
    {
        return ovast::Call(f, args, nullptr, nullptr, nullptr, line, 0, arena);
    }
    // The target needs the Store context, since name() would default to Load. The value was built
    // earlier and keeps the line it got then.
    ovast::stmt_ty assign(const char *target, ovast::expr_ty value)
    {
        return ovast::Assign(seq({name(target, ovast::Store)}), value, line, 0, arena);
    }
    ovast::stmt_ty expr_stmt(ovast::expr_ty e) { return ovast::Expr(e, line, 0, arena); }
    ovast::stmt_ty ret(ovast::expr_ty e) { return ovast::Return(e, line, 0, arena); }
    ovast::stmt_ty pass() { return ovast::Pass(line, 0, arena); }

    ovast::arg_ty simple(const char *n) { return ovast::SimpleArg(id(n), nullptr, arena); }
    ovast::arg_ty nested(std::initializer_list<ovast::arg_ty> args)
    {
        return ovast::NestedArgs(seq(args), arena);
    }
    // params({simple("a"), nested({simple("b"), simple("c")})}, "r") stands for the parameter list
    // a, (b, c), *r. Annotations, keyword-only parameters and defaults are left null.
    ovast::arguments_ty params(std::initializer_list<ovast::arg_ty> pos,
                               const char *vararg = nullptr, const char *kwarg = nullptr)
    {
        return ovast::arguments(seq(pos), vararg ? id(vararg) : nullptr, nullptr, nullptr,
                                kwarg ? id(kwarg) : nullptr, nullptr, nullptr, nullptr, arena);
    }
    ovast::stmt_ty def(const char *n, ovast::arguments_ty a, OvAstSeq *body)
    {
        return ovast::FunctionDef(id(n), a, body, nullptr, nullptr, line, 0, arena);
    }
    ovast::stmt_ty cls(const char *n, OvAstSeq *body)
    {
        return ovast::ClassDef(id(n), nullptr, nullptr, nullptr, nullptr, body, nullptr, line, 0,
                               arena);
    }
    // A null module leaves the module field null; the level is 0 in either case.
    ovast::stmt_ty import_from(const char *module, std::initializer_list<const char *> items)
    {
        OvAstSeq *s = _OvAstSeq_New(static_cast<Ov_ssize_t>(items.size()), arena);
        int i = 0;
        for (const char *n : items)
            s->elements[i++] = ovast::alias(id(n), nullptr, arena);
        return ovast::ImportFrom(module ? id(module) : nullptr, s, 0, line, 0, arena);
    }
    ovast::mod_ty module(std::initializer_list<ovast::stmt_ty> body)
    {
        return ovast::Module(seq(body), arena);
    }

    // A "warnings" module whose filters turn syntax warnings into errors; the test clears
    // interp->modules when done.
    void syntax_warnings_are_errors()
    {
        interp->modules = OvDict_New();
        OvObject *warnings = OvModule_New("warnings");
        // None for message and module and 0 for the line leave the filter open to any text, module
        // and line.
        OvObject *filters = Ov_BuildValue("[(sOOOi)]", "error", Ov_None, OvExc_SyntaxWarning,
                                          Ov_None, 0);
        ASSERT_EQ(OvObject_SetAttrString(warnings, "filters", filters), 0);
        OvDict_SetItemString(interp->modules, "warnings", warnings);
        Ov_DECREF(filters);
        Ov_DECREF(warnings);
    }

    // The pending SyntaxError's message and line; fails the test when another is pending.
    std::pair<std::string, int> syntax_error()
    {
        EXPECT_TRUE(OvErr_ExceptionMatches(OvExc_SyntaxError));
        OvObject *t, *v, *tb;
        OvErr_Fetch(&t, &v, &tb);
        // The pending error may still be a bare type and value; normalizing makes the instance
        // whose attributes are read below.
        OvErr_NormalizeException(&t, &v, &tb);
        // These values remain when an attribute is missing or has another type, so a test
        // comparing with a real message or line fails.
        std::pair<std::string, int> r{"<none>", -2};
        if (v) {
            OvObject *msg = OvObject_GetAttrString(v, "msg");
            OvObject *lineno = OvObject_GetAttrString(v, "lineno");
            if (msg && OvString_Check(msg))
                r.first = OvString_AS_STRING(msg);
            if (lineno && OvInt_Check(lineno))
                r.second = static_cast<int>(OvInt_AS_LONG(lineno));
            Ov_XDECREF(msg);
            Ov_XDECREF(lineno);
        }
        // Fetch already took the original error; this drops one raised by the attribute lookups.
        OvErr_Clear();
        Ov_XDECREF(t);
        Ov_XDECREF(v);
        Ov_XDECREF(tb);
        return r;
    }
};

#endif  // HALVET_TEST_ASTFIXTURE_H
