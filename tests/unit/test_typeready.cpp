// Type readying: structural fields, the MRO, flag and slot inheritance, subclass
// registration; the generic allocation, the subtype test and lookup along the MRO; hashing,
// calls and the recursion guard.
#include "typefixture.h"
#include "internal/typeslots.h"

using namespace typefix;

namespace {

// The test types below are static, so whatever readying writes into them stays for the life of the
// process. Built-in types and the shared base IntLike may already be ready when a test starts; a
// check on them has to hold in either case.
class TypeReady : public OvTest {};

// Suits types without the heap flag: generic allocation takes no reference to such a type, so
// there is none to give back here.
void plain_dealloc(OvObject *o) { Ov_TYPE(o)->tp_free(o); }

// Instances of a heap-flagged record release the reference to their type.
void heap_dealloc(OvObject *o)
{
    // The type is read out first because the instance's memory is gone after tp_free.
    OvTypeObject *t = Ov_TYPE(o);
    t->tp_free(o);
    // Released last: this may be the final reference, and tp_free is still reached through t on
    // the line before.
    Ov_DECREF(t);
}

// Untracking comes before the free; in the other order the collector would still list memory that
// has been released.
void gc_dealloc(OvObject *o)
{
    OvObject_GC_UnTrack(o);
    Ov_TYPE(o)->tp_free(o);
}

// The value 7 is what the hashing test expects to see through an inherited slot; elsewhere only
// the function's address is compared.
Ov_long hash_seven(OvObject *) { return 7; }
OvObject *richcompare_none(OvObject *, OvObject *, int) { Ov_RETURN_NOTIMPLEMENTED; }
int compare_zero(OvObject *, OvObject *) { return 0; }
int traverse_none(OvObject *, OvVisitProc, void *) { return 0; }
int clear_none(OvObject *) { return 0; }
OvObject *getattro_a(OvObject *, OvObject *) { return nullptr; }
OvObject *getattr_b(OvObject *, char *) { return nullptr; }
// Allocates through tp_alloc, so the type must have that slot filled before the call. Readying
// does this for the types used here.
OvObject *new_fixture(OvTypeObject *t, OvObject *, OvObject *) { return t->tp_alloc(t, 0); }

OvObject *add_a(OvObject *, OvObject *) { Ov_RETURN_NONE; }
OvObject *sub_a(OvObject *, OvObject *) { Ov_RETURN_NONE; }
OvObject *div_a(OvObject *, OvObject *) { Ov_RETURN_NONE; }
// Returns its own argument as a new reference, hence the increment.
OvObject *index_a(OvObject *o) { Ov_INCREF(o); return o; }
OvObject *add_t(OvObject *, OvObject *) { Ov_RETURN_NONE; }

}  // namespace

// ---- Generic allocation ----

TEST_F(TypeReady, GenericAllocZeroFillsAndKeepsASpareItem)
{
    // One item is declared, but the allocation reaches further. With offsetof(Var, items) as the
    // basic size, the items start directly behind the header, and a count of 3 needs that offset
    // plus 4 * sizeof(OvObject *) bytes, the spare item included.
    struct Var {
        OvObject_VAR_HEAD
        OvObject *items[1];
    };
    static OvTypeObject V = static_type("var", Ov_TPFLAGS_DEFAULT, offsetof(Var, items));
    V.tp_itemsize = sizeof(OvObject *);
    // The test does not ready this type, so nothing is inherited from `object`; the two slots that
    // the final decref runs through are set by hand.
    V.tp_dealloc = plain_dealloc;
    V.tp_free = OvObject_Free;
    Var *v = (Var *)OvType_GenericAlloc(&V, 3);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(Ov_REFCNT(v), 1);
    EXPECT_EQ(Ov_TYPE(v), &V);
    EXPECT_EQ(Ov_SIZE(v), 3);
    // Items 0..2 and the spare item 3 behind them are zero.
    for (int i = 0; i <= 3; i++)
        EXPECT_EQ(v->items[i], nullptr);
    Ov_DECREF(v);

    // A fixed-size type leaves ob_size alone: the bytes there belong to the instance.
    static OvTypeObject F = static_type("fixed", Ov_TPFLAGS_DEFAULT, 32);
    F.tp_dealloc = plain_dealloc;
    F.tp_free = OvObject_Free;
    OvObject *f = OvType_GenericAlloc(&F, 0);
    ASSERT_NE(f, nullptr);
    // Seen as 8-byte words, the 32-byte instance has its header in words 0 and 1; words 2 and 3
    // cover bytes 16 to 31, the instance's own data.
    EXPECT_EQ(((uint64_t *)f)[2], 0u);
    EXPECT_EQ(((uint64_t *)f)[3], 0u);
    Ov_DECREF(f);
}

TEST_F(TypeReady, GenericAllocTracksCollectedAndCountsHeapTypes)
{
    static OvTypeObject G = static_type("collected", Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC, 24);
    G.tp_dealloc = gc_dealloc;
    // The free function has to match the HAVE_GC flag: memory obtained through the collector goes
    // back through the collector.
    G.tp_free = OvObject_GC_Del;
    OvObject *g = OvType_GenericAlloc(&G, 0);
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(_OvObject_GC_IS_TRACKED(g));
    Ov_DECREF(g);

    static OvTypeObject H = static_type("heapish", Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HEAPTYPE);
    H.tp_dealloc = heap_dealloc;
    H.tp_free = OvObject_Free;
    // The count is compared with a baseline rather than a fixed number, so the test does not
    // depend on what else refers to the type.
    Ov_ssize_t before = Ov_REFCNT(&H);
    OvObject *a = OvType_GenericAlloc(&H, 0);
    OvObject *b = OvType_GenericAlloc(&H, 0);
    // Each instance holds one reference to its heap type. heap_dealloc gives it back, which is why
    // the count returns to the baseline below; with plain_dealloc it would stay at two above.
    EXPECT_EQ(Ov_REFCNT(&H), before + 2);
    Ov_DECREF(a);
    Ov_DECREF(b);
    EXPECT_EQ(Ov_REFCNT(&H), before);

    // Static types are not counted.
    static OvTypeObject S = static_type("static");
    S.tp_dealloc = plain_dealloc;
    S.tp_free = OvObject_Free;
    before = Ov_REFCNT(&S);
    OvObject *s = OvType_GenericAlloc(&S, 0);
    EXPECT_EQ(Ov_REFCNT(&S), before);
    Ov_DECREF(s);
}

