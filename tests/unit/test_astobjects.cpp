// The converters between arena trees and _ast objects, over trees built by hand.
#include "astfixture.h"
#include "internal/astobjects.h"

#include <string>

using namespace ovast;

namespace {

// Each test builds a tree in the fixture's arena, turns it into `_ast` objects with
// `_OvAST_TreeToObject`, and in most cases feeds the result to `_OvAST_ObjectToTree` to compare
// what comes back. The helpers read attributes off the objects by name, so the checks go through
// the attribute interface instead of any internal layout. References are counted by hand: what
// `attr` returns must be released, what `item` returns must not.
class AstObjects : public AstTest {
protected:
    void SetUp() override
    {
        AstTest::SetUp();
        // Runs before each test, so the initialiser is called repeatedly in one process and has to
        // return 1 every time. A fatal failure here keeps the test body from running without the
        // node classes.
        ASSERT_EQ(_OvAST_InitTypes(), 1);
    }

    // The attribute of a node object, as a new reference (the test fails when it is missing).
    OvObject *attr(OvObject *o, const char *name)
    {
        OvObject *v = OvObject_GetAttrString(o, name);
        EXPECT_NE(v, nullptr) << name;
        return v;
    }
    std::string class_of(OvObject *o) { return Ov_TYPE(o)->tp_name; }
    // Returns -1 when the attribute is missing, on top of the failure `attr` has already recorded.
    // The reference is dropped here, so callers have nothing to release.
    long int_attr(OvObject *o, const char *name)
    {
        OvObject *v = attr(o, name);
        long r = v ? OvInt_AsLong(v) : -1;
        Ov_XDECREF(v);
        return r;
    }
    // The result is borrowed from the list: use it only while the list is still held, and don't
    // decref it.
    OvObject *item(OvObject *list, Ov_ssize_t i)
    {
        EXPECT_TRUE(OvList_Check(list));
        return OvList_GET_ITEM(list, i);
    }
};

TEST_F(AstObjects, TreeToObjectsAndBack)
{
    // if x: y = f(1, k=2)  with the positions of a hand-made tree
    line = 3;
    keyword_ty kw = keyword(id("k"), num(2), arena);
    expr_ty c = Call(name("f"), seq({num(1)}), seq({kw}), nullptr, nullptr, 4, 7, arena);
    stmt_ty body = Assign(seq({name("y", Store)}), c, 4, 2, arena);
    stmt_ty s = If(name("x"), seq({body}), nullptr, 3, 0, arena);
    mod_ty m = module({s});

    OvObject *tree = _OvAST_TreeToObject(m);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(class_of(tree), "Module");
    OvObject *stmts = attr(tree, "body");
    ASSERT_EQ(OvList_GET_SIZE(stmts), 1);
    OvObject *ifo = item(stmts, 0);
    EXPECT_EQ(class_of(ifo), "If");
    EXPECT_EQ(int_attr(ifo, "lineno"), 3);
    OvObject *orelse = attr(ifo, "orelse");  // a null sequence reads as an empty list
    EXPECT_TRUE(OvList_CheckExact(orelse) && OvList_GET_SIZE(orelse) == 0);
    Ov_DECREF(orelse);
    OvObject *inner = attr(ifo, "body");
    OvObject *assign = item(inner, 0);
    OvObject *value = attr(assign, "value");
    EXPECT_EQ(class_of(value), "Call");
    EXPECT_EQ(int_attr(value, "col_offset"), 7);
    OvObject *starargs = attr(value, "starargs");
    // The call was built with a null starargs, which reads as None; on the way back None has to
    // become null again.
    EXPECT_EQ(starargs, Ov_None);
    Ov_XDECREF(starargs);
    OvObject *targets = attr(assign, "targets");
    OvObject *ctx = attr(item(targets, 0), "ctx");
    // Contexts are compared by identity, since the converter hands out the one shared object for
    // Store. The decref below gives back only the reference `attr` obtained.
    EXPECT_EQ(ctx, _OvAST_Shared[Store_row]);
    Ov_XDECREF(ctx);
    Ov_DECREF(targets);
    Ov_DECREF(value);
    Ov_DECREF(inner);
    Ov_DECREF(stmts);

    // Back again, into a second arena: the same kinds, fields and positions.
    OvArena *other = OvArena_New();
    // The last argument selects the expected root: 0 for Module, 1 for Expression, 2 for
    // Interactive.
    mod_ty back = _OvAST_ObjectToTree(tree, other, 0);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->kind, Module_kind);
    ASSERT_EQ(ov_astseq_len(back->v.Module.body), 1);
    stmt_ty bs = ov_astseq_get<stmt_ty>(back->v.Module.body, 0);
    ASSERT_EQ(bs->kind, If_kind);
    EXPECT_EQ(bs->lineno, 3);
    // The round trip isn't exact here: the null orelse went out as an empty list and returns as a
    // sequence of size 0, not as null.
    EXPECT_EQ(bs->v.If.orelse->size, 0);
    stmt_ty ba = ov_astseq_get<stmt_ty>(bs->v.If.body, 0);
    ASSERT_EQ(ba->kind, Assign_kind);
    EXPECT_EQ(ba->col_offset, 2);
    expr_ty bc = ba->v.Assign.value;
    ASSERT_EQ(bc->kind, Call_kind);
    EXPECT_EQ(bc->lineno, 4);
    EXPECT_EQ(bc->col_offset, 7);
    EXPECT_EQ(bc->v.Call.starargs, nullptr);
    keyword_ty bk = ov_astseq_get<keyword_ty>(bc->v.Call.keywords, 0);
    EXPECT_STREQ(OvString_AS_STRING(bk->arg), "k");
    EXPECT_EQ(ov_astseq_get<expr_ty>(ba->v.Assign.targets, 0)->v.Name.ctx, Store);
    // The identifiers are the very objects, now held by the second arena too.
    EXPECT_EQ(bk->arg, kw->arg);
    // The object tree and the second arena both go before the last check, so only the first
    // arena's hold can keep the identifier readable.
    Ov_DECREF(tree);
    OvArena_Free(other);
    EXPECT_EQ(OvString_AS_STRING(kw->arg)[0], 'k');  // still alive in the first arena
}

