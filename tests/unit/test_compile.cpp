// The compiler: code generation and assembly of hand-built trees, checked through a
// disassembly (offset, name, argument) and the attributes of the code objects.
#include "astfixture.h"
#include "internal/bytecode.h"
#include "internal/compiler.h"
#include "compile.h"
#include "ovdebug.h"

#include <sstream>
#include <string>
#include <vector>

using namespace ovast;

namespace {

// One line per instruction: "offset NAME" or "offset NAME argument"; an EXTENDED_ARG prefix
// is folded into the argument of the instruction it extends, at the prefix's offset.
std::string dis(OvCodeObject *co)
{
    // An instruction is one opcode byte, followed by a two-byte argument, low byte first, if the
    // opcode takes one. The bytes 100 0 0 83 thus give "0 LOAD_CONST 0" and "3 RETURN_VALUE".
    std::ostringstream out;
    // The bytes are read as unsigned because a plain char may be signed, and values above 127
    // would then spoil the shifts and the table index.
    auto *code = reinterpret_cast<const unsigned char *>(OvString_AS_STRING(co->co_code));
    Ov_ssize_t n = OvString_GET_SIZE(co->co_code);
    for (Ov_ssize_t i = 0; i < n;) {
        Ov_ssize_t start = i;
        Ov_ulong ext = 0;
        if (code[i] == EXTENDED_ARG) {
            // The prefix carries the upper 16 bits. For a jump to 72012 it holds 1 and the
            // instruction itself 6476, since 65536 + 6476 = 72012.
            ext = (Ov_ulong)(code[i + 1] | code[i + 2] << 8) << 16;
            i += 3;
        }
        int op = code[i++];
        const char *name = _OvOpcode_Table[(size_t)op].name;
        // The offset printed is that of the prefix, not of the opcode after it, because that is
        // where a jump to this instruction has to land.
        out << start << ' ' << (name ? name : "?");
        if (HAS_ARG(op)) {
            out << ' ' << (ext | (Ov_ulong)(code[i] | code[i + 1] << 8));
            i += 2;
        }
        out << '\n';
    }
    return out.str();
}

// Only the names, one a line.
std::string ops(OvCodeObject *co)
{
    // In "3 LOAD_NAME 0" the spaces are at 1 and 11, so nine characters from position 2 are taken.
    // A line without an argument has no second space, and the rest of the line is the name.
    std::istringstream in(dis(co));
    std::string line, out;
    while (std::getline(in, line)) {
        size_t a = line.find(' ');
        size_t b = line.find(' ', a + 1);
        out += line.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
        out += '\n';
    }
    return out;
}

std::string repr(OvObject *o)
{
    // A failed repr gives "<error>" so that the comparison fails with something readable. The text
    // is copied before the object that owns it is released.
    OvObject *r = OvObject_Repr(o);
    std::string s = r ? OvString_AS_STRING(r) : "<error>";
    Ov_XDECREF(r);
    return s;
}

std::string bytes(OvObject *s)
{
    std::string out;
    auto *p = reinterpret_cast<const unsigned char *>(OvString_AS_STRING(s));
    // The length comes from the string object, since bytecode and line tables contain zero bytes
    // that would end a C string early.
    for (Ov_ssize_t i = 0; i < OvString_GET_SIZE(s); i++)
        out += (i ? " " : "") + std::to_string(p[i]);
    return out;
}

// Trees are built in the fixture's arena, compiled through compile or compile_ok, and then read
// with dis, ops, repr or inner. The code pointers handed to the tests are borrowed: the fixture
// owns the objects until TearDown.
class Compile : public AstTest {
protected:
    // Owns one reference to each successfully compiled code object. Nested code objects found by
    // inner stay alive through the constants of their kept parent.
    std::vector<OvObject *> keep;
    int saved_optimize = 0;

    void SetUp() override
    {
        AstTest::SetUp();
        saved_optimize = Ov_OptimizeFlag;
    }
    void TearDown() override
    {
        // Several tests raise the optimisation level and do not reset it themselves. Restoring it
        // here also covers a test that an ASSERT ends early.
        Ov_OptimizeFlag = saved_optimize;
        // The code objects are released before the base class takes down what it set up, since
        // freeing them still needs a working interpreter.
        for (OvObject *o : keep)
            Ov_DECREF(o);
        AstTest::TearDown();
    }

    OvCodeObject *compile(mod_ty m, OvCompilerFlags *flags = nullptr)
    {
        // On failure this returns null and leaves the exception pending for the test to examine;
        // nothing is added to keep.
        OvCodeObject *co = OvAST_Compile(m, "f.ov", flags, arena);
        if (co)
            keep.push_back(reinterpret_cast<OvObject *>(co));
        return co;
    }
    OvCodeObject *compile_ok(mod_ty m, OvCompilerFlags *flags = nullptr)
    {
        OvCodeObject *co = compile(m, flags);
        if (!co) {
            // The compiler's message goes into the failure text. Null is still returned, so tests
            // follow up with an ASSERT of their own before using the pointer.
            ADD_FAILURE() << "compilation failed: " << error_text();
        }
        return co;
    }
    // The code object constant of the given name.
    static OvCodeObject *inner(OvCodeObject *co, const char *name)
    {
        // Only the direct constants are searched and the first match wins. A function inside a
        // function needs two steps, as in inner(inner(co, "f"), "g").
        for (Ov_ssize_t i = 0; i < OvTuple_GET_SIZE(co->co_consts); i++) {
            OvObject *k = OvTuple_GET_ITEM(co->co_consts, i);
            if (OvCode_Check(k) &&
                strcmp(OvString_AS_STRING(reinterpret_cast<OvCodeObject *>(k)->co_name), name) ==
                    0)
                return reinterpret_cast<OvCodeObject *>(k);
        }
        ADD_FAILURE() << "no code object " << name;
        return nullptr;
    }

