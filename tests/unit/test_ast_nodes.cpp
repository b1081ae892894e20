// Arenas, arena sequences and the generated syntax-tree node constructors.
#include "fixture.h"
#include "internal/arena.h"
#include "internal/ast.h"

#include <cstring>
#include <string>
#include <vector>

using namespace ovast;

namespace {

// Checks the arena allocator, the zeroed sequences carved from it and the node constructors that
// allocate in it, then the static table describing the node classes. Each fixture test gets a new
// arena, and the nodes and sequences it builds are never freed one by one: TearDown releases them
// with the arena. Constructors either return a node or leave a ValueError naming the missing
// field. The class table test needs no arena and so stands outside the fixture.
class AstNodes : public OvTest {
protected:
    OvArena *arena = nullptr;

    void SetUp() override
    {
        OvTest::SetUp();
        arena = OvArena_New();
        ASSERT_NE(arena, nullptr);
    }
    void TearDown() override
    {
        // This frees whatever arena the member holds at the end, which may be one the test put in
        // place of the first.
        OvArena_Free(arena);
        OvTest::TearDown();
    }

    int block_count() const
    {
        int n = 0;
        for (OvArenaBlock *b = arena->first; b; b = b->next)
            ++n;
        return n;
    }
};

TEST_F(AstNodes, SmallAllocationsFillABlockThenChain)
{
    char *prev = nullptr;
    // 1024 requests of 8 bytes fill 8192 bytes, exactly one block, so the next request is the
    // first that has to chain a new one.
    for (int i = 0; i < 1024; ++i) {
        char *p = static_cast<char *>(OvArena_Malloc(arena, 8));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
        if (prev) {
            // Consecutive requests are adjacent, with no header between them.
            EXPECT_EQ(p, prev + 8);
        }
        prev = p;
    }
    EXPECT_EQ(block_count(), 1);
    EXPECT_EQ(arena->first->used, 8192u);
    ASSERT_NE(OvArena_Malloc(arena, 8), nullptr);
    ASSERT_EQ(block_count(), 2);
    EXPECT_EQ(arena->current, arena->first->next);
    EXPECT_EQ(arena->current->size, 8192u);
    EXPECT_EQ(arena->current->used, 8u);
}

TEST_F(AstNodes, RoundingAndOversizedBlocks)
{
    // Sizes are rounded up to a multiple of 8, so 13 bytes use 16.
    ASSERT_NE(OvArena_Malloc(arena, 13), nullptr);
    EXPECT_EQ(arena->first->used, 16u);
    // The first block has 8192 - 16 = 8176 bytes left, too few for this request, so it gets a
    // block of its own size, 10000, which is already a multiple of 8.
    void *big = OvArena_Malloc(arena, 10000);
    ASSERT_NE(big, nullptr);
    ASSERT_EQ(block_count(), 2);
    EXPECT_EQ(arena->current->size, 10000u);
    EXPECT_EQ(arena->current->used, 10000u);
    memset(big, 0xAB, 10000);  // the whole request is usable
    // The oversized block is full and is now the current one, so even a single byte opens a third
    // block of the normal size.
    ASSERT_NE(OvArena_Malloc(arena, 1), nullptr);
    ASSERT_EQ(block_count(), 3);
    EXPECT_EQ(arena->current->size, 8192u);
    EXPECT_EQ(arena->current->used, 8u);
    EXPECT_EQ(arena->first->used, 16u);  // the rest of the first block is never used again
}

TEST_F(AstNodes, RegisteredObjectsLiveAsLongAsTheArena)
{
    OvObject *s = OvString_FromString("name");
    // The extra reference is the test's own. It keeps the string alive after the arena drops its
    // reference, so the count can still be read.
    Ov_INCREF(s);
    Ov_ssize_t before = Ov_REFCNT(s);
    ASSERT_EQ(OvArena_AddOvObject(arena, s), 0);
    EXPECT_EQ(Ov_REFCNT(s), before);  // the caller's reference moved to the arena
    OvArena_Free(arena);
    // The freed arena must not stay in the member; the new one made below is what TearDown frees.
    arena = nullptr;
    EXPECT_EQ(Ov_REFCNT(s), before - 1);
    Ov_DECREF(s);

    arena = OvArena_New();
    EXPECT_EQ(OvArena_AddOvObject(arena, nullptr), -1);
    std::string text = error_text(OvExc_SystemError);
    // Only the start and the end of the message are compared, which leaves what stands between
    // them open.
    EXPECT_EQ(text.rfind("Orvane\\arena:", 0), 0u) << text;
    EXPECT_NE(text.find(": bad argument to internal function"), std::string::npos) << text;
}

TEST_F(AstNodes, Sequences)
{
    OvAstSeq *empty = _OvAstSeq_New(0, arena);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->size, 0);
    EXPECT_EQ(empty->elements[0], nullptr);  // room for one slot, cleared