TEST_F(AstObjects, CompareOperatorsAndNullableElements)
{
    OvAstIntSeq *ops = _OvAstIntSeq_New(2, arena);
    ops->elements[0] = Lt;
    ops->elements[1] = NotIn;
    expr_ty cmp = Compare(num(1), ops, seq({num(2), num(3)}), 1, 0, arena);
    // Two keyword-only arguments, k without a default and j with 5. The null keeps the defaults
    // aligned with the names, so it must survive as an element and not be dropped.
    arguments_ty a = arguments(nullptr, nullptr, nullptr, seq({simple("k"), simple("j")}),
                               nullptr, nullptr, nullptr, seq<expr_ty>({nullptr, num(5)}), arena);
    expr_ty lam = Lambda(a, cmp, 1, 0, arena);
    OvObject *o = _OvAST_TreeToObject(Expression(lam, arena));
    ASSERT_NE(o, nullptr);
    OvObject *body = attr(o, "body");
    OvObject *args = attr(body, "args");
    OvObject *kwd = attr(args, "kw_defaults");
    EXPECT_EQ(item(kwd, 0), Ov_None);
    OvObject *cmpo = attr(body, "body");
    OvObject *opso = attr(cmpo, "ops");
    EXPECT_EQ(item(opso, 0), _OvAST_Shared[Lt_row]);
    EXPECT_EQ(item(opso, 1), _OvAST_Shared[NotIn_row]);

    mod_ty back = _OvAST_ObjectToTree(o, arena, 1);
    ASSERT_NE(back, nullptr);
    expr_ty bl = back->v.Expression.body;
    EXPECT_EQ(bl->v.Lambda.args->kw_defaults->size, 2);
    EXPECT_EQ(bl->v.Lambda.args->kw_defaults->elements[0], nullptr);  // allowed to be null
    ASSERT_EQ(bl->v.Lambda.body->v.Compare.ops->size, 2);
    EXPECT_EQ(bl->v.Lambda.body->v.Compare.ops->elements[1], NotIn);
    // Only the references obtained from `attr`, plus the root, are released; the elements read
    // through `item` belong to their lists.
    for (OvObject *x : {opso, cmpo, kwd, args, body, o})
        Ov_DECREF(x);
}