TEST_F(TypeReady, GenericAllocRefusesSizesItCannotRepresent)
{
    static OvTypeObject V = static_type("big", Ov_TPFLAGS_DEFAULT, 24);
    // With 64-bit sizes, OV_SSIZE_T_MAX / 8 is 2^60 - 1, so the items alone take 2^60 * 8 = 2^63
    // bytes, one past the maximum. One item fewer gives 2^63 - 8, and the 24 basic bytes push that
    // over.
    V.tp_itemsize = 8;
    // basic + (n + 1) * itemsize overflows for each of these counts.
    for (Ov_ssize_t n : {OV_SSIZE_T_MAX, OV_SSIZE_T_MAX / 8, OV_SSIZE_T_MAX / 8 - 1,
                         (Ov_ssize_t)(((size_t)1 << 61) - 1)}) {
        // The last count, 2^61 - 1, is the one an unsigned product hides: (n + 1) * 8 is 2^64,
        // which wraps to 0 and would leave a size of just 24 bytes.
        EXPECT_EQ(OvType_GenericAlloc(&V, n), nullptr) << n;
        take_error(OvExc_MemoryError);
    }
    static OvTypeObject G = static_type("biggc", Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC, 24);
    G.tp_itemsize = 1;
    // Here 24 + (n + 1) * 1 is OV_SSIZE_T_MAX - 5, which still fits, so the plain formula would
    // not refuse this count.
    EXPECT_EQ(OvType_GenericAlloc(&G, OV_SSIZE_T_MAX - 30), nullptr);
    take_error(OvExc_MemoryError);
    // A negative count is reported as a caller's error, SystemError, and not as a lack of memory.
    // Only a fragment of the message is matched.
    EXPECT_EQ(OvType_GenericAlloc(&V, -1), nullptr);
    EXPECT_NE(take_error(OvExc_SystemError).find("Objects\\typeobject:"), std::string::npos);
}

TEST_F(TypeReady, GenericNewUsesTheAllocationSlot)
{
    static OvTypeObject T = static_type("T");
    T.tp_new = new_fixture;
    ASSERT_EQ(OvType_Ready(&T), 0);
    // The test left tp_alloc alone; readying filled it, and OvType_GenericNew below depends on
    // that.
    EXPECT_EQ(T.tp_alloc, OvType_GenericAlloc);
    OvObject *o = OvType_GenericNew(&T, nullptr, nullptr);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(Ov_TYPE(o), &T);
    // No tp_dealloc was set here, so this release runs through the one inherited from `object`
    // while readying.
    Ov_DECREF(o);
}

// ---- Subtype test ----

TEST_F(TypeReady, IsSubtypeFollowsTheBaseChainBeforeReadying)
{
    static OvTypeObject A = static_type("A");
    static OvTypeObject B = static_type("B");
    static OvTypeObject C = static_type("C");
    // Nothing is readied yet, so there is no MRO to search and the answers have to come from the
    // tp_base links C, B, A.
    B.tp_base = &A;
    C.tp_base = &B;
    EXPECT_TRUE(OvType_IsSubtype(&C, &A));
    EXPECT_TRUE(OvType_IsSubtype(&C, &C));
    // No link set here leads to `object`; it counts as a base all the same.
    EXPECT_TRUE(OvType_IsSubtype(&C, &OvBaseObject_Type));
    EXPECT_FALSE(OvType_IsSubtype(&A, &C));
    // Shows that the subtype test did not ready C as a side effect, so the checks above really
    // took the path along tp_base.
    EXPECT_EQ(C.tp_flags & Ov_TPFLAGS_READY, 0u);

    // Without the class fields only identity and `object` count.
    static OvTypeObject Old = static_type("old", 0);
    Old.tp_base = &A;
    EXPECT_TRUE(OvType_IsSubtype(&Old, &Old));
    EXPECT_TRUE(OvType_IsSubtype(&Old, &OvBaseObject_Type));
    EXPECT_FALSE(OvType_IsSubtype(&Old, &A));

    // From here on the same questions are asked of a readied type, whose MRO is filled.
    ASSERT_EQ(OvType_Ready(&C), 0);
    EXPECT_TRUE(OvType_IsSubtype(&C, &A));
    EXPECT_FALSE(OvType_IsSubtype(&B, &C));
    // A type is an object too: C itself is an instance of OvType_Type.
    EXPECT_TRUE(OvObject_TypeCheck((OvObject *)&C, &OvType_Type));
}

// ---- Readying ----

TEST_F(TypeReady, ObjectHasNoBaseAndAnEmptyBasesTuple)
{
    ASSERT_EQ(OvType_Ready(&OvBaseObject_Type), 0);
    // A null base ends the chain here, while other types that leave tp_base null get `object`
    // filled in.
    EXPECT_EQ(OvBaseObject_Type.tp_base, nullptr);
    ASSERT_NE(OvBaseObject_Type.tp_bases, nullptr);
    EXPECT_EQ(OvTuple_GET_SIZE(OvBaseObject_Type.tp_bases), 0);
    EXPECT_EQ(items_of(OvBaseObject_Type.tp_mro), std::vector<OvObject *>{obj(&OvBaseObject_Type)});
    EXPECT_TRUE(OvBaseObject_Type.tp_flags & Ov_TPFLAGS_READY);
    // READYING marks work in progress and must be gone once READY is set.
    EXPECT_FALSE(OvBaseObject_Type.tp_flags & Ov_TPFLAGS_READYING);
    OvObject *doc = OvDict_GetItemString(OvBaseObject_Type.tp_dict, "__doc__");
    ASSERT_NE(doc, nullptr);
    EXPECT_STREQ(OvString_AS_STRING(doc), "The most base type");

    // A second call changes nothing.
    OvObject *dict = OvBaseObject_Type.tp_dict, *mro = OvBaseObject_Type.tp_mro;
    // Comparing the pointers, not the contents, shows that the dict and the MRO were kept and not
    // rebuilt as equal copies.
    EXPECT_EQ(OvType_Ready(&OvBaseObject_Type), 0);
    EXPECT_EQ(OvBaseObject_Type.tp_dict, dict);
    EXPECT_EQ(OvBaseObject_Type.tp_mro, mro);
}