    OvAstSeq *three = _OvAstSeq_New(3, arena);
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(three->size, 3);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&three->elements[0]) % 8, 0u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(three->elements[i], nullptr);

    OvAstIntSeq *ops = _OvAstIntSeq_New(2, arena);
    ASSERT_NE(ops, nullptr);
    EXPECT_EQ(ops->size, 2);
    EXPECT_EQ(ops->elements[0], 0);
    EXPECT_EQ(ops->elements[1], 0);

    // A null sequence counts as empty, so code that walks a node's optional lists needs no null
    // test of its own.
    EXPECT_EQ(ov_astseq_len(static_cast<OvAstSeq *>(nullptr)), 0);

    // A negative size and one whose byte count would overflow are both refused with a MemoryError
    // before anything is returned.
    for (Ov_ssize_t bad : {Ov_ssize_t(-1), Ov_ssize_t(OV_SSIZE_T_MAX)}) {
        EXPECT_EQ(_OvAstSeq_New(bad, arena), nullptr);
        EXPECT_EQ(error_text(OvExc_MemoryError), "<no message>");
        EXPECT_EQ(_OvAstIntSeq_New(bad, arena), nullptr);
        EXPECT_EQ(error_text(OvExc_MemoryError), "<no message>");
    }
}

// Each row: a constructor call with one required field missing and the message it gives.
TEST_F(AstNodes, ConstructorsRejectMissingRequiredFields)
{
    OvObject *name = OvString_FromString("x");
    ASSERT_EQ(OvArena_AddOvObject(arena, name), 0);
    // A valid expression to fill the fields that a row does not leave out.
    expr_ty x = Name(name, Load, 1, 0, arena);
    ASSERT_NE(x, nullptr);

    struct Case {
        const char *message;
        // The lambdas capture nothing, so they convert to plain function pointers. Each returns
        // true if a node was built, which would be a failure here.
        bool (*make)(OvArena *, expr_ty, OvObject *);
    } cases[] = {
        {"field body is required for Expression",
         [](OvArena *a, expr_ty, OvObject *) { return Expression(nullptr, a) != nullptr; }},
        {"field op is required for AugAssign",  // the first missing field in order wins
         [](OvArena *a, expr_ty e, OvObject *) {
             // Zero is no valid operator and stands for a missing one. The value is null as well,
             // but op comes first in the field order and is the one named.
             return AugAssign(e, operator_ty(0), nullptr, 1, 0, a) != nullptr;
         }},
        {"field test is required for If",
         [](OvArena *a, expr_ty, OvObject *) {
             return If(nullptr, nullptr, nullptr, 1, 0, a) != nullptr;
         }},
        {"field arg is required for keyword",
         [](OvArena *a, expr_ty e, OvObject *) { return keyword(nullptr, e, a) != nullptr; }},
        {"field value is required for keyword",
         [](OvArena *a, expr_ty, OvObject *n) { return keyword(n, nullptr, a) != nullptr; }},
        {"field value is required for Await",
         [](OvArena *a, expr_ty, OvObject *) { return Await(nullptr, 1, 0, a) != nullptr; }},
        {"field value is required for YieldFrom",
         [](OvArena *a, expr_ty, OvObject *) { return YieldFrom(nullptr, 1, 0, a) != nullptr; }},
        {"field ctx is required for List",
         [](OvArena *a, expr_ty, OvObject *) {
             // The null element list is accepted; only the zero context is reported.
             return List(nullptr, expr_context_ty(0), 1, 0, a) != nullptr;
         }},
        {"field n is required for Num",
         [](OvArena *a, expr_ty, OvObject *) { return Num(nullptr, 1, 0, a) != nullptr; }},
        {"field context_expr is required for withitem",
         [](OvArena *a, expr_ty, OvObject *) { return withitem(nullptr, nullptr, a) != nullptr; }},
        {"field arg is required for SimpleArg",
         [](OvArena *a, expr_ty, OvObject *) { return SimpleArg(nullptr, nullptr, a) != nullptr; }},
        {"field slice is required for Subscript",
         [](OvArena *a, expr_ty e, OvObject *) {
             return Subscript(e, nullptr, Load, 1, 0, a) != nullptr;
         }},
    };
    for (const Case &c : cases) {
        EXPECT_FALSE(c.make(arena, x, name)) << c.message;
        EXPECT_EQ(error_text(OvExc_ValueError), c.message);
    }
}