TEST_F(AstObjects, NumbersOutsideTheCatalogue)
{
    // Each number lies outside its enumeration, on either side: 0 and 14 for operators, -1 for
    // unary operators. The converter must return null and set a SystemError naming the
    // enumeration.
    const struct {
        OvObject *(*conv)(int);
        int kind;
        const char *message;
    } cases[] = {
        {_OvAST_OperatorToObject, 14, "unknown operator found"},
        {_OvAST_OperatorToObject, 0, "unknown operator found"},
        {_OvAST_ExprContextToObject, 7, "unknown expr_context found"},
        {_OvAST_BoolopToObject, 3, "unknown boolop found"},
        {_OvAST_UnaryopToObject, -1, "unknown unaryop found"},
        {_OvAST_CmpopToObject, 11, "unknown cmpop found"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(c.conv(c.kind), nullptr);
        EXPECT_EQ(error_text(OvExc_SystemError), c.message);
    }
    OvObject *add = _OvAST_OperatorToObject(Add);
    EXPECT_EQ(add, _OvAST_Shared[Add_row]);
    Ov_XDECREF(add);

    // A statement whose kind is no kind: the whole conversion fails, nothing leaks.
    stmt_ty bad = Pass(1, 0, arena);
    bad->kind = static_cast<stmt_kind>(31);  // within the enumeration's bits, past its kinds
    // The valid statement comes first, so the failure strikes when one element has already been
    // converted.
    EXPECT_EQ(_OvAST_TreeToObject(module({pass(), bad})), nullptr);
    EXPECT_EQ(error_text(OvExc_SystemError), "unknown stmt found");
    // An enumeration value out of range deep inside a tree fails the same way.
    expr_ty b = BinOp(num(1), static_cast<operator_ty>(15), num(2), 1, 0, arena);
    EXPECT_EQ(_OvAST_TreeToObject(Expression(b, arena)), nullptr);
    EXPECT_EQ(error_text(OvExc_SystemError), "unknown operator found");
}

TEST_F(AstObjects, DepthIsCountedAgainstTheRecursionLimit)
{
    // Compared again after the failed conversion and after the successful ones: every level
    // entered must also be left, on the error path too.
    int depth = tstate->recursion_depth;
    expr_ty e = num(1);
    for (int i = 0; i < 5000; i++)
        e = UnaryOp(USub, e, 1, 0, arena);
    EXPECT_EQ(_OvAST_TreeToObject(Expression(e, arena)), nullptr);
    EXPECT_EQ(error_text(OvExc_RuntimeError),
              "maximum recursion depth exceeded while converting a syntax tree to objects");
    EXPECT_EQ(tstate->recursion_depth, depth);

    // A shallower one converts both ways.
    expr_ty shallow = e;
    // Strips 4900 of the 5000 nested operators by following the operands, which leaves 100 around
    // the number.
    for (int i = 0; i < 4900; i++)
        shallow = shallow->v.UnaryOp.operand;
    OvObject *o = _OvAST_TreeToObject(Expression(shallow, arena));
    ASSERT_NE(o, nullptr);
    EXPECT_NE(_OvAST_ObjectToTree(o, arena, 1), nullptr);
    Ov_DECREF(o);
    EXPECT_EQ(tstate->recursion_depth, depth);
}

TEST_F(AstObjects, ChecksAndModes)
{
    OvObject *tree = _OvAST_TreeToObject(module({pass()}));
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(_OvAST_Check(tree), 1);
    EXPECT_EQ(_OvAST_Check(Ov_None), 0);
    // A valid node of the wrong root class is refused, and the message names both the expected and
    // the actual class.
    EXPECT_EQ(_OvAST_ObjectToTree(tree, arena, 2), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "expected Interactive node, got Module");
    EXPECT_EQ(_OvAST_ObjectToTree(Ov_None, arena, 0), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "expected Module node, got NoneType");
    Ov_DECREF(tree);
    // A null tree is not an error: it converts to None, returned as a new reference that the next
    // line releases.
    EXPECT_EQ(_OvAST_TreeToObject(nullptr), Ov_None);
    Ov_DECREF(Ov_None);

    // The classes are built once: later calls keep the same ones.
    OvObject *module_class = _OvAST_Class[Module_row];
    EXPECT_EQ(_OvAST_InitTypes(), 1);
    EXPECT_EQ(_OvAST_Class[Module_row], module_class);
}

}  // namespace