    // Small node makers beyond the shared fixture.
    expr_ty store(const char *n) { return name(n, Store); }
    // The makers stamp each node with the fixture's current line. A test that needs a node on
    // another line has to set line before building that node.
    expr_ty binop(expr_ty l, operator_ty op, expr_ty r) { return BinOp(l, op, r, line, 0, arena); }
    expr_ty attr(expr_ty v, const char *a, expr_context_ty ctx = Load)
    {
        return Attribute(v, id(a), ctx, line, 0, arena);
    }
    expr_ty index(expr_ty v, expr_ty i, expr_context_ty ctx = Load)
    {
        return Subscript(v, Index(i, arena), ctx, line, 0, arena);
    }
    expr_ty tuple(std::initializer_list<expr_ty> elts, expr_context_ty ctx = Load)
    {
        return Tuple(seq(elts), ctx, line, 0, arena);
    }
    expr_ty flt(double d)
    {
        // The arena takes over the reference to the new float, so the object lives as long as the
        // tree and is not released here.
        OvObject *o = OvFloat_FromDouble(d);
        OvArena_AddOvObject(arena, o);
        return Num(o, line, 0, arena);
    }
    expr_ty yield(expr_ty v = nullptr) { return Yield(v, line, 0, arena); }
    stmt_ty assign_to(expr_ty target, expr_ty value)
    {
        // The target must already carry the Store context, because these makers do not adjust the
        // nodes they are given.
        return Assign(seq({target}), value, line, 0, arena);
    }
    stmt_ty if_(expr_ty test, OvAstSeq *body, OvAstSeq *orelse = nullptr)
    {
        return If(test, body, orelse, line, 0, arena);
    }
    stmt_ty while_(expr_ty test, OvAstSeq *body, OvAstSeq *orelse = nullptr)
    {
        return While(test, body, orelse, line, 0, arena);
    }
    stmt_ty for_(const char *target, expr_ty iter, OvAstSeq *body)
    {
        return For(store(target), iter, body, nullptr, line, 0, arena);
    }
    // The function takes no parameters; tests that need some build the definition with def or
    // FunctionDef directly.
    stmt_ty fn(const char *n, OvAstSeq *body) { return def(n, params({}), body); }
    stmt_ty async_fn(const char *n, OvAstSeq *body)
    {
        return AsyncFunctionDef(id(n), params({}), body, nullptr, nullptr, line, 0, arena);
    }
    stmt_ty try_finally(OvAstSeq *body, OvAstSeq *fin)
    {
        return TryFinally(body, fin, line, 0, arena);
    }
    stmt_ty try_except(OvAstSeq *body, OvAstSeq *handlers)
    {
        return TryExcept(body, handlers, nullptr, line, 0, arena);
    }
    excepthandler_ty handler(expr_ty type, OvAstSeq *body)
    {
        return ExceptHandler(type, nullptr, body, line, 0, arena);
    }
    mod_ty interactive(std::initializer_list<stmt_ty> body)
    {
        return Interactive(seq(body), arena);
    }
};

TEST_F(Compile, EmptyModule)
{
    OvCodeObject *co = compile_ok(module({}));
    ASSERT_NE(co, nullptr);
    // These bytes are LOAD_CONST 0 and RETURN_VALUE: even an empty module has to return None.
    EXPECT_EQ(bytes(co->co_code), "100 0 0 83");
    EXPECT_EQ(co->co_firstlineno, 1);
    // The table records only changes from co_firstlineno, so code that lies on a single line has
    // an empty one.
    EXPECT_EQ(OvString_GET_SIZE(co->co_lnotab), 0);
    EXPECT_EQ(co->co_flags, CO_NO_FREE_VARS);
    EXPECT_EQ(repr(co->co_consts), "(None,)");
    EXPECT_EQ(repr(co->co_name), "'<module>'");
    EXPECT_EQ(repr(co->co_filename), "'f.ov'");
}

TEST_F(Compile, WhileLoopListing)
{
    // The two kinds of jump argument show here. PUSH_LOOP_BLOCK is relative to the next
    // instruction, so 3 + 14 = 17, just past POP_BLOCK. POP_JUMP_IF_FALSE 16 and JUMP_ABSOLUTE 3
    // are plain offsets.
    OvCodeObject *co = compile_ok(module({while_(name("x"), seq({expr_stmt(name("y"))}))}));
    ASSERT_NE(co, nullptr);
    EXPECT_EQ(dis(co), "0 PUSH_LOOP_BLOCK 14\n"
                       "3 LOAD_NAME 0\n"
                       "6 POP_JUMP_IF_FALSE 16\n"
                       "9 LOAD_NAME 1\n"
                       "12 POP_TOP\n"
                       "13 JUMP_ABSOLUTE 3\n"
                       "16 POP_BLOCK\n"
                       "17 LOAD_CONST 0\n"
                       "20 RETURN_VALUE\n");
    // The loop block takes no room on the value stack, so one slot for x or y is enough.
    EXPECT_EQ(co->co_stacksize, 1);
    EXPECT_EQ(repr(co->co_names), "('x', 'y')");
}

TEST_F(Compile, ConstantLoopTests)
{
    // while 1: no test at all; while 0: only the else part.
    OvCodeObject *co = compile_ok(module({while_(num(1), seq({pass()}))}));
    ASSERT_NE(co, nullptr);
    EXPECT_EQ(ops(co).find("POP_JUMP_IF_FALSE"), std::string::npos);
    // With no test and only a pass in the body, the jump back follows the block setup directly.
    EXPECT_NE(ops(co).find("PUSH_LOOP_BLOCK\nJUMP_ABSOLUTE"), std::string::npos);

    co = compile_ok(
        module({while_(num(0), seq({expr_stmt(name("x"))}), seq({expr_stmt(name("y"))}))}));
    ASSERT_NE(co, nullptr);
    EXPECT_EQ(ops(co), "LOAD_NAME\nPOP_TOP\nLOAD_CONST\nRETURN_VALUE\n");
    // The missing 'x' shows that the body was skipped during code generation, not generated and
    // then removed, which would have left its name behind.
    EXPECT_EQ(repr(co->co_names), "('y',)");

    // if __debug__: x compiles x unless -O.
    co = compile_ok(module({if_(name("__debug__"), seq({expr_stmt(name("x"))}))}));
    ASSERT_NE(co, nullptr);
    EXPECT_EQ(ops(co), "LOAD_NAME\nPOP_TOP\nLOAD_CONST\nRETURN_VALUE\n");
    // The flag is consulted while compiling. With it set, the name __debug__ counts as a false
    // constant and the body disappears along with the test.
    Ov_OptimizeFlag = 1;
    co = compile_ok(module({if_(name("__debug__"), seq({expr_stmt(name("x"))}))}));
    ASSERT_NE(co, nullptr);
    EXPECT_EQ(ops(co), "LOAD_CONST\nRETURN_VALUE\n");
}

TEST_F(Compile, StackSizeOfTryFinally)
{
    OvCodeObject *co = compile_ok(module({try_finally(seq({pass()}), seq({pass()}))}));
    ASSERT_NE(co, nullptr);
    // The normal path needs one slot, for the None that tells END_FINALLY nothing was raised. The
    // other slots are for an exception, which enters the clause with traceback, value and type on
    // the stack.
    EXPECT_EQ(co->co_stacksize, 3);
    EXPECT_EQ(ops(co), "PUSH_FINALLY_BLOCK\nPOP_BLOCK\nLOAD_CONST\nEND_FINALLY\nLOAD_CONST\n"
                       "RETURN_VALUE\n");
}

TEST_F(Compile, LineTableSteps)
{
    stmt_ty a = assign("a", num(1));
    line = 300;
    stmt_ty b = assign("b", num(2));
    OvCodeObject *co = compile_ok(module({a, b}));
    ASSERT_NE(co, nullptr);
    EXPECT_EQ(co->co_firstlineno, 1);
    // a = 1 takes 6 bytes; 299 lines are one step of 255 and the rest.
    EXPECT_EQ(bytes(co->co_lnotab), "6 255 0 44");
    EXPECT_EQ(OvCode_Addr2Line(co, 0), 1);
    EXPECT_EQ(OvCode_Addr2Line(co, 6), 300);
}

TEST_F(Compile, FunctionEndings)
{
    // Ending in return: no extra return; ending in an if: LOAD_CONST None, RETURN_VALUE.
    OvCodeObject *co = compile_ok(
        module({fn("f", seq({ret(name("x"))})),
                fn("g", seq({if_(name("x"), seq({ret(name("x"))}))}))}));
    ASSERT_NE(co, nullptr);
    OvCodeObject *f = inner(co, "f"), *g = inner(co, "g");
    ASSERT_TRUE(f && g);
    EXPECT_EQ(ops(f), "LOAD_GLOBAL\nRETURN_VALUE\n");
    // The false branch jumps to offset 10, past the explicit return, so the implicit return there
    // can be reached and must be present. In f no path gets beyond its return, and nothing is
    // added.
    EXPECT_EQ(dis(g), "0 LOAD_GLOBAL 0\n"
                      "3 POP_JUMP_IF_FALSE 10\n"
                      "6 LOAD_GLOBAL 0\n"
                      "9 RETURN_VALUE\n"
                      "10 LOAD_CONST 0\n"
                      "13 RETURN_VALUE\n");
    // One None serves both as the first constant of a function without a docstring and as the
    // value of the implicit return.
    EXPECT_EQ(repr(g->co_consts), "(None,)");
    EXPECT_EQ(ops(co), "LOAD_CONST\nMAKE_FUNCTION\nSTORE_NAME\nLOAD_CONST\nMAKE_FUNCTION\n"
                       "STORE_NAME\nLOAD_CONST\nRETURN_VALUE\n");
}

TEST_F(Compile, ExpressionModule)
{
    // An expression tree returns the value it computed, so None is not needed and the constant
    // tuple stays empty.
    OvCodeObject *co = compile_ok(Expression(binop(name("a"), Add, name("b")), arena));
    ASSERT_NE(co, nullptr);
    EXPECT_EQ(dis(co), "0 LOAD_NAME 0\n3 LOAD_NAME 1\n6 BINARY_ADD\n7 RETURN_VALUE\n");
    EXPECT_EQ(repr(co->co_consts), "()");
}

TEST_F(Compile, LongJumpsGetExtendedArgs)
{
    // if x: then 12,000 six-byte statements: the jump past them exceeds 16 bits.
    OvAstSeq *body = _OvAstSeq_New(12000, arena);
    // The sequence is filled element by element because seq takes a braced list. Each assignment
    // is a LOAD_NAME and a STORE_NAME, six bytes together.
    for (int i = 0; i < 12000; i++)
        body->elements[i] = assign("y", name("z"));
    OvCodeObject *co = compile_ok(module({if_(name("x"), body), expr_stmt(name("w"))}));
    ASSERT_NE(co, nullptr);
    std::string d = dis(co);
    // 3 bytes of LOAD_NAME x, 6 of the prefixed jump, then 72,000 bytes of body.
    EXPECT_EQ(d.substr(0, d.find('\n', d.find('\n') + 1) + 1),
              "0 LOAD_NAME 0\n3 POP_JUMP_IF_FALSE 72012\n");
    // The body ends at 9 + 72,000 = 72009, where the if statement's own jump over its missing else
    // part stands. The prefix itself moves the target: without it the jump would go to 72009, with
    // it to 72012.
    EXPECT_NE(d.find("72009 JUMP_FORWARD 0\n72012 LOAD_NAME 3\n"), std::string::npos);
    auto *code = reinterpret_cast<const unsigned char *>(OvString_AS_STRING(co->co_code));
    // The upper half of 72012 is 1, stored low byte first right after the prefix opcode. The real
    // jump opcode then follows at offset 6.
    EXPECT_EQ(code[3], EXTENDED_ARG);
    EXPECT_EQ(code[4], 1);
    EXPECT_EQ(code[6], POP_JUMP_IF_FALSE);
}

TEST_F(Compile, CodeFlags)
{
    // def f(*a, **k): yield
    stmt_ty gen = def("f", params({}, "a", "k"), seq({expr_stmt(yield())}));
    OvCodeObject *co = compile_ok(module({gen}));
    ASSERT_NE(co, nullptr);
    EXPECT_EQ(co->co_flags, 0x40);
    // Compared with the 0x4F expected further down for a function that has * and ** parameters but
    // no yield, the yield adds 0x20.
    EXPECT_EQ(inner(co, "f")->co_flags, 0x6F);

    co = compile_ok(module({async_fn("f", seq({pass()}))}));
    ASSERT_NE(co, nullptr);
    // A plain function without free variables has 0x43; being async adds 0x80.
    EXPECT_EQ(inner(co, "f")->co_flags, 0xC3);

    // g nested in f using nothing of f; then f with a cell that g uses.
    co = compile_ok(module({fn("f", seq({fn("g", seq({pass()}))}))}));
    ASSERT_NE(co, nullptr);
    // Being nested in another function adds 0x10 to 0x43. This g uses nothing of f and therefore
    // keeps the 0x40 of CO_NO_FREE_VARS.
    EXPECT_EQ(inner(inner(co, "f"), "g")->co_flags, 0x53);
    co = compile_ok(module(
        {fn("f", seq({assign("x", num(1)), fn("g", seq({ret(name("x"))})), ret(name("g"))}))}));
    ASSERT_NE(co, nullptr);
    OvCodeObject *f = inner(co, "f");
    // f has no free variables itself, but owning a cell is enough to lose the 0x40 bit. The inner
    // g loses it because it reads x through that cell.
    EXPECT_EQ(f->co_flags, 0x3);
    EXPECT_EQ(inner(f, "g")->co_flags, 0x13);
    EXPECT_EQ(repr(f->co_cellvars), "('x',)");
    EXPECT_EQ(repr(inner(f, "g")->co_freevars), "('x',)");
    // x is stored in its cell from the start, not in a local slot. The cell itself is then loaded
    // and packed into a tuple, from which MAKE_CLOSURE builds g.
    EXPECT_EQ(ops(f), "LOAD_CONST\nSTORE_CELL\nLOAD_CLOSURE_CELL\nBUILD_TUPLE\nLOAD_CONST\n"
                      "MAKE_CLOSURE\nSTORE_LOCAL\nLOAD_LOCAL\nRETURN_VALUE\n");
    EXPECT_EQ(ops(inner(f, "g")), "LOAD_CELL\nRETURN_VALUE\n");
}

TEST_F(Compile, FutureFlags)
{
    stmt_ty fut = import_from("__future__", {"division"});
    line = 2;
    stmt_ty div = expr_stmt(binop(name("a"), Div, name("b")));
    OvCompilerFlags flags = {CO_FUTURE_PRINT_FUNCTION};
    OvCodeObject *co = compile_ok(module({fut, div}), &flags);
    ASSERT_NE(co, nullptr);
    // The flags structure is both input and output: the caller's print flag goes into the code
    // object, and the division found in the source is written back for the caller's next
    // compilation.
    EXPECT_EQ(flags.cf_flags, CO_FUTURE_DIVISION | CO_FUTURE_PRINT_FUNCTION);
    EXPECT_EQ(co->co_flags, 0x40 | CO_FUTURE_DIVISION | CO_FUTURE_PRINT_FUNCTION);
    EXPECT_NE(ops(co).find("BINARY_TRUE_DIVIDE"), std::string::npos);

    // Without the future, classic division; x /= y is 58 and, under the future, 29.
    co = compile_ok(module({expr_stmt(binop(name("a"), Div, name("b")))}));
    ASSERT_NE(co, nullptr);
    EXPECT_EQ(co->co_flags, 0x40);
    EXPECT_NE(ops(co).find("BINARY_DIVIDE"), std::string::npos);
    stmt_ty aug = AugAssign(store("x"), Div, name("y"), line, 0, arena);
    co = compile_ok(module({aug}));
    ASSERT_NE(co, nullptr);
    // Two three-byte loads, of x and y, come first, so the in-place operator stands at offset 6.
    EXPECT_EQ((int)(unsigned char)OvString_AS_STRING(co->co_code)[6], 58);
    flags.cf_flags = CO_FUTURE_DIVISION;
    // The same tree is compiled again with only the flags changed. The choice of division is thus
    // made during code generation, and the flag works without an import in the source.
    co = compile_ok(module({aug}), &flags);
    ASSERT_NE(co, nullptr);
    EXPECT_EQ((int)(unsigned char)OvString_AS_STRING(co->co_code)[6], 29);
}

TEST_F(Compile, PrivateNamesInClasses)
{
    stmt_ty foo = cls("__Foo", seq({assign("__x", num(1)), assign("__y__", num(2)),
                                    expr_stmt(attr(name("self"), "__z"))}));
    stmt_ty under = cls("___", seq({assign("__x", num(1))}));
    OvCodeObject *co = compile_ok(module({foo, under}));
    ASSERT_NE(co, nullptr);
    // The prefix is the class name without its leading underscores, so __Foo and __x give _Foo__x.
    // Attribute names change in the same way, while __y__ is exempt because it also ends in two
    // underscores.
    EXPECT_EQ(repr(inner(co, "__Foo")->co_names),
              "('__name__', '__module__', '_Foo__x', '__y__', 'self', '_Foo__z')");
    // A class name made only of underscores leaves nothing to use as a prefix, so __x stays as it
    // is.
    EXPECT_EQ(repr(inner(co, "___")->co_names), "('__name__', '__module__', '__x')");
    // A class body begins by copying __name__ into __module__, which accounts for the first two
    // names in both lists.
    EXPECT_EQ(ops(inner(co, "___")), "LOAD_NAME\nSTORE_NAME\nLOAD_CONST\nSTORE_NAME\n"
                                     "LOAD_CONST\nRETURN_VALUE\n");
    EXPECT_EQ(ops(co), "LOAD_BUILD_CLASS\nLOAD_CONST\nMAKE_FUNCTION\nLOAD_CONST\n"
                       "CALL_FUNCTION\nSTORE_NAME\nLOAD_BUILD_CLASS\nLOAD_CONST\n"
                       "MAKE_FUNCTION\nLOAD_CONST\nCALL_FUNCTION\nSTORE_NAME\nLOAD_CONST\n"
                       "RETURN_VALUE\n");
}

TEST_F(Compile, ConstantsKeptApartByType)
{
    // 1 and 1.0 compare equal, and so do 0.0 and -0.0, so a lookup by equality alone would merge
    // them and change results. The second integer 1 does share the first one's slot.
    stmt_ty f = fn("f", seq({assign("a", num(1)), assign("b", flt(1.0)), assign("c", num(1)),
                             assign("d", flt(-0.0)), assign("e", flt(0.0))}));
    OvCodeObject *co = compile_ok(module({f}));
    ASSERT_NE(co, nullptr);
    EXPECT_EQ(repr(inner(co, "f")->co_consts), "(None, 1, 1.0, -0.0, 0.0)");
    EXPECT_EQ(repr(inner(co, "f")->co_varnames), "('a', 'b', 'c', 'd', 'e')");
}

TEST_F(Compile, InteractiveDisplaysOnlyAtTopLevel)
{
    OvCodeObject *co = compile_ok(interactive({expr_stmt(binop(num(1), Add, num(1)))}));
    ASSERT_NE(co, nullptr);
    // 1 + 1 is folded to the constant 2. Its index comes after None, which is added at the end of
    // the body, so folding takes place once the code has been generated, and the unused 1 stays in
    // the tuple.
    EXPECT_EQ(dis(co), "0 LOAD_CONST 2\n3 DISPLAY_EXPR\n4 LOAD_CONST 1\n7 RETURN_VALUE\n");
    EXPECT_EQ(repr(co->co_consts), "(1, None, 2)");

    co = compile_ok(interactive({fn("f", seq({expr_stmt(binop(name("a"), Add, num(1)))}))}));
    ASSERT_NE(co, nullptr);
    // Inside a function the value is dropped with POP_TOP even in interactive mode; DISPLAY_EXPR
    // belongs to top-level statements.
    EXPECT_EQ(ops(inner(co, "f")), "LOAD_GLOBAL\nLOAD_CONST\nBINARY_ADD\nPOP_TOP\nLOAD_CONST\n"
                                   "RETURN_VALUE\n");
    // A literal statement in a module makes no code.
    co = compile_ok(module({expr_stmt(name("x")), expr_stmt(str("text")), expr_stmt(num(3))}));
    ASSERT_NE(co, nullptr);
    EXPECT_EQ(ops(co), "LOAD_NAME\nPOP_TOP\nLOAD_CONST\nRETURN_VALUE\n");
}

TEST_F(Compile, Docstrings)
{
    OvCodeObject *co = compile_ok(module({expr_stmt(str("doc")), assign("x", num(1))}));
    ASSERT_NE(co, nullptr);
    // The module docstring becomes an ordinary store to __doc__ ahead of the first statement.
    EXPECT_EQ(ops(co), "LOAD_CONST\nSTORE_NAME\nLOAD_CONST\nSTORE_NAME\nLOAD_CONST\n"
                       "RETURN_VALUE\n");
    EXPECT_EQ(repr(co->co_names), "('__doc__', 'x')");
    stmt_ty f = fn("f", seq({expr_stmt(str("fdoc")), ret(num(1))}));
    co = compile_ok(module({f}));
    ASSERT_NE(co, nullptr);
    // A function's docstring is kept as its first constant and makes no code. There is no None
    // here because f ends in an explicit return.
    EXPECT_EQ(repr(inner(co, "f")->co_consts), "('fdoc', 1)");

    // Level 2 drops docstrings. The same tree f is compiled again, now with None in the first
    // slot, so the docstring's place is filled either way.
    Ov_OptimizeFlag = 2;
    co = compile_ok(module({expr_stmt(str("doc")), assign("x", num(1)), f}));
    ASSERT_NE(co, nullptr);
    EXPECT_EQ(repr(co->co_names), "('x', 'f')");
    EXPECT_EQ(repr(inner(co, "f")->co_consts), "(None, 1)");
    EXPECT_EQ(ops(inner(co, "f")), "LOAD_CONST\nRETURN_VALUE\n");
}

TEST_F(Compile, SuperMakesTheClassCell)
{
    // Merely calling super with no arguments makes the method refer to __class__, a variable the
    // source never mentions, and the enclosing class body has to supply its cell.
    stmt_ty method = fn("m", seq({ret(call(name("super")))}));
    OvCodeObject *co = compile_ok(module({cls("C", seq({method})), cls("D", seq({pass()}))}));
    ASSERT_NE(co, nullptr);
    OvCodeObject *body = inner(co, "C");
    EXPECT_EQ(repr(body->co_cellvars), "('__class__',)");
    std::string d = dis(body);
    EXPECT_NE(d.find("LOAD_CLOSURE_CELL 0\n"), std::string::npos);
    // The last 36 characters are 20 for the load line, two digits of offset and 14 for "
    // RETURN_VALUE" with its newline. RETURN_VALUE is one byte long, so its offset is the code
    // size less one.
    EXPECT_EQ(d.substr(d.size() - 36), "LOAD_CLOSURE_CELL 0\n" + std::to_string(
                                           OvString_GET_SIZE(body->co_code) - 1) +
                                           " RETURN_VALUE\n");
    EXPECT_EQ(repr(inner(body, "m")->co_freevars), "('__class__',)");
    // D has no method that needs the cell, so its body returns None instead of the cell.
    EXPECT_EQ(ops(inner(co, "D")), "LOAD_NAME\nSTORE_NAME\nLOAD_CONST\nRETURN_VALUE\n");
}

TEST_F(Compile, Imports)
{
    stmt_ty imp = Import(seq({alias(id("a.b.c"), id("d"), arena)}), line, 0, arena);
    OvCodeObject *co = compile_ok(module({imp}));
    ASSERT_NE(co, nullptr);
    // IMPORT_NAME with no name list yields the top package a. With an "as" name the parts b and c
    // must be fetched from it one by one before the result is stored as d.
    EXPECT_EQ(dis(co), "0 LOAD_CONST 0\n3 LOAD_CONST 1\n6 IMPORT_NAME 0\n9 LOAD_ATTR 1\n"
                       "12 LOAD_ATTR 2\n15 STORE_NAME 3\n18 LOAD_CONST 1\n21 RETURN_VALUE\n");
    // The level -1 asks for the old search, relative first and then absolute. The None for the
    // missing name list is shared with the module's final return.
    EXPECT_EQ(repr(co->co_consts), "(-1, None)");
    EXPECT_EQ(repr(co->co_names), "('a.b.c', 'b', 'c', 'd')");

    OvCompilerFlags flags = {CO_FUTURE_ABSOLUTE_IMPORT};
    co = compile_ok(module({Import(seq({alias(id("a.b.c"), nullptr, arena)}), line, 0, arena)}),
                    &flags);
    ASSERT_NE(co, nullptr);
    // Under the absolute import flag the level becomes 0. With no "as" name only the top package
    // is bound, so 'a' joins the full dotted name in the list.
    EXPECT_EQ(repr(co->co_consts), "(0, None)");
    EXPECT_EQ(repr(co->co_names), "('a.b.c', 'a')");

    stmt_ty from = ImportFrom(id("m"), seq({alias(id("x"), id("y"), arena), alias(id("z"), nullptr, arena)}),
                              0, line, 0, arena);
    co = compile_ok(module({from, ImportFrom(id("n"), seq({alias(id("*"), nullptr, arena)}), 0, line,
                                             0, arena)}));
    ASSERT_NE(co, nullptr);
    // The module stays on the stack while IMPORT_FROM takes one name after another, and POP_TOP
    // removes it at the end. IMPORT_STAR uses the module up itself, so no pop follows it.
    EXPECT_EQ(ops(co), "LOAD_CONST\nLOAD_CONST\nIMPORT_NAME\nIMPORT_FROM\nSTORE_NAME\n"
                       "IMPORT_FROM\nSTORE_NAME\nPOP_TOP\nLOAD_CONST\nLOAD_CONST\nIMPORT_NAME\n"
                       "IMPORT_STAR\nLOAD_CONST\nRETURN_VALUE\n");
    EXPECT_EQ(repr(co->co_consts), "(-1, ('x', 'z'), ('*',), None)");
}

TEST_F(Compile, LambdaYield)
{
    expr_ty lam = Lambda(params({}), yield(), line, 0, arena);
    OvCodeObject *co = compile_ok(Expression(lam, arena));
    ASSERT_NE(co, nullptr);
    OvCodeObject *l = inner(co, "<lambda>");
    // A lambda normally returns the value of its expression. With a yield as the body it is a
    // generator, so the value sent in is popped and None is returned.
    EXPECT_EQ(ops(l), "LOAD_CONST\nYIELD_VALUE\nPOP_TOP\nLOAD_CONST\nRETURN_VALUE\n");
    EXPECT_TRUE(l->co_flags & CO_GENERATOR);
    EXPECT_EQ(repr(l->co_consts), "(None,)");
}

TEST_F(Compile, GeneratorExpressionEvaluatesOnlyTheFirstIterable)
{
    auto gen = [&](expr_ty target, expr_ty iter) {
        return comprehension(target, iter, nullptr, arena);
    };
    expr_ty g = GeneratorExp(
        name("x"), seq({gen(store("x"), call(name("f"))), gen(store("y"), call(name("g")))}), line,
        0, arena);
    OvCodeObject *co = compile_ok(Expression(g, arena));
    ASSERT_NE(co, nullptr);
    // f() runs at once in the surrounding code, and its iterator is the single argument of the
    // generator function. The call to g() is inside the body and runs only during iteration.
    EXPECT_EQ(ops(co), "LOAD_CONST\nMAKE_FUNCTION\nLOAD_NAME\nCALL_FUNCTION\nGET_ITER\n"
                       "CALL_FUNCTION\nRETURN_VALUE\n");
    EXPECT_EQ(repr(co->co_names), "('f',)");
    OvCodeObject *body = inner(co, "<genexpr>");
    EXPECT_EQ(repr(body->co_names), "('g',)");
    EXPECT_EQ(body->co_argcount, 1);
    // The parameter that receives the iterator is called '.0', which no source name can clash
    // with.
    EXPECT_EQ(repr(body->co_varnames), "('.0', 'x', 'y')");
    EXPECT_EQ(ops(body), "LOAD_LOCAL\nFOR_ITER\nSTORE_LOCAL\nLOAD_GLOBAL\nCALL_FUNCTION\n"
                         "GET_ITER\nFOR_ITER\nSTORE_LOCAL\nLOAD_LOCAL\nYIELD_VALUE\nPOP_TOP\n"
                         "JUMP_ABSOLUTE\nJUMP_ABSOLUTE\nLOAD_CONST\nRETURN_VALUE\n");
}

TEST_F(Compile, Comprehensions)
{
    comprehension_ty g = comprehension(store("x"), name("y"), seq({name("c")}), arena);
    OvCodeObject *co = compile_ok(Expression(ListComp(name("x"), seq({g}), line, 0, arena), arena));
    ASSERT_NE(co, nullptr);
    // The list form runs inline, so x is stored as a name of the surrounding scope. FOR_ITER
    // leaves to 7 + 3 + 18 = 28. A false condition jumps straight back to 7. LIST_APPEND 2 finds
    // the list below the iterator once the value has been popped.
    EXPECT_EQ(dis(co), "0 BUILD_LIST 0\n3 LOAD_NAME 0\n6 GET_ITER\n7 FOR_ITER 18\n"
                       "10 STORE_NAME 1\n13 LOAD_NAME 2\n16 POP_JUMP_IF_FALSE 7\n"
                       "19 LOAD_NAME 1\n22 LIST_APPEND 2\n25 JUMP_ABSOLUTE 7\n"
                       "28 RETURN_VALUE\n");
    // The set and dictionary forms get a function of their own, which takes the outer iterator as
    // a local. The same comprehension node g is used for all three.
    co = compile_ok(Expression(SetComp(name("x"), seq({g}), line, 0, arena), arena));
    ASSERT_NE(co, nullptr);
    EXPECT_EQ(ops(inner(co, "<setcomp>")),
              "BUILD_SET\nLOAD_LOCAL\nFOR_ITER\nSTORE_LOCAL\nLOAD_GLOBAL\nPOP_JUMP_IF_FALSE\n"
              "LOAD_LOCAL\nSET_ADD\nJUMP_ABSOLUTE\nRETURN_VALUE\n");
    co = compile_ok(
        Expression(DictComp(name("x"), num(1), seq({g}), line, 0, arena), arena));
    ASSERT_NE(co, nullptr);
    std::string d = dis(inner(co, "<dictcomp>"));
    // The value 1 has index 0, so unlike a def, this function does not reserve its first constant
    // for a docstring.
    EXPECT_NE(d.find("LOAD_CONST 0\n"), std::string::npos);
    EXPECT_NE(d.find("DICT_ADD 2\n"), std::string::npos);
}

TEST_F(Compile, ChainedComparison)
{
    expr_ty cmp = Compare(name("a"), nullptr, seq({name("b"), name("c")}), line, 0, arena);
    // The operators are plain integers and need a sequence type of their own, so they are filled
    // in after the node has been made.
    cmp->v.Compare.ops = _OvAstIntSeq_New(2, arena);
    cmp->v.Compare.ops->elements[0] = Lt;
    cmp->v.Compare.ops->elements[1] = Lt;
    OvCodeObject *co = compile_ok(Expression(cmp, arena));
    ASSERT_NE(co, nullptr);
    // The jump to the final return becomes a return of its own.
    EXPECT_EQ(dis(co), "0 LOAD_NAME 0\n3 LOAD_NAME 1\n6 DUP_TOP\n7 ROT_THREE\n"
                       "8 COMPARE_OP 0\n11 JUMP_IF_FALSE_OR_POP 21\n14 LOAD_NAME 2\n"
                       "17 COMPARE_OP 0\n20 RETURN_VALUE\n21 ROT_TWO\n22 POP_TOP\n"
                       "23 RETURN_VALUE\n");
    // The peak is a, b and the copy of b kept for the second comparison. If the first comparison
    // is false, its result lies on top of that copy, which ROT_TWO and POP_TOP remove before
    // returning.
    EXPECT_EQ(co->co_stacksize, 3);
}

TEST_F(Compile, AugmentedSubscriptsAndSlices)
{
    // x[1:2] += y
    expr_ty sl = Subscript(name("x"), Slice(num(1), num(2), nullptr, arena), Store, line, 0,
                           arena);
    OvCodeObject *co = compile_ok(module({AugAssign(sl, Add, name("y"), line, 0, arena)}));
    ASSERT_NE(co, nullptr);
    EXPECT_EQ(ops(co), "LOAD_NAME\nLOAD_CONST\nLOAD_CONST\nDUP_TOPX\nLOAD_SLICE_BOTH\n"
                       "LOAD_NAME\nINPLACE_ADD\nROT_FOUR\nSTORE_SLICE_BOTH\nLOAD_CONST\n"
                       "RETURN_VALUE\n");
    // x and both bounds are copied, so each is evaluated once and serves the load and the store
    // alike. ROT_FOUR then moves the sum below the three originals, where the store expects it.
    EXPECT_NE(dis(co).find("DUP_TOPX 3\n"), std::string::npos);
    // x[i] += 1
    co = compile_ok(
        module({AugAssign(index(name("x"), name("i"), Store), Add, num(1), line, 0, arena)}));
    ASSERT_NE(co, nullptr);
    // Here two items are copied, the object and its index, and ROT_THREE puts the result below
    // them.
    EXPECT_EQ(ops(co), "LOAD_NAME\nLOAD_NAME\nDUP_TOPX\nLOAD_SUBSCRIPT\nLOAD_CONST\n"
                       "INPLACE_ADD\nROT_THREE\nSTORE_SUBSCRIPT\nLOAD_CONST\nRETURN_VALUE\n");
    // x.a -= 1
    co = compile_ok(
        module({AugAssign(attr(name("x"), "a", Store), Sub, num(1), line, 0, arena)}));
    ASSERT_NE(co, nullptr);
    // Only the object has to be copied for an attribute, so a plain DUP_TOP and ROT_TWO do.
    EXPECT_EQ(ops(co), "LOAD_NAME\nDUP_TOP\nLOAD_ATTR\nLOAD_CONST\nINPLACE_SUBTRACT\n"
                       "ROT_TWO\nSTORE_ATTR\nLOAD_CONST\nRETURN_VALUE\n");
    // x[::2] and x[1:2, 3]
    expr_ty step = Subscript(name("x"), Slice(nullptr, nullptr, num(2), arena), Load, line, 0,
                             arena);
    co = compile_ok(Expression(step, arena));
    ASSERT_NE(co, nullptr);
    // A step rules out the special slice instructions: a slice object is built from three values
    // and used as an ordinary subscript. The missing bounds share one None.
    EXPECT_EQ(ops(co), "LOAD_NAME\nLOAD_CONST\nLOAD_CONST\nLOAD_CONST\nBUILD_SLICE\n"
                       "LOAD_SUBSCRIPT\nRETURN_VALUE\n");
    EXPECT_EQ(repr(co->co_consts), "(None, 2)");
    expr_ty ext = Subscript(
        name("x"),
        ExtSlice(seq({Slice(num(1), num(2), nullptr, arena), Index(num(3), arena)}), arena),
        Load, line, 0, arena);
    co = compile_ok(Expression(ext, arena));
    ASSERT_NE(co, nullptr);
    // Inside a tuple of subscripts even a slice without a step becomes a slice object, built from
    // two values because no step was written.
    EXPECT_EQ(dis(co), "0 LOAD_NAME 0\n3 LOAD_CONST 0\n6 LOAD_CONST 1\n9 BUILD_SLICE 2\n"
                       "12 LOAD_CONST 2\n15 BUILD_TUPLE 2\n18 LOAD_SUBSCRIPT\n"
                       "19 RETURN_VALUE\n");
    // del x[:]
    expr_ty all = Subscript(name("x"), Slice(nullptr, nullptr, nullptr, arena), Del, line, 0,
                            arena);
    co = compile_ok(module({Delete(seq({all}), line, 0, arena)}));
    ASSERT_NE(co, nullptr);
    EXPECT_EQ(ops(co), "LOAD_NAME\nDELETE_SLICE\nLOAD_CONST\nRETURN_VALUE\n");
}

TEST_F(Compile, LargeDictDisplayCapsTheSizeHint)
{
    // All 70,000 entries share one key node and one value node, since only their number matters
    // here.
    OvAstSeq *keys = _OvAstSeq_New(70000, arena), *values = _OvAstSeq_New(70000, arena);
    expr_ty k = name("k"), v = num(1);
    for (int i = 0; i < 70000; i++) {
        keys->elements[i] = k;
        values->elements[i] = v;
    }
    OvCodeObject *co = compile_ok(Expression(Dict(keys, values, line, 0, arena), arena));
    ASSERT_NE(co, nullptr);
    EXPECT_EQ(dis(co).substr(0, 16), "0 BUILD_DICT 655");
    // The argument is just a size hint, so 70,000 is cut to 65,535, the largest value that fits in
    // 16 bits, and no prefix is needed. The first 19 characters include the newline, which rules
    // out further digits.
    EXPECT_EQ(dis(co).substr(0, 19), "0 BUILD_DICT 65535\n");
}

TEST_F(Compile, Annotations)
{
    arguments_ty a = arguments(seq({SimpleArg(id("x"), name("int"), arena)}), nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr, arena);
    stmt_ty f = FunctionDef(id("f"), a, seq({pass()}), nullptr, name("str"), line, 0, arena);
    OvCodeObject *co = compile_ok(module({f}));
    ASSERT_NE(co, nullptr);
    // The annotation values are evaluated first, the parameter's before the return value's. The
    // tuple of their names follows, and then the code object.
    EXPECT_EQ(ops(co), "LOAD_NAME\nLOAD_NAME\nLOAD_CONST\nLOAD_CONST\nMAKE_FUNCTION\n"
                       "STORE_NAME\nLOAD_CONST\nRETURN_VALUE\n");
    // 196608 is 3 << 16: two annotation values and the tuple of their names, counted above the two
    // bytes used for defaults.
    EXPECT_NE(dis(co).find("MAKE_FUNCTION 196608\n"), std::string::npos);
    EXPECT_EQ(repr(OvTuple_GET_ITEM(co->co_consts, 0)), "('x', 'return')");
}

TEST_F(Compile, DefaultsKeywordOnlyAndTupleParameters)
{
    // def f(a, (b, c), d=1, *args, e=2, **kw)
    arguments_ty a = arguments(seq({simple("a"), nested({simple("b"), simple("c")}), simple("d")}),
                               id("args"), nullptr, seq({simple("e")}), id("kw"), nullptr,
                               seq({num(1)}), seq({num(2)}), arena);
    stmt_ty f = FunctionDef(id("f"), a, seq({ret(name("c"))}), nullptr, nullptr, line, 0, arena);
    OvCodeObject *co = compile_ok(module({f}));
    ASSERT_NE(co, nullptr);
    // 257 is 1 + (1 << 8): one positional default in the low byte and one keyword-only default in
    // the next.
    EXPECT_NE(dis(co).find("MAKE_FUNCTION 257\n"), std::string::npos);
    OvCodeObject *fc = inner(co, "f");
    // The tuple (b, c) counts as a single argument, and the keyword-only e is counted apart.
    EXPECT_EQ(fc->co_argcount, 3);
    EXPECT_EQ(fc->co_kwonlyargcount, 1);
    // The tuple arrives in a local named '.1' after its position. Keyword-only names come next,
    // then args and kw, and the unpacked b and c last because they are not parameters themselves.
    EXPECT_EQ(repr(fc->co_varnames), "('a', '.1', 'd', 'e', 'args', 'kw', 'b', 'c')");
    EXPECT_EQ(fc->co_nlocals, 8);
    // The body starts by unpacking local 1 into b and c, at indexes 6 and 7, before the first
    // statement runs.
    EXPECT_EQ(dis(fc), "0 LOAD_LOCAL 1\n3 UNPACK_SEQUENCE 2\n6 STORE_LOCAL 6\n"
                       "9 STORE_LOCAL 7\n12 LOAD_LOCAL 7\n15 RETURN_VALUE\n");
    EXPECT_EQ(fc->co_flags, 0x4F);
}

TEST_F(Compile, ContinueForms)
{
    OvCodeObject *co = compile_ok(module({for_("x", name("y"), seq({Continue(line, 0, arena)}))}));
    ASSERT_NE(co, nullptr);
    // The jump at 13 is the continue and the one at 16 closes the loop; the second stays although
    // it cannot be reached. FOR_ITER leaves to 7 + 3 + 9 = 19.
    EXPECT_EQ(dis(co), "0 PUSH_LOOP_BLOCK 17\n3 LOAD_NAME 0\n6 GET_ITER\n7 FOR_ITER 9\n"
                       "10 STORE_NAME 1\n13 JUMP_ABSOLUTE 7\n16 JUMP_ABSOLUTE 7\n19 POP_BLOCK\n"
                       "20 LOAD_CONST 0\n23 RETURN_VALUE\n");
    stmt_ty t = try_except(seq({Continue(line, 0, arena)}), seq({handler(nullptr, seq({pass()}))}));
    co = compile_ok(module({for_("x", name("y"), seq({t}))}));
    ASSERT_NE(co, nullptr);
    // Inside a try the except block is still on the block stack, so a bare jump would leave it
    // there. CONTINUE_LOOP unwinds to the loop first and then goes to offset 7.
    EXPECT_NE(dis(co).find("CONTINUE_LOOP 7\n"), std::string::npos);
}

TEST_F(Compile, TryExceptLayout)
{
    excepthandler_ty h = ExceptHandler(name("E"), store("e"), seq({pass()}), line, 0, arena);
    OvCodeObject *co = compile_ok(module({try_except(seq({expr_stmt(name("x"))}), seq({h}))}));
    ASSERT_NE(co, nullptr);
    // An exception enters the handler at 3 + 8 = 11 with three values on the stack. After a match
    // these are popped, the middle one being stored in e. Without a match, control goes to 29,
    // where END_FINALLY raises the exception again. Both successful paths meet at 30.
    EXPECT_EQ(dis(co), "0 PUSH_EXCEPT_BLOCK 8\n3 LOAD_NAME 0\n6 POP_TOP\n7 POP_BLOCK\n"
                       "8 JUMP_FORWARD 19\n11 DUP_TOP\n12 LOAD_NAME 1\n15 COMPARE_OP 10\n"
                       "18 POP_JUMP_IF_FALSE 29\n21 POP_TOP\n22 STORE_NAME 2\n25 POP_TOP\n"
                       "26 JUMP_FORWARD 1\n29 END_FINALLY\n30 LOAD_CONST 0\n33 RETURN_VALUE\n");
}

TEST_F(Compile, SyntaxErrors)
{
    struct Case {
        const char *message;
        mod_ty mod;
    };
    auto loop = [&](OvAstSeq *body) { return for_("x", name("y"), body); };
    // Both nodes appear in several of the trees; compiling one tree must not change them for the
    // next.
    stmt_ty brk = Break(line, 0, arena), cont = Continue(line, 0, arena);
    // Some cases differ only in nesting: a class body is no function, a lambda inside an async
    // function is not async itself, and a try inside a finally clause does not make continue
    // acceptable.
    Case cases[] = {
        {"'return' outside function", module({ret(nullptr)})},
        {"'return' outside function", module({cls("C", seq({ret(num(1))}))})},
        {"'break' outside loop", module({brk})},
        {"'continue' not properly in loop", module({cont})},
        {"'continue' not properly in loop", module({try_finally(seq({cont}), seq({pass()}))})},
        {"'continue' not supported inside 'finally' clause",
         module({loop(seq({try_finally(seq({pass()}), seq({cont}))}))})},
        {"'continue' not supported inside 'finally' clause",
         module({loop(seq({try_finally(seq({pass()}),
                                       seq({try_except(seq({cont}),
                                                       seq({handler(nullptr, seq({pass()}))}))}))}))})},
        {"default 'except:' must be last",
         module({try_except(seq({pass()}), seq({handler(nullptr, seq({pass()})),
                                                 handler(name("E"), seq({pass()}))}))})},
        {"'yield' outside function", module({expr_stmt(yield())})},
        {"'yield' outside function", module({cls("C", seq({expr_stmt(yield())}))})},
        {"'yield' inside async function", module({async_fn("f", seq({expr_stmt(yield())}))})},
        {"'yield from' inside async function",
         module({async_fn("f", seq({expr_stmt(YieldFrom(name("x"), line, 0, arena))}))})},
        {"'await' outside function", module({expr_stmt(Await(name("x"), line, 0, arena))})},
        {"'await' outside async function",
         module({fn("f", seq({expr_stmt(Await(name("x"), line, 0, arena))}))})},
        {"'await' outside async function",
         module({async_fn("f", seq({expr_stmt(Lambda(params({}), Await(name("x"), line, 0, arena),
                                                     line, 0, arena))}))})},
        {"'await' expressions in comprehensions are not supported",
         module({async_fn("f", seq({expr_stmt(ListComp(
                                   Await(name("x"), line, 0, arena),
                                   seq({comprehension(store("x"), name("y"), nullptr, arena)}),
                                   line, 0, arena))}))})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(compile(c.mod), nullptr);
        EXPECT_EQ(syntax_error(), std::make_pair(std::string(c.message), 1));
    }
}

TEST_F(Compile, ErrorsCarryTheirLine)
{
    stmt_ty a = assign("x", num(1));
    line = 4;
    stmt_ty b = ret(num(1));
    EXPECT_EQ(compile(module({a, b})), nullptr);
    EXPECT_EQ(syntax_error(), std::make_pair(std::string("'return' outside function"), 4));

    // A late future import is rejected by the code generator.
    line = 1;
    stmt_ty imp = Import(seq({alias(id("os"), nullptr, arena)}), line, 0, arena);
    line = 2;
    EXPECT_EQ(compile(module({imp, import_from("__future__", {"division"})})), nullptr);
    EXPECT_EQ(syntax_error(),
              std::make_pair(std::string("from __future__ imports must occur at the beginning "
                                         "of the file"),
                             2));
}

TEST_F(Compile, TooManyNestedBlocks)
{
    stmt_ty s = pass();
    for (int i = 0; i < 21; i++)
        s = for_("x", name("y"), seq({s}));
    // One level beyond the limit. The trees are built from the inside out, each loop being the
    // only statement of the next.
    EXPECT_EQ(compile(module({s})), nullptr);
    ASSERT_TRUE(OvErr_ExceptionMatches(OvExc_SyntaxError));
    OvObject *t, *v, *tb;
    OvErr_Fetch(&t, &v, &tb);
    // The value fetched is the bare message string, not yet turned into an exception instance,
    // which is why it is compared through repr with its quotes.
    EXPECT_EQ(repr(v), "'too many statically nested blocks'");
    Ov_XDECREF(t);
    Ov_XDECREF(v);
    Ov_XDECREF(tb);

    s = pass();
    for (int i = 0; i < 20; i++)
        s = for_("x", name("y"), seq({s}));
    // Twenty levels must still compile, which fixes the limit exactly between the two trees.
    EXPECT_NE(compile_ok(module({s})), nullptr);
}

TEST_F(Compile, AssertTupleWarns)
{
    syntax_warnings_are_errors();
    // A tuple with items is always true, so this assertion could not fail; it is what one gets by
    // putting parentheses around both the test and the message.
    stmt_ty a = Assert(tuple({name("x"), str("msg")}), nullptr, line, 0, arena);
    EXPECT_EQ(compile(module({a})), nullptr);
    EXPECT_TRUE(OvErr_ExceptionMatches(OvExc_SyntaxWarning));
    OvErr_Clear();
    Ov_CLEAR(interp->modules);
    // An empty tuple is false: no warning.
    stmt_ty empty = Assert(Tuple(_OvAstSeq_New(0, arena), Load, line, 0, arena), nullptr, line, 0, arena);
    EXPECT_NE(compile_ok(module({empty})), nullptr);

    // assert x, m; nothing under -O.
    stmt_ty b = Assert(name("x"), name("m"), line, 0, arena);
    OvCodeObject *co = compile_ok(module({b}));
    ASSERT_NE(co, nullptr);
    // AssertionError is loaded as a global although the other names in this module go by
    // LOAD_NAME. The message is evaluated only after the test has failed.
    EXPECT_EQ(ops(co), "LOAD_NAME\nPOP_JUMP_IF_TRUE\nLOAD_GLOBAL\nLOAD_NAME\nCALL_FUNCTION\n"
                       "RAISE_VARARGS\nLOAD_CONST\nRETURN_VALUE\n");
    EXPECT_EQ(repr(co->co_names), "('x', 'AssertionError', 'm')");
    Ov_OptimizeFlag = 1;
    co = compile_ok(module({b}));
    ASSERT_NE(co, nullptr);
    // Under -O the test expression goes as well, so x is not evaluated.
    EXPECT_EQ(ops(co), "LOAD_CONST\nRETURN_VALUE\n");
}

TEST_F(Compile, ClassCallLayout)
{
    // This stands for class C(A, B, metaclass=M, *s) with the decorator d.
    stmt_ty k = ClassDef(id("C"), seq({name("A"), name("B")}),
                         seq({keyword(id("metaclass"), name("M"), arena)}), name("s"), nullptr,
                         seq({pass()}), seq({name("d")}), line, 0, arena);
    OvCodeObject *co = compile_ok(module({k}));
    ASSERT_NE(co, nullptr);
    // 260 is 4 + (1 << 8): four positional arguments, namely the body function, the class name, A
    // and B, and one keyword. The decorator is loaded before everything else and called last, with
    // the class as its one argument.
    EXPECT_EQ(dis(co), "0 LOAD_NAME 0\n3 LOAD_BUILD_CLASS\n4 LOAD_CONST 0\n"
                       "7 MAKE_FUNCTION 0\n10 LOAD_CONST 1\n13 LOAD_NAME 1\n16 LOAD_NAME 2\n"
                       "19 LOAD_CONST 2\n22 LOAD_NAME 3\n25 LOAD_NAME 4\n"
                       "28 CALL_FUNCTION_STARARGS 260\n31 CALL_FUNCTION 1\n34 STORE_NAME 5\n"
                       "37 LOAD_CONST 3\n40 RETURN_VALUE\n");
}

TEST_F(Compile, WithAndPrint)
{
    stmt_ty w = With(seq({withitem(name("a"), store("b"), arena), withitem(name("c"), nullptr, arena)}),
                     seq({pass()}), line, 0, arena);
    OvCodeObject *co = compile_ok(module({w}));
    ASSERT_NE(co, nullptr);
    // The second item is nested in the first, so there are two full exit sequences, with c left
    // before a. An item without a target drops the value of its enter call with POP_TOP.
    EXPECT_EQ(ops(co), "LOAD_NAME\nWITH_ENTER\nSTORE_NAME\nLOAD_NAME\nWITH_ENTER\nPOP_TOP\n"
                       "POP_BLOCK\nLOAD_CONST\nWITH_EXIT_START\nWITH_EXIT_FINISH\nEND_FINALLY\n"
                       "POP_BLOCK\nLOAD_CONST\nWITH_EXIT_START\nWITH_EXIT_FINISH\nEND_FINALLY\n"
                       "LOAD_CONST\nRETURN_VALUE\n");
    stmt_ty p1 = Print(name("f"), seq({name("x")}), 0, line, 0, arena);
    stmt_ty p2 = Print(nullptr, seq({name("x"), name("y")}), 1, line, 0, arena);
    co = compile_ok(module({p1, p2}));
    ASSERT_NE(co, nullptr);
    // The destination is copied for each item, and the last copy is popped because the first
    // statement prints no newline. The second statement writes to the default output and ends with
    // PRINT_NEWLINE.
    EXPECT_EQ(ops(co), "LOAD_NAME\nDUP_TOP\nLOAD_NAME\nROT_TWO\nPRINT_ITEM_DEST\nPOP_TOP\n"
                       "LOAD_NAME\nPRINT_ITEM\nLOAD_NAME\nPRINT_ITEM\nPRINT_NEWLINE\n"
                       "LOAD_CONST\nRETURN_VALUE\n");
}

// Chains that grow without bound in generated code compile; other deep nesting is an error,
// never a crash.
TEST_F(Compile, DeepTreesCompileOrRaise)
{
    expr_ty sum = num(1);
    for (int i = 0; i < 100000; i++)
        sum = binop(sum, Add, name("x"));
    OvCodeObject *co = compile_ok(Expression(sum, arena));
    ASSERT_NE(co, nullptr);
    // The additions lean to the left, so only the running sum and one operand are on the stack at
    // any time, however long the chain.
    EXPECT_EQ(co->co_stacksize, 2);

    // This tree is wide rather than deep: 50,000 separate statements, each ending in jumps that
    // have to be resolved.
    OvAstSeq *ifs = _OvAstSeq_New(50000, arena);
    for (int i = 0; i < 50000; i++)
        ifs->elements[i] = if_(name("x"), seq({pass()}));
    co = compile_ok(Module(ifs, arena));
    ASSERT_NE(co, nullptr);
    // Nine bytes is the least one such statement takes: a load, a conditional jump and a jump
    // forward. Prefixes on the far jumps and the final return add more.
    EXPECT_GT(OvString_GET_SIZE(co->co_code), 50000 * 9);

    // A chain of 50,000 elif parts.
    stmt_ty chain = if_(name("y"), seq({pass()}));
    // Each round makes the chain so far the else part of a new if, so the nesting is 50,000 deep
    // as a tree though flat in source form.
    for (int i = 0; i < 50000; i++)
        chain = if_(name("x"), seq({pass()}), seq({chain}));
    co = compile_ok(module({chain}));
    ASSERT_NE(co, nullptr);

    expr_ty dotted = name("a");
    // Each round adds an attribute and a call, as in a.b().b(), which nests two expression nodes
    // at a time.
    for (int i = 0; i < 100000; i++)
        dotted = call(attr(dotted, "b"));
    EXPECT_NE(compile_ok(Expression(dotted, arena)), nullptr);

    expr_ty neg = name("a");
    for (int i = 0; i < 100000; i++)
        neg = UnaryOp(USub, neg, line, 0, arena);
    // Nested unary operators are not among the chains with special treatment, so they must run
    // into the depth limit and raise RuntimeError.
    EXPECT_EQ(compile(Expression(neg, arena)), nullptr);
    EXPECT_EQ(error_text(OvExc_RuntimeError),
              "maximum recursion depth exceeded during compilation");
}

}  // namespace

namespace {

TEST_F(Compile, NameResolution)
{
    // def f(): global g; nonlocal-free use, a local, an implicit global, g stored.
    stmt_ty f = fn("f", seq({Global(names({"g"}), line, 0, arena), assign("g", name("h")),
                             assign("l", num(1)), Delete(seq({name("l", Del)}), line, 0, arena)}));
    OvCodeObject *co = compile_ok(module({f}));
    ASSERT_NE(co, nullptr);
    // The declared g is stored as a global, and h, which is only read, is taken as a global too.
    // The assigned l has a local slot, which the del statement empties.
    EXPECT_EQ(ops(inner(co, "f")), "LOAD_GLOBAL\nSTORE_GLOBAL\nLOAD_CONST\nSTORE_LOCAL\n"
                                   "DELETE_LOCAL\nLOAD_CONST\nRETURN_VALUE\n");

    // A bare exec makes the function unoptimized: implicit globals go by name.
    stmt_ty x = Exec(str("code"), nullptr, nullptr, line, 0, arena);
    stmt_ty u = fn("u", seq({x, expr_stmt(name("h"))}));
    co = compile_ok(module({u}));
    ASSERT_NE(co, nullptr);
    // With exec present h might become a local at run time, so it is looked up by name. DUP_TOP
    // repeats the None given for the missing globals as the value for locals.
    EXPECT_EQ(ops(inner(co, "u")), "LOAD_CONST\nLOAD_CONST\nDUP_TOP\nEXEC_STATEMENT\n"
                                   "LOAD_NAME\nPOP_TOP\nLOAD_CONST\nRETURN_VALUE\n");
    EXPECT_EQ(inner(co, "u")->co_flags & CO_FAST_LOCALS, 0);

    // A class body reads a variable of the enclosing function through its cell, and its
    // own names by name.
    stmt_ty k = cls("C", seq({assign("y", name("v")), expr_stmt(name("y"))}));
    stmt_ty outer = fn("o", seq({assign("v", num(1)), k}));
    co = compile_ok(module({outer}));
    ASSERT_NE(co, nullptr);
    OvCodeObject *body = inner(inner(co, "o"), "C");
    // v belongs to the enclosing function and comes from its cell, while y, assigned in the class
    // body, is stored and loaded by name.
    EXPECT_EQ(ops(body), "LOAD_NAME\nSTORE_NAME\nLOAD_CELL\nSTORE_NAME\nLOAD_NAME\nPOP_TOP\n"
                         "LOAD_CONST\nRETURN_VALUE\n");
    EXPECT_EQ(repr(body->co_freevars), "('v',)");

    // nonlocal: the inner function stores into the cell.
    stmt_ty setter = fn("s", seq({Nonlocal(names({"v"}), line, 0, arena), assign("v", num(2))}));
    // Without the declaration the assignment would make a new local in s; with it the store goes
    // to the cell that o created.
    co = compile_ok(module({fn("o", seq({assign("v", num(1)), setter}))}));
    ASSERT_NE(co, nullptr);
    EXPECT_EQ(ops(inner(inner(co, "o"), "s")), "LOAD_CONST\nSTORE_CELL\nLOAD_CONST\n"
                                               "RETURN_VALUE\n");
}

TEST_F(Compile, CellsAreSortedAndFreeVariablesFollow)
{
    // def f(): b = a = 1; def g(): return (a, b, z)  with z free in f from module level
    stmt_ty g = fn("g", seq({ret(tuple({name("b"), name("a")}))}));
    // b is assigned first on purpose, so that order of appearance and sorted order differ.
    stmt_ty f = fn("f", seq({assign("b", num(1)), assign("a", num(2)), g}));
    OvCodeObject *co = compile_ok(module({f}));
    ASSERT_NE(co, nullptr);
    OvCodeObject *fc = inner(co, "f");
    EXPECT_EQ(repr(fc->co_cellvars), "('a', 'b')");
    // b has index 1 because the cells are sorted as ('a', 'b'). The constant index is also 1,
    // since None holds slot 0.
    EXPECT_EQ(dis(fc).substr(0, 30), "0 LOAD_CONST 1\n3 STORE_CELL 1\n");
    OvCodeObject *gc = inner(fc, "g");
    EXPECT_EQ(repr(gc->co_freevars), "('a', 'b')");
    // Free variables are sorted in the same way, so returning (b, a) loads index 1 and then index
    // 0.
    EXPECT_EQ(dis(gc), "0 LOAD_CELL 1\n3 LOAD_CELL 0\n6 BUILD_TUPLE 2\n9 RETURN_VALUE\n");

    // A function with a cell of its own and a free variable: the free one after the cells.
    stmt_ty h = fn("h", seq({ret(tuple({name("c"), name("a")}))}));
    stmt_ty m = fn("m", seq({assign("c", num(3)), h, ret(name("a"))}));
    stmt_ty top = fn("t", seq({assign("a", num(1)), m}));
    co = compile_ok(module({top}));
    ASSERT_NE(co, nullptr);
    OvCodeObject *mc = inner(inner(co, "t"), "m");
    EXPECT_EQ(repr(mc->co_cellvars), "('c',)");
    EXPECT_EQ(repr(mc->co_freevars), "('a',)");
    EXPECT_NE(dis(mc).find("LOAD_CELL 1\n"), std::string::npos);  // a, after the one cell
}

TEST_F(Compile, InternalErrors)
{
    // These trees break rules that the compiler expects of its input, and it must answer with a
    // SystemError instead of generating code.
    stmt_ty bad = AugAssign(tuple({name("a", Store)}, Store), Add, num(1), line, 0, arena);
    EXPECT_EQ(compile(module({bad})), nullptr);
    EXPECT_EQ(error_text(OvExc_SystemError),
              "invalid node type (" + std::to_string(Tuple_kind) + ") for augmented assignment");
    EXPECT_EQ(compile(module({expr_stmt(name("a", Param))})), nullptr);
    EXPECT_EQ(error_text(OvExc_SystemError), "param invalid for name variable");
    EXPECT_EQ(compile(module({expr_stmt(attr(name("a"), "b", Param))})), nullptr);
    EXPECT_EQ(error_text(OvExc_SystemError), "param invalid in attribute expression");
    // For this module kind only the presence of an error is checked, not its class or text.
    EXPECT_EQ(compile(Suite(seq({pass()}), arena)), nullptr);
    EXPECT_TRUE(OvErr_Occurred());
    OvErr_Clear();
}

TEST_F(Compile, AsyncStatements)
{
    stmt_ty af = AsyncFor(store("x"), name("y"), seq({pass()}), nullptr, line, 0, arena);
    stmt_ty aw = AsyncWith(seq({withitem(name("m"), nullptr, arena)}), seq({pass()}), line, 0,
                           arena);
    // Both statements go into one async function, so the listing shows the loop first and the with
    // block after it. Each GET_ANEXT, enter and exit result is waited for with LOAD_CONST and
    // YIELD_FROM.
    OvCodeObject *co = compile_ok(module({async_fn("f", seq({af, aw}))}));
    ASSERT_NE(co, nullptr);
    // With an empty body the jump past the handler goes straight back to the loop.
    EXPECT_EQ(ops(inner(co, "f")),
              "PUSH_LOOP_BLOCK\nLOAD_GLOBAL\nGET_AITER\nLOAD_CONST\nYIELD_FROM\n"
              "PUSH_EXCEPT_BLOCK\nGET_ANEXT\nLOAD_CONST\nYIELD_FROM\nSTORE_LOCAL\nPOP_BLOCK\n"
              "JUMP_ABSOLUTE\nDUP_TOP\nLOAD_GLOBAL\nCOMPARE_OP\nPOP_JUMP_IF_FALSE\nPOP_TOP\n"
              "POP_TOP\nPOP_TOP\nPOP_BLOCK\nJUMP_ABSOLUTE\nEND_FINALLY\nJUMP_ABSOLUTE\n"
              "POP_BLOCK\nJUMP_ABSOLUTE\n"
              "LOAD_GLOBAL\nASYNC_WITH_ENTER\nGET_AWAITABLE\nLOAD_CONST\nYIELD_FROM\n"
              "PUSH_ASYNC_WITH_BLOCK\nPOP_TOP\nPOP_BLOCK\nLOAD_CONST\nWITH_EXIT_START\n"
              "GET_AWAITABLE\nLOAD_CONST\nYIELD_FROM\nWITH_EXIT_FINISH\nEND_FINALLY\n"
              "LOAD_CONST\nRETURN_VALUE\n");
    // StopAsyncIteration is not in the source: the handler around GET_ANEXT loads it to recognise
    // the end of the loop. Other exceptions do not match and are raised again by END_FINALLY.
    EXPECT_EQ(repr(inner(co, "f")->co_names), "('y', 'StopAsyncIteration', 'm')");
}

}  // namespace