TEST_F(AstNodes, ConstructorsStoreKindFieldsAndPosition)
{
    // Optional, sequence, int and bool fields are never checked.
    ASSERT_NE(Module(nullptr, arena), nullptr);
    ASSERT_NE(Suite(nullptr, arena), nullptr);
    stmt_ty p = Print(nullptr, nullptr, 7, 3, 4, arena);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->kind, Print_kind);
    // nl is stored as given: 7 is not reduced to 1.
    EXPECT_EQ(p->v.Print.nl, 7);
    EXPECT_EQ(p->lineno, 3);
    EXPECT_EQ(p->col_offset, 4);
    stmt_ty imp = ImportFrom(nullptr, nullptr, -2, 1, 0, arena);
    ASSERT_NE(imp, nullptr);
    EXPECT_EQ(imp->v.ImportFrom.level, -2);
    expr_ty y = Yield(nullptr, 2, 5, arena);
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->kind, Yield_kind);

    stmt_ty pass = Pass(9, 1, arena);
    ASSERT_NE(pass, nullptr);
    EXPECT_EQ(pass->kind, Pass_kind);
    EXPECT_EQ(pass->lineno, 9);
    slice_ty ell = Ellipsis(arena);  // no position
    ASSERT_NE(ell, nullptr);
    EXPECT_EQ(ell->kind, Ellipsis_kind);

    // A comparison's operators and comparators may differ in length.
    OvObject *one = OvInt_FromLong(1);
    ASSERT_EQ(OvArena_AddOvObject(arena, one), 0);
    expr_ty n = Num(one, 1, 0, arena);
    OvAstIntSeq *ops = _OvAstIntSeq_New(2, arena);
    // Operators are kept as plain integers in the sequence, so NotIn reads back below as 10.
    ops->elements[0] = Lt;
    ops->elements[1] = NotIn;
    // Two operators with a null comparator list still make a node; the constructor does not
    // compare the lengths.
    expr_ty cmp = Compare(n, ops, nullptr, 1, 0, arena);
    ASSERT_NE(cmp, nullptr);
    EXPECT_EQ(cmp->kind, Compare_kind);
    EXPECT_EQ(cmp->v.Compare.left, n);
    EXPECT_EQ(cmp->v.Compare.ops->elements[1], 10);

    // Kind numbers follow the catalogue.
    EXPECT_EQ(If_kind, 12);
    EXPECT_EQ(Continue_kind, 27);
    EXPECT_EQ(Tuple_kind, 24);
    EXPECT_EQ(Index_kind, 4);
    EXPECT_EQ(NestedArgs_kind, 2);
    EXPECT_EQ(FloorDiv, 13);
    EXPECT_EQ(Param, 6);
}

TEST(AstClassTable, BuildingOrderAndShape)
{
    // The count covers the 16 names expected below, the 35 enum kinds and 62 further entries. A
    // change to the node catalogue has to be matched here.
    ASSERT_EQ(node_class_count, 113);
    std::vector<std::string> order;
    int enum_kinds = 0;
    for (int i = 0; i < node_class_count; ++i) {
        const NodeClass &c = node_classes[i];
        if (c.role == CategoryClass || c.role == EnumClass || c.role == RecordClass)
            order.push_back(c.name);
        if (c.role == EnumKindClass) {
            ++enum_kinds;
            EXPECT_EQ(c.nfields, 0);
        }
        if (c.role == KindClass || c.role == EnumKindClass) {
            // base is an index into this same table, so it must be checked before it is used as a
            // subscript. A kind points to its category and an enum kind to its enum; the other
            // roles have no base and hold -1.
            ASSERT_GE(c.base, 0);
            const NodeClass &base = node_classes[c.base];
            EXPECT_EQ(base.role, c.role == KindClass ? CategoryClass : EnumClass);
        } else {
            EXPECT_EQ(c.base, -1);
        }
    }
    EXPECT_EQ(enum_kinds, 35);
    std::vector<std::string> expected = {
        "mod", "stmt", "expr", "expr_context", "slice", "boolop", "operator", "unaryop",
        "cmpop", "comprehension", "excepthandler", "arguments", "arg", "keyword", "alias",
        "withitem"};
    EXPECT_EQ(order, expected);

    // ClassDef: seven fields in order, positions from its category.
    for (int i = 0; i < node_class_count; ++i) {
        const NodeClass &c = node_classes[i];
        if (std::string(c.name) == "ClassDef") {
            // This must stop the test on a mismatch, because the checks below index the fields up
            // to 6.
            ASSERT_EQ(c.nfields, 7);
            EXPECT_STREQ(c.fields[0].name, "name");
            EXPECT_STREQ(c.fields[2].type, "keyword");
            EXPECT_EQ(c.fields[2].quant, '*');
            EXPECT_EQ(c.fields[3].quant, '?');
            EXPECT_STREQ(c.fields[6].name, "decorator_list");
            EXPECT_TRUE(c.positions);
            EXPECT_EQ(c.kind, 3);
        }
        if (std::string(c.name) == "slice") {
            EXPECT_FALSE(c.positions);
        }
    }
}

}  // namespace