TEST_F(TypeReady, TypeIsReadiedOverObject)
{
    ASSERT_EQ(OvType_Ready(&OvType_Type), 0);
    // Readying a type readies its base as well; the caller does not have to do it first.
    EXPECT_TRUE(OvBaseObject_Type.tp_flags & Ov_TPFLAGS_READY);
    EXPECT_EQ(items_of(OvType_Type.tp_mro),
              (std::vector<OvObject *>{obj(&OvType_Type), obj(&OvBaseObject_Type)}));
    // A collected base type over a plain base frees through the collector.
    EXPECT_EQ(OvType_Type.tp_free, OvObject_GC_Del);
    EXPECT_EQ(OvType_Type.tp_alloc, OvType_GenericAlloc);
    EXPECT_TRUE(OvType_Type.tp_flags & Ov_TPFLAGS_TYPE_SUBCLASS);
    // `type` is registered as a subclass of `object`.
    OvObject *subs = OvBaseObject_Type.tp_subclasses;
    // The entries are weak references, so each one is resolved before comparing. Other tests may
    // have registered types over `object` earlier, so the position is not fixed and the list is
    // searched.
    ASSERT_NE(subs, nullptr);
    bool found = false;
    for (Ov_ssize_t i = 0; i < OvList_GET_SIZE(subs); i++)
        found |= OvWeakref_GetObject(OvList_GET_ITEM(subs, i)) == obj(&OvType_Type);
    EXPECT_TRUE(found);
}

TEST_F(TypeReady, StaticTypeWithoutBaseGetsObjectButNoConstructor)
{
    static OvTypeObject T = static_type("mod.T");
    T.tp_doc = "T's doc";
    ASSERT_EQ(OvType_Ready(&T), 0);
    EXPECT_EQ(T.tp_base, &OvBaseObject_Type);
    EXPECT_EQ(items_of(T.tp_bases), std::vector<OvObject *>{obj(&OvBaseObject_Type)});
    EXPECT_EQ(items_of(T.tp_mro), (std::vector<OvObject *>{obj(&T), obj(&OvBaseObject_Type)}));
    // A static type that falls back to `object` does not take over its constructor. Compare the
    // types over IntLike and int below, which do inherit tp_new.
    EXPECT_EQ(T.tp_new, nullptr);
    EXPECT_EQ(T.tp_dealloc, OvBaseObject_Type.tp_dealloc);
    EXPECT_EQ(T.tp_free, OvObject_Free);
    OvObject *doc = OvDict_GetItemString(T.tp_dict, "__doc__");
    ASSERT_NE(doc, nullptr);
    EXPECT_STREQ(OvString_AS_STRING(doc), "T's doc");

    static OvTypeObject U = static_type("U");
    ASSERT_EQ(OvType_Ready(&U), 0);
    // A missing doc is stored as None and not left out; otherwise a lookup along the MRO would go
    // on and find the doc of `object`.
    EXPECT_EQ(OvDict_GetItemString(U.tp_dict, "__doc__"), Ov_None);
}

TEST_F(TypeReady, ReadyingFailures)
{
    static OvTypeObject Nameless = static_type(nullptr);
    EXPECT_EQ(OvType_Ready(&Nameless), -1);
    EXPECT_EQ(take_error(OvExc_SystemError), "Type does not define the tp_name field.");
    // Both flags are clear after a failure. A READYING bit left behind would make the type look as
    // if it were still being worked on.
    EXPECT_EQ(Nameless.tp_flags & (Ov_TPFLAGS_READY | Ov_TPFLAGS_READYING), 0u);

    static OvTypeObject G = static_type(
        "G", Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC | Ov_TPFLAGS_BASETYPE, 32);
    // A base type hands its free function down to subtypes, so for a collected base a free that
    // does not go through the collector is refused.
    G.tp_free = OvObject_Free;
    EXPECT_EQ(OvType_Ready(&G), -1);
    EXPECT_EQ(take_error(OvExc_TypeError),
              "type 'G' participates in gc and is a base type but has inappropriate tp_free slot");
    EXPECT_EQ(G.tp_flags & (Ov_TPFLAGS_READY | Ov_TPFLAGS_READYING), 0u);
    // What was filled stays; a later attempt starts over and succeeds once the slot is right.
    EXPECT_NE(G.tp_dict, nullptr);
    EXPECT_NE(G.tp_mro, nullptr);
    G.tp_free = OvObject_GC_Del;
    EXPECT_EQ(OvType_Ready(&G), 0);
    // Two entries, not four: the second attempt built the MRO anew instead of adding to the one
    // left by the first.
    EXPECT_EQ(items_of(G.tp_mro), (std::vector<OvObject *>{obj(&G), obj(&OvBaseObject_Type)}));

    // A collected type that is not a base type may keep the plain free.
    static OvTypeObject F = static_type("F", Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC, 32);
    F.tp_free = OvObject_Free;
    EXPECT_EQ(OvType_Ready(&F), 0);
}

namespace {

// An int-like base: its family bit, a number table, a constructor, CHECKTYPES.
OvNumberMethods intlike_number = {.nb_add = add_a, .nb_subtract = sub_a, .nb_floor_divide = div_a,
                                  .nb_true_divide = div_a, .nb_index = index_a};
// Built by a lambda called on the spot because slots are assigned after static_type returns.
// Several tests derive from this one object, and the first that readies a subtype readies it too,
// so tests should not change its slots.
OvTypeObject IntLike = [] {
    OvTypeObject t = static_type("intlike", Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE |
                                                Ov_TPFLAGS_CHECKTYPES | Ov_TPFLAGS_INT_SUBCLASS,
                                 24);
    t.tp_as_number = &intlike_number;
    t.tp_new = new_fixture;
    t.tp_hash = hash_seven;
    t.tp_richcompare = richcompare_none;
    return t;
}();

}  // namespace

TEST_F(TypeReady, SubtypeOfIntLikeSharesItsTableAndConstructor)
{
    // A basic size of 0 stands for "not given" and is replaced by the base's 24 below.
    static OvTypeObject T = static_type("T", Ov_TPFLAGS_DEFAULT, 0);
    T.tp_base = &IntLike;
    ASSERT_EQ(OvType_Ready(&T), 0);
    EXPECT_TRUE(T.tp_flags & Ov_TPFLAGS_INT_SUBCLASS);
    EXPECT_TRUE(T.tp_flags & Ov_TPFLAGS_CHECKTYPES);
    // The pointers are equal: a subtype without a number table shares the base's table and gets no
    // copy, so a write through T would change IntLike as well.
    EXPECT_EQ(T.tp_as_number, &intlike_number);
    EXPECT_EQ(T.tp_new, new_fixture);
    EXPECT_EQ(T.tp_basicsize, 24);
    EXPECT_EQ(T.tp_hash, hash_seven);
    EXPECT_EQ(T.tp_richcompare, richcompare_none);
    // The base was readied on the way, although only T was passed in.
    EXPECT_TRUE(IntLike.tp_flags & Ov_TPFLAGS_READY);
}

TEST_F(TypeReady, StaticTypeOverInt)
{
    static OvTypeObject T = static_type("T", Ov_TPFLAGS_DEFAULT, 0);
    T.tp_base = &OvInt_Type;
    ASSERT_EQ(OvType_Ready(&T), 0);
    EXPECT_TRUE(T.tp_flags & Ov_TPFLAGS_INT_SUBCLASS);
    EXPECT_EQ(T.tp_as_number, OvInt_Type.tp_as_number);
    EXPECT_EQ(T.tp_new, OvInt_Type.tp_new);
    EXPECT_EQ(T.tp_basicsize, (Ov_ssize_t)sizeof(OvIntObject));
    EXPECT_EQ(T.tp_hash, OvInt_Type.tp_hash);
    EXPECT_EQ(items_of(T.tp_mro), (std::vector<OvObject *>{obj(&T), obj(&OvInt_Type),
                                                           obj(&OvBaseObject_Type)}));
    // bool is an int subclass by its base, and so is a type over bool.
    static OvTypeObject U = static_type("U", Ov_TPFLAGS_DEFAULT, 0);
    // The int bit travels two steps here, from int to bool and from bool to U.
    U.tp_base = &OvBool_Type;
    ASSERT_EQ(OvType_Ready(&U), 0);
    EXPECT_TRUE(U.tp_flags & Ov_TPFLAGS_INT_SUBCLASS);
    EXPECT_TRUE(OvType_IsSubtype(&U, &OvInt_Type));
}

TEST_F(TypeReady, OwnNumberTableInheritsTheSlotsItLeavesEmpty)
{
    // With a table of its own, a type is completed slot by slot: nb_add is kept and the empty
    // slots are filled in place. A null table pointer would have shared the base's table instead.
    static OvNumberMethods t_number = {.nb_add = add_t};
    static OvTypeObject T = static_type("T");
    T.tp_base = &IntLike;
    T.tp_as_number = &t_number;
    ASSERT_EQ(OvType_Ready(&T), 0);
    EXPECT_EQ(T.tp_as_number, &t_number);
    EXPECT_EQ(t_number.nb_add, add_t);
    EXPECT_EQ(t_number.nb_subtract, sub_a);
    // The division slots arrive because IntLike carries CHECKTYPES; the second half of the test
    // takes that flag away.
    EXPECT_EQ(t_number.nb_true_divide, div_a);
    EXPECT_EQ(t_number.nb_index, index_a);
    // The type's own table keeps its own CHECKTYPES setting.
    EXPECT_FALSE(T.tp_flags & Ov_TPFLAGS_CHECKTYPES);

    // A base without CHECKTYPES or HAVE_INDEX passes on neither the division slots nor the
    // index slot.
    static OvNumberMethods b_number = {.nb_add = add_a, .nb_floor_divide = div_a,
                                       .nb_true_divide = div_a, .nb_index = index_a};
    // Masks HAVE_INDEX out of the default flags. CHECKTYPES is not among the defaults, as the
    // check on T above shows, so B lacks both.
    static OvTypeObject B = static_type("B", (Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE) &
                                                 ~Ov_TPFLAGS_HAVE_INDEX);
    B.tp_as_number = &b_number;
    // Empty but not null, so slots are still inherited one at a time and each can be checked on
    // its own.
    static OvNumberMethods u_number = {};
    static OvTypeObject U = static_type("U");
    U.tp_base = &B;
    U.tp_as_number = &u_number;
    ASSERT_EQ(OvType_Ready(&U), 0);
    // Addition depends on neither flag and is still passed on, which shows that inheritance ran
    // and only the guarded slots were held back.
    EXPECT_EQ(u_number.nb_add, add_a);
    EXPECT_EQ(u_number.nb_floor_divide, nullptr);
    EXPECT_EQ(u_number.nb_true_divide, nullptr);
    EXPECT_EQ(u_number.nb_index, nullptr);
}

TEST_F(TypeReady, ComparisonAndHashMoveAsAGroup)
{
    // Defining the rich comparison alone blocks the base's hash.
    static OvTypeObject T = static_type("T");
    T.tp_base = &IntLike;
    // This is the very function the base uses. What counts is that the slot is filled, not that it
    // differs.
    T.tp_richcompare = richcompare_none;
    ASSERT_EQ(OvType_Ready(&T), 0);
    // Equal objects must hash equally, so a hash written for the base's comparison is not combined
    // with the type's own one.
    EXPECT_EQ(T.tp_hash, nullptr);

    // Defining none of the three takes all of them.
    static OvTypeObject U = static_type("U");
    U.tp_base = &IntLike;
    ASSERT_EQ(OvType_Ready(&U), 0);
    EXPECT_EQ(U.tp_hash, hash_seven);
    EXPECT_EQ(U.tp_richcompare, richcompare_none);

    // Without rich comparison on both sides only the three-way comparison is copied.
    static OvTypeObject B = static_type("B", Ov_TPFLAGS_HAVE_CLASS | Ov_TPFLAGS_BASETYPE);
    // B has both slots set, but only tp_compare reaches V: the hash travels with the full group,
    // and that needs the rich comparison flag.
    B.tp_compare = compare_zero;
    B.tp_hash = hash_seven;
    static OvTypeObject V = static_type("V", Ov_TPFLAGS_HAVE_CLASS);
    V.tp_base = &B;
    ASSERT_EQ(OvType_Ready(&V), 0);
    EXPECT_EQ(V.tp_compare, compare_zero);
    EXPECT_EQ(V.tp_hash, nullptr);
}

TEST_F(TypeReady, AttributeSlotsMoveInPairs)
{
    static OvTypeObject B = static_type("B");
    B.tp_getattro = getattro_a;
    static OvTypeObject T = static_type("T");
    T.tp_base = &B;
    // T fills the char * form, while B has the form that takes a name object. One filled slot
    // settles the pair, so T's tp_getattro stays null instead of coming from B or `object`.
    T.tp_getattr = getattr_b;
    ASSERT_EQ(OvType_Ready(&T), 0);
    EXPECT_EQ(T.tp_getattr, getattr_b);
    EXPECT_EQ(T.tp_getattro, nullptr);

    static OvTypeObject U = static_type("U");
    U.tp_base = &B;
    ASSERT_EQ(OvType_Ready(&U), 0);
    // B is nearer in the MRO than `object`, so its function wins.
    EXPECT_EQ(U.tp_getattro, getattro_a);
}

TEST_F(TypeReady, CollectorSupportIsInheritedByTypesWithRoomForIt)
{
    static OvTypeObject B = static_type("B", Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC, 32);
    B.tp_traverse = traverse_none;
    B.tp_clear = clear_none;
    B.tp_free = OvObject_GC_Del;
    // T asks for nothing itself: no HAVE_GC, no traverse, no clear, no free. Flag and slots have
    // to arrive together, since a collected type with a plain free would release its memory the
    // wrong way.
    static OvTypeObject T = static_type("T", Ov_TPFLAGS_DEFAULT, 0);
    T.tp_base = &B;
    ASSERT_EQ(OvType_Ready(&T), 0);
    EXPECT_TRUE(T.tp_flags & Ov_TPFLAGS_HAVE_GC);
    EXPECT_EQ(T.tp_traverse, traverse_none);
    EXPECT_EQ(T.tp_clear, clear_none);
    EXPECT_EQ(T.tp_free, OvObject_GC_Del);

    // Without the traverse fields (no rich-comparison flag) the type stays uncollected.
    static OvTypeObject U = static_type("U", Ov_TPFLAGS_HAVE_CLASS, 0);
    U.tp_base = &B;
    ASSERT_EQ(OvType_Ready(&U), 0);
    EXPECT_FALSE(U.tp_flags & Ov_TPFLAGS_HAVE_GC);
    // The collected base's free is not taken; `object`, further along the MRO, agrees.
    EXPECT_EQ(U.tp_free, OvObject_Free);
}

TEST_F(TypeReady, StructuralFieldsComeFromTheBase)
{
    static OvSequenceMethods b_seq = {};
    static OvTypeObject B = static_type("B", Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE, 48);
    B.tp_itemsize = 4;
    // The two offsets name the last two 8-byte fields of the 48-byte instance: the dict at 32 to
    // 39 and the weak reference list at 40 to 47. They stay valid in T because it takes over the
    // same basic size.
    B.tp_weaklistoffset = 40;
    B.tp_dictoffset = 32;
    B.tp_as_sequence = &b_seq;
    static OvTypeObject T = static_type("T", Ov_TPFLAGS_DEFAULT & ~Ov_TPFLAGS_HAVE_SEQUENCE_IN, 0);
    T.tp_base = &B;
    ASSERT_EQ(OvType_Ready(&T), 0);
    EXPECT_EQ(T.tp_basicsize, 48);
    EXPECT_EQ(T.tp_itemsize, 4);
    EXPECT_EQ(T.tp_weaklistoffset, 40);
    EXPECT_EQ(T.tp_dictoffset, 32);
    EXPECT_EQ(T.tp_as_sequence, &b_seq);
    // The flag was masked out of T above and comes back along with the base's sequence table.
    EXPECT_TRUE(T.tp_flags & Ov_TPFLAGS_HAVE_SEQUENCE_IN);
    // No family bit from a plain base.
    EXPECT_EQ(T.tp_flags & 0xff800000u, 0u);
}

// ---- MRO ----

TEST_F(TypeReady, MroOfTwoBasesOverObject)
{
    static OvTypeObject A = static_type("A", Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE);
    static OvTypeObject B = static_type("B", Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE);
    static OvTypeObject C = static_type("C");
    // tp_base leads only to A, so B is known to C through the tuple alone.
    C.tp_base = &A;
    C.tp_bases = OvTuple_Pack(2, obj(&A), obj(&B));
    // B is readied by the linearisation as it walks the bases.
    ASSERT_EQ(OvType_Ready(&C), 0);
    // The merge takes A first. `object` then has to wait because it still stands behind B in B's
    // own MRO, so B comes next and `object` last.
    EXPECT_EQ(items_of(C.tp_mro),
              (std::vector<OvObject *>{obj(&C), obj(&A), obj(&B), obj(&OvBaseObject_Type)}));
    EXPECT_TRUE(B.tp_flags & Ov_TPFLAGS_READY);
    EXPECT_TRUE(OvType_IsSubtype(&C, &B));

    // Returns a new list that the caller releases, apart from the MRO stored in the type.
    OvObject *lin = _OvType_Linearize(&C);
    ASSERT_NE(lin, nullptr);
    EXPECT_TRUE(OvList_CheckExact(lin));
    EXPECT_EQ(OvList_GET_SIZE(lin), 4);
    Ov_DECREF(lin);

    // Diamond: D(B1, B2) with B1(A) and B2(A) gives D, B1, B2, A, object.
    static OvTypeObject B1 = static_type("B1", Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE);
    static OvTypeObject B2 = static_type("B2", Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE);
    // Both B1 and B2 lead to A. After B1, the next candidate A is passed over because it still
    // follows B2 in B2's MRO; B2 is taken, then A, then `object`.
    B1.tp_base = &A;
    B2.tp_base = &A;
    static OvTypeObject D = static_type("D");
    D.tp_base = &B1;
    D.tp_bases = OvTuple_Pack(2, obj(&B1), obj(&B2));
    ASSERT_EQ(OvType_Ready(&D), 0);
    EXPECT_EQ(items_of(D.tp_mro), (std::vector<OvObject *>{obj(&D), obj(&B1), obj(&B2), obj(&A),
                                                           obj(&OvBaseObject_Type)}));
}

TEST_F(TypeReady, MroErrors)
{
    static OvTypeObject X = static_type("m.X", Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE);
    static OvTypeObject Y = static_type("m.Y", Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE);
    Y.tp_base = &X;
    static OvTypeObject Z = static_type("Z");
    Z.tp_base = &X;
    // The order X, Y contradicts Y's own MRO, where Y precedes X. X is blocked because it follows
    // Y there, Y because it follows X in the bases, so no candidate is left to take.
    Z.tp_bases = OvTuple_Pack(2, obj(&X), obj(&Y));
    EXPECT_EQ(OvType_Ready(&Z), -1);
    std::string msg = take_error(OvExc_TypeError);
    const std::string head = "Cannot create a consistent method resolution\norder (MRO) for bases";
    // The bases are named without their module: "m.X" appears as X.
    EXPECT_EQ(msg.substr(0, head.size()), head);
    // The candidates X and Y, once each, in the dict's order.
    EXPECT_TRUE(msg == head + " X, Y" || msg == head + " Y, X") << msg;
    EXPECT_FALSE(Z.tp_flags & Ov_TPFLAGS_READYING);

    static OvTypeObject W = static_type("W");
    W.tp_base = &X;
    // A repeated base has its own message and is not reported as an ordering conflict.
    W.tp_bases = OvTuple_Pack(2, obj(&X), obj(&X));
    EXPECT_EQ(OvType_Ready(&W), -1);
    EXPECT_EQ(take_error(OvExc_TypeError), "duplicate base class X");
}

// ---- Lookup ----

TEST_F(TypeReady, LookupSearchesTheMroAndReadiesOnTheSpot)
{
    static OvTypeObject B = static_type("B", Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE);
    static OvTypeObject T = static_type("T");
    T.tp_base = &B;
    OvObject *name = OvString_InternFromString("spam");
    OvObject *other = OvString_InternFromString("eggs");
    // Looking up on an unready type readies it.
    EXPECT_EQ(_OvType_Lookup(&T, name), nullptr);
    // A name that is not found gives null without an error set, so callers must not expect an
    // exception.
    EXPECT_EQ(OvErr_Occurred(), nullptr);
    EXPECT_TRUE(T.tp_flags & Ov_TPFLAGS_READY);

    OvObject *v1 = OvString_FromString("from B");
    OvObject *v2 = OvString_FromString("from T");
    // A change of a type's dict invalidates the cached lookups of the type and its
    // subclasses first.
    OvType_Modified(&B);
    OvDict_SetItem(B.tp_dict, name, v1);
    OvDict_SetItem(B.tp_dict, other, v1);
    // T's own dict has no such name, so the value comes from B. The same lookup missed before, so
    // this also shows that OvType_Modified on B discarded what was remembered for T. The result is
    // borrowed: the test does not release it.
    EXPECT_EQ(_OvType_Lookup(&T, name), v1);
    OvType_Modified(&T);
    OvDict_SetItem(T.tp_dict, name, v2);
    // T stands before B in its own MRO, so its entry now hides B's. The other name is still found
    // in B, and B's own lookup is unaffected.
    EXPECT_EQ(_OvType_Lookup(&T, name), v2);
    EXPECT_EQ(_OvType_Lookup(&T, other), v1);
    EXPECT_EQ(_OvType_Lookup(&B, name), v1);

    // A failure to ready is cleared.
    static OvTypeObject Bad = static_type(nullptr);
    // Null here stands for a type that could not be readied and looks the same as a plain miss.
    EXPECT_EQ(_OvType_Lookup(&Bad, name), nullptr);
    EXPECT_EQ(OvErr_Occurred(), nullptr);
    Ov_DECREF(v1);
    Ov_DECREF(v2);
    Ov_DECREF(name);
    Ov_DECREF(other);
}

// ---- Subclass registration ----

TEST_F(TypeReady, SubclassListReusesDeadEntries)
{
    static OvTypeObject B = static_type("B", Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE);
    static OvTypeObject T1 = static_type("T1");
    static OvTypeObject T2 = static_type("T2");
    static OvTypeObject T3 = static_type("T3");
    T1.tp_base = T2.tp_base = T3.tp_base = &B;
    ASSERT_EQ(OvType_Ready(&T1), 0);
    ASSERT_EQ(OvType_Ready(&T2), 0);
    // The pointer is kept for the rest of the test, so the checks below also rely on the list
    // being changed in place.
    OvObject *subs = B.tp_subclasses;
    ASSERT_NE(subs, nullptr);
    ASSERT_EQ(OvList_GET_SIZE(subs), 2);
    EXPECT_EQ(OvWeakref_GetObject(OvList_GET_ITEM(subs, 0)), obj(&T1));
    EXPECT_EQ(OvWeakref_GetObject(OvList_GET_ITEM(subs, 1)), obj(&T2));

    // The entry of a subclass that died is taken by the next registration.
    _OvWeakref_ClearRef((OvWeakrefObject *)OvList_GET_ITEM(subs, 0));
    // A static type does not die, so its reference is cleared by hand; a cleared reference yields
    // None.
    EXPECT_EQ(OvWeakref_GetObject(OvList_GET_ITEM(subs, 0)), Ov_None);
    // T3 takes slot 0, which T1 left, so the length stays at 2 instead of growing to 3.
    ASSERT_EQ(OvType_Ready(&T3), 0);
    ASSERT_EQ(OvList_GET_SIZE(subs), 2);
    EXPECT_EQ(OvWeakref_GetObject(OvList_GET_ITEM(subs, 0)), obj(&T3));

    // Removal goes by the type referred to: T2's entry is dropped and T3's stays.
    _OvType_RemoveSubclass(&B, &T2);
    ASSERT_EQ(OvList_GET_SIZE(subs), 1);
    EXPECT_EQ(OvWeakref_GetObject(OvList_GET_ITEM(subs, 0)), obj(&T3));
}

TEST_F(TypeReady, WeakReferencesToTypes)
{
    // The referents are type objects, so it is OvType_Type that has to support weak references; T
    // itself is not readied here.
    ASSERT_EQ(OvType_Ready(&OvType_Type), 0);
    static OvTypeObject T = static_type("T");
    OvObject *r1 = OvWeakref_NewRef(obj(&T), nullptr);
    // None means the same as no callback.
    OvObject *r2 = OvWeakref_NewRef(obj(&T), Ov_None);
    ASSERT_NE(r1, nullptr);
    // One shared reference without a callback, at the head of the list.
    EXPECT_EQ(r1, r2);
    EXPECT_EQ((OvObject *)T.tp_weaklist, r1);
    OvObject *cb = OvString_FromString("callback");
    OvObject *r3 = OvWeakref_NewRef(obj(&T), cb);
    OvObject *r4 = OvWeakref_NewRef(obj(&T), cb);
    EXPECT_NE(r3, r1);
    // References with a callback are not shared, even when referent and callback are the same.
    EXPECT_NE(r4, r3);
    // Callback references follow the basic one, newest first.
    EXPECT_EQ(_OvWeakref_GetWeakrefCount((OvWeakrefObject *)T.tp_weaklist), 3);
    EXPECT_EQ((OvObject *)((OvWeakrefObject *)r1)->wr_next, r4);
    EXPECT_EQ((OvObject *)((OvWeakrefObject *)r4)->wr_next, r3);
    Ov_DECREF(r4);
    // Releasing the last reference to a weak reference takes it out of the referent's list at
    // once.
    EXPECT_EQ(_OvWeakref_GetWeakrefCount((OvWeakrefObject *)T.tp_weaklist), 2);
    Ov_DECREF(r3);
    // r1 and r2 are one object held twice. This release leaves it alive; the next one removes it
    // and empties the list.
    Ov_DECREF(r2);
    Ov_DECREF(r1);
    EXPECT_EQ(T.tp_weaklist, nullptr);
    Ov_DECREF(cb);

    OvObject *s = OvString_FromString("x");
    EXPECT_EQ(OvWeakref_NewRef(s, nullptr), nullptr);
    EXPECT_EQ(take_error(OvExc_TypeError), "cannot create weak reference to 'str' object");
    // Passing something that is not a weak reference gives null with SystemError, whereas a dead
    // referent gives None.
    EXPECT_EQ(OvWeakref_GetObject(s), nullptr);
    take_error(OvExc_SystemError);
    Ov_DECREF(s);
}

// ---- Hashing ----

TEST_F(TypeReady, HashFromTheSlotTheBasesOrTheAddress)
{
    struct Obj {
        OvObject_HEAD
    };
    static OvTypeObject T = static_type("T", Ov_TPFLAGS_DEFAULT, 0);
    T.tp_base = &IntLike;
    ASSERT_EQ(OvType_Ready(&IntLike), 0);
    // IntLike is readied before this call because new_fixture allocates through tp_alloc.
    OvObject *o = IntLike.tp_new(&IntLike, nullptr, nullptr);
    ASSERT_NE(o, nullptr);
    // An unready type readies itself and inherits the base's hash.
    Ov_TYPE(o) = &T;
    EXPECT_EQ(OvObject_Hash(o), 7);
    EXPECT_TRUE(T.tp_flags & Ov_TPFLAGS_READY);
    // The original type is put back before the release, so the object is freed by the type that
    // allocated it.
    Ov_TYPE(o) = &IntLike;
    Ov_DECREF(o);

    static OvTypeObject Cmp = static_type("cmp");
    Cmp.tp_richcompare = richcompare_none;
    // A static instance with a count of 1 that is not released, so no dealloc runs on it.
    static Obj c = {1, &Cmp};
    // -1 is the error result of hashing. Filling only the comparison leaves the type without a
    // hash, by the group rule tested above, and the address is not used instead.
    EXPECT_EQ(OvObject_Hash((OvObject *)&c), -1);
    EXPECT_EQ(take_error(OvExc_TypeError), "unhashable type: 'cmp'");

    static OvTypeObject Plain = static_type("plain");
    static Obj p = {1, &Plain};
    Ov_long h = OvObject_Hash((OvObject *)&p);
    // With no hash and no comparison, the address shifted right by four bits is used: an object at
    // 0x12340 hashes to 0x1234. The casts cut the result to the width of Ov_long where that is
    // narrower than a pointer.
    EXPECT_EQ(h, (Ov_long)(Ov_ulong)((uintptr_t)&p >> 4));

    static OvTypeObject Unhashable = static_type("unhashable");
    // Here the slot is filled with a function that refuses, which gives the same message as the
    // missing hash above.
    Unhashable.tp_hash = OvObject_HashNotImplemented;
    static Obj u = {1, &Unhashable};
    EXPECT_EQ(OvObject_Hash((OvObject *)&u), -1);
    EXPECT_EQ(take_error(OvExc_TypeError), "unhashable type: 'unhashable'");

    EXPECT_EQ(_OvObject_NextNotImplemented((OvObject *)&u), nullptr);
    EXPECT_EQ(take_error(OvExc_TypeError), "'unhashable' object is not iterable");
}

// ---- Calls ----

namespace {

// Shared by the call tests, so a test that checks the count sets it to 0 first.
int calls = 0;
OvObject *last_args = nullptr;
OvObject *last_kwds = nullptr;

OvObject *record_call(OvObject *, OvObject *args, OvObject *kwds)
{
    calls++;
    // The pointers are stored without taking references; the tests use them to check which objects
    // arrived.
    last_args = args;
    last_kwds = kwds;
    Ov_RETURN_NONE;
}

// Breaks the rule that a null result comes with an error set.
OvObject *null_without_error(OvObject *, OvObject *, OvObject *) { return nullptr; }

// Calls itself through the generic call until the guard stops it.
OvObject *recurse(OvObject *self, OvObject *args, OvObject *kwds)
{
    // Counted on entry, so a call that the guard refuses is not included.
    calls++;
    return OvObject_Call(self, args, kwds);
}

struct Callable {
    OvObject_HEAD
};

}  // namespace

TEST_F(TypeReady, ObjectCallChecksTheSlotAndTheResult)
{
    static OvTypeObject C = static_type("caller");
    C.tp_call = record_call;
    static Callable c = {1, &C};
    OvObject *args = OvTuple_New(0);
    OvObject *r = OvObject_Call((OvObject *)&c, args, nullptr);
    EXPECT_EQ(r, Ov_None);
    // The check above does not stop the test when it fails, so r may be null here.
    Ov_XDECREF(r);
    EXPECT_EQ(last_args, args);

    static OvTypeObject N = static_type("nothing");
    static Callable n = {1, &N};
    EXPECT_EQ(OvObject_Call((OvObject *)&n, args, nullptr), nullptr);
    EXPECT_EQ(take_error(OvExc_TypeError), "'nothing' object is not callable");

    static OvTypeObject B = static_type("broken");
    B.tp_call = null_without_error;
    static Callable b = {1, &B};
    EXPECT_EQ(OvObject_Call((OvObject *)&b, args, nullptr), nullptr);
    // The generic call supplies an error of its own, so its callers can rely on one being set
    // whenever they get null.
    EXPECT_EQ(take_error(OvExc_SystemError), "NULL result without error in OvObject_Call");

    EXPECT_EQ(OvObject_Call(nullptr, args, nullptr), nullptr);
    EXPECT_EQ(take_error(OvExc_SystemError), "null argument to internal routine");
    Ov_DECREF(args);
}

TEST_F(TypeReady, RecursionGuardStopsRunawayCalls)
{
    static OvTypeObject R = static_type("recursive");
    R.tp_call = recurse;
    static Callable r = {1, &R};
    OvObject *args = OvTuple_New(0);
    // The starting depth is read and not assumed to be zero; both counts below subtract it.
    int depth = tstate->recursion_depth;
    calls = 0;
    EXPECT_EQ(OvObject_Call((OvObject *)&r, args, nullptr), nullptr);
    // The RuntimeError passes up through all the nested calls unchanged. Each level returns null
    // with an error already set, so the check for a null result without one does not replace it.
    EXPECT_EQ(take_error(OvExc_RuntimeError),
              "maximum recursion depth exceeded while calling a Orvane object");
    // With a limit of 1000 and a starting depth of 0, 1000 calls get in and the next one is
    // refused.
    EXPECT_EQ(calls, Ov_GetRecursionLimit() - depth);
    // Each level gives back the depth it took, on the error path too; otherwise later calls would
    // start nearer to the limit.
    EXPECT_EQ(tstate->recursion_depth, depth);

    Ov_SetRecursionLimit(50);
    calls = 0;
    EXPECT_EQ(OvObject_Call((OvObject *)&r, args, nullptr), nullptr);
    take_error(OvExc_RuntimeError);
    EXPECT_EQ(calls, 50 - depth);
    EXPECT_EQ(tstate->recursion_depth, depth);
    // The limit outlives the test, so it is set back; later tests would otherwise run with 50.
    Ov_SetRecursionLimit(1000);
    Ov_DECREF(args);
}

TEST_F(TypeReady, CallObjectWithKeywordsChecksItsArguments)
{
    static OvTypeObject C = static_type("caller");
    C.tp_call = record_call;
    static Callable c = {1, &C};
    calls = 0;
    OvObject *r = OvEval_CallObjectWithKeywords((OvObject *)&c, nullptr, nullptr);
    ASSERT_EQ(r, Ov_None);
    Ov_DECREF(r);
    // No arguments become an empty tuple.
    ASSERT_NE(last_args, nullptr);
    EXPECT_TRUE(OvTuple_CheckExact(last_args));
    EXPECT_EQ(OvTuple_GET_SIZE(last_args), 0);

    OvObject *notuple = OvList_New(0);
    // The list is refused before the slot is called.
    EXPECT_EQ(OvEval_CallObjectWithKeywords((OvObject *)&c, notuple, nullptr), nullptr);
    EXPECT_EQ(take_error(OvExc_TypeError), "argument list must be a tuple");
    OvObject *args = OvTuple_New(0);
    // The same list serves as the wrong kind of keyword argument, now with a valid tuple so that
    // the first check passes.
    EXPECT_EQ(OvEval_CallObjectWithKeywords((OvObject *)&c, args, notuple), nullptr);
    EXPECT_EQ(take_error(OvExc_TypeError), "keyword list must be a dictionary");
    // Still 1 from the first call, so neither refused call reached record_call.
    EXPECT_EQ(calls, 1);

    OvObject *kw = OvDict_New();
    r = OvEval_CallObjectWithKeywords((OvObject *)&c, args, kw);
    Ov_XDECREF(r);
    // Valid arguments are handed on as the same objects, not as copies.
    EXPECT_EQ(last_kwds, kw);
    EXPECT_EQ(last_args, args);
    Ov_DECREF(kw);
    Ov_DECREF(args);
    Ov_DECREF(notuple);
}
