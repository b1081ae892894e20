// Struct sequences: types built from descriptions, instances as tuples of their visible
// fields with every named field an attribute, and the constructor's sequence rules.
#include "numfixture.h"
#include "internal/structseq.h"

namespace {

// Two of these fields are visible and "c" is hidden: an instance stores it and shows it as an
// attribute, but the tuple part stops before it. The null name ends the table, so the field count
// is found without being passed in.
OvStructSequence_Field t_fields[] = {
    {"a", "first"},
    {"b", "second"},
    {"c", "hidden"},
    {nullptr, nullptr},
};
OvStructSequence_Desc t_desc = {"mod.T", "T doc", t_fields, 2};
// A type starts zeroed, and SetUp reads the null tp_name as the sign that it has not been
// initialised yet.
OvTypeObject T_Type = {};

// Nine visible fields and no hidden ones. With the two counts equal, the constructor accepts one
// exact length and __reduce__ has nothing to put in its dict.
OvStructSequence_Field n_fields[] = {
    {"f0", nullptr}, {"f1", nullptr}, {"f2", nullptr}, {"f3", nullptr}, {"f4", nullptr},
    {"f5", nullptr}, {"f6", nullptr}, {"f7", nullptr}, {"f8", nullptr}, {nullptr, nullptr},
};
OvStructSequence_Desc n_desc = {"N", nullptr, n_fields, 9};
OvTypeObject N_Type = {};

// Two visible fields, the second unnamed, then a hidden named one.
OvStructSequence_Field u_fields[] = {
    {"x", nullptr},
    {_OvStructSequence_UnnamedField, nullptr},
    {"z", nullptr},
    {nullptr, nullptr},
};
OvStructSequence_Desc u_desc = {"U", nullptr, u_fields, 2};
OvTypeObject U_Type = {};

// Only unnamed fields: the member table is empty.
OvStructSequence_Field w_fields[] = {
    {_OvStructSequence_UnnamedField, nullptr},
    {_OvStructSequence_UnnamedField, nullptr},
    {nullptr, nullptr},
};
OvStructSequence_Desc w_desc = {"W", nullptr, w_fields, 2};
OvTypeObject W_Type = {};

// One visible field; of the hidden ones the first is unnamed.
OvStructSequence_Field v_fields[] = {
    {"a", nullptr},
    {_OvStructSequence_UnnamedField, nullptr},
    {"b", nullptr},
    {nullptr, nullptr},
};
OvStructSequence_Desc v_desc = {"V", nullptr, v_fields, 1};
OvTypeObject V_Type = {};

// The fixture's five types live at file level and outlast a test, while instances are built and
// released inside each test. The helpers differ in ownership: make and tuple_of steal the items
// they are given, and construct_text releases its arguments.
class StructSeqTest : public NumTest {
protected:
    void SetUp() override
    {
        NumTest::SetUp();
        // T_Type stands for all five here: they are initialised together, so its name being set
        // means the others are done. Running this block again would initialise types that are
        // already in use.
        if (T_Type.tp_name == nullptr) {
            OvStructSequence_InitType(&T_Type, &t_desc);
            OvStructSequence_InitType(&N_Type, &n_desc);
            OvStructSequence_InitType(&U_Type, &u_desc);
            OvStructSequence_InitType(&W_Type, &w_desc);
            OvStructSequence_InitType(&V_Type, &v_desc);
        }
        // The results of the initialising calls are not looked at, so a failure would show up here
        // as a pending error.
        ASSERT_EQ(pending(), nullptr);
    }

    // A T instance with the given fields (new references, stolen).
    static OvObject *make(OvObject *a, OvObject *b, OvObject *c)
    {
        OvObject *r = OvStructSequence_New(&T_Type);
        OvStructSequence_SET_ITEM(r, 0, a);
        OvStructSequence_SET_ITEM(r, 1, b);
        // Index 2 lies past the visible length but is still a real slot, because SET_ITEM counts
        // fields rather than tuple items.
        OvStructSequence_SET_ITEM(r, 2, c);
        return r;
    }

    // Reads a borrowed reference from the type's dict, so nothing is released. A missing key gives
    // -999, which makes the comparison fail with a visible value instead of crashing on null.
    static Ov_long dict_int(OvTypeObject *tp, const char *key)
    {
        OvObject *v = OvDict_GetItemString(tp->tp_dict, key);
        return v != nullptr ? OvInt_AS_LONG(v) : -999;
    }

    // Takes over seq and dict, so callers can pass fresh objects inline. On success the result is
    // the repr plus field 2, which the repr leaves out; the type must therefore have at least
    // three fields.
    static std::string construct_text(OvTypeObject *tp, OvObject *seq, OvObject *dict = nullptr)
    {
        OvObject *r = dict != nullptr ? construct(tp, {seq, dict}) : construct(tp, {seq});
        Ov_DECREF(seq);
        Ov_XDECREF(dict);
        if (r == nullptr)
            return "<error: " + error_text() + ">";
        std::string s = repr_of(r);
        // GET_ITEM lends its reference, so the hidden value has to be turned into text before r is
        // released.
        OvObject *hidden = OvStructSequence_GET_ITEM(r, 2);
        s += " hidden=" + repr_of(hidden);
        Ov_DECREF(r);
        return s;
    }

    // The items' references move into the tuple, and the caller releases the tuple alone.
    static OvObject *tuple_of(std::initializer_list<OvObject *> items)
    {
        OvObject *t = OvTuple_New((Ov_ssize_t)items.size());
        Ov_ssize_t i = 0;
        for (OvObject *o : items)
            OvTuple_SET_ITEM(t, i++, o);
        return t;
    }
};

}  // namespace

TEST_F(StructSeqTest, TypeFromDescription)
{
    EXPECT_STREQ(T_Type.tp_name, "mod.T");
    EXPECT_STREQ(T_Type.tp_doc, "T doc");
    EXPECT_TRUE(T_Type.tp_flags & Ov_TPFLAGS_READY);
    EXPECT_FALSE(T_Type.tp_flags & Ov_TPFLAGS_BASETYPE);
    EXPECT_FALSE(T_Type.tp_flags & Ov_TPFLAGS_HAVE_GC);
    // The size covers the hidden field too, and tp_itemsize is 0: instances use the variable-size
    // header for their length, yet each one occupies the same fixed space.
    EXPECT_EQ(T_Type.tp_basicsize, (Ov_ssize_t)(sizeof(OvVarObject) + 3 * sizeof(OvObject *)));
    EXPECT_EQ(T_Type.tp_itemsize, 0);
    EXPECT_EQ(dict_int(&T_Type, "n_sequence_fields"), 2);
    EXPECT_EQ(dict_int(&T_Type, "n_fields"), 3);
    EXPECT_EQ(dict_int(&T_Type, "n_unnamed_fields"), 0);
    EXPECT_EQ(dict_int(&U_Type, "n_unnamed_fields"), 1);
    // Unnamed fields have no member; the others keep the position of their field.
    EXPECT_STREQ(U_Type.tp_members[0].name, "x");
    EXPECT_STREQ(U_Type.tp_members[1].name, "z");
    // "z" is member 1 but field 2, so its offset must equal that of T's third field. Taking the
    // offset from the member index would read the unnamed slot instead.
    EXPECT_EQ(U_Type.tp_members[1].offset, T_Type.tp_members[2].offset);
    EXPECT_EQ(U_Type.tp_members[2].name, nullptr);
    EXPECT_STREQ(T_Type.tp_members[2].doc, "hidden");
}

TEST_F(StructSeqTest, SequenceView)
{
    OvObject *r = make(I(1), I(2), I(3));
    // Three slots are filled, but the stored size is the visible count, and the length slots below
    // agree with it.
    EXPECT_EQ(Ov_SIZE(r), 2);
    EXPECT_EQ(T_Type.tp_as_sequence->sq_length(r), 2);
    EXPECT_EQ(T_Type.tp_as_mapping->mp_length(r), 2);
    EXPECT_EQ(take_repr(T_Type.tp_as_sequence->sq_item(r, 1)), "2");
    // Slot 2 does hold a value, so this shows that the bound is the visible length and not the
    // field count.
    EXPECT_EQ(T_Type.tp_as_sequence->sq_item(r, 2), nullptr);
    EXPECT_EQ(error_text(OvExc_IndexError), "tuple index out of range");
    // The bounds are clamped to the visible part: -5 becomes 0 and 99 becomes 2.
    EXPECT_EQ(take_repr(T_Type.tp_as_sequence->sq_slice(r, -5, 99)), "(1, 2)");
    EXPECT_EQ(take_repr(T_Type.tp_as_sequence->sq_slice(r, 1, 0)), "()");

    OvObject *key = I(-1);
    // The mapping slot adds the length to a negative index: -1 + 2 = 1, the second item.
    EXPECT_EQ(take_repr(T_Type.tp_as_mapping->mp_subscript(r, key)), "2");
    Ov_DECREF(key);
    key = I(2);
    EXPECT_EQ(T_Type.tp_as_mapping->mp_subscript(r, key), nullptr);
    EXPECT_EQ(error_text(OvExc_IndexError), "tuple index out of range");
    Ov_DECREF(key);
    key = OvSlice_New(Ov_None, Ov_None, Ov_None);
    EXPECT_EQ(take_repr(T_Type.tp_as_mapping->mp_subscript(r, key)), "(1, 2)");
    Ov_DECREF(key);
    OvObject *two = I(2), *minus = I(-1), *zero = I(0);
    key = OvSlice_New(Ov_None, Ov_None, two);
    EXPECT_EQ(take_repr(T_Type.tp_as_mapping->mp_subscript(r, key)), "(1,)");
    Ov_DECREF(key);
    key = OvSlice_New(Ov_None, Ov_None, minus);
    // With a step of -1 the omitted bounds mean from the last visible item down to the first, so
    // the walk begins at index 1 and not at the hidden slot.
    EXPECT_EQ(take_repr(T_Type.tp_as_mapping->mp_subscript(r, key)), "(2, 1)");
    Ov_DECREF(key);
    key = OvSlice_New(Ov_None, Ov_None, zero);
    EXPECT_EQ(T_Type.tp_as_mapping->mp_subscript(r, key), nullptr);
    EXPECT_EQ(error_text(OvExc_ValueError), "slice step cannot be zero");
    Ov_DECREF(key);
    key = S("a");
    EXPECT_EQ(T_Type.tp_as_mapping->mp_subscript(r, key), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "structseq index must be integer");
    Ov_DECREF(key);

    OvObject *t = tuple_of({I(9)});
    EXPECT_EQ(take_repr(T_Type.tp_as_sequence->sq_concat(r, t)), "(1, 2, 9)");
    Ov_DECREF(t);
    EXPECT_EQ(take_repr(T_Type.tp_as_sequence->sq_repeat(r, 2)), "(1, 2, 1, 2)");
    EXPECT_EQ(T_Type.tp_as_sequence->sq_contains(r, two), 1);
    OvObject *three = I(3);
    // The hidden value 3 is not found by the membership test, although the attribute "c" still
    // returns it.
    EXPECT_EQ(T_Type.tp_as_sequence->sq_contains(r, three), 0);
    Ov_DECREF(three);
    EXPECT_EQ(take_repr(member(r, "c")), "3");
    Ov_DECREF(two);
    Ov_DECREF(minus);
    Ov_DECREF(zero);
    Ov_DECREF(r);
}

TEST_F(StructSeqTest, ComparisonAndHashIgnoreHiddenFields)
{
    OvObject *r1 = make(I(1), I(2), I(3));
    OvObject *r2 = make(I(1), I(2), I(4));
    OvObject *t = tuple_of({I(1), I(2)});
    EXPECT_EQ(OvObject_RichCompareBool(r1, r2, Ov_EQ), 1);
    EXPECT_EQ(OvObject_Hash(r1), OvObject_Hash(r2));
    // Equal objects must hash alike, so an instance has to hash as the plain tuple of its visible
    // fields.
    EXPECT_EQ(OvObject_Hash(r1), OvObject_Hash(t));
    EXPECT_EQ(OvObject_RichCompareBool(r1, t, Ov_EQ), 1);
    OvObject *r3 = make(I(1), I(5), I(3));
    // The first items tie and 2 < 5 decides.
    EXPECT_EQ(OvObject_RichCompareBool(r1, r3, Ov_LT), 1);
    Ov_DECREF(r1);
    Ov_DECREF(r2);
    Ov_DECREF(r3);
    Ov_DECREF(t);
}

TEST_F(StructSeqTest, ReprAndReduce)
{
    OvObject *r = make(I(1), S("x"), I(3));
    EXPECT_EQ(repr_of(r), "mod.T(a=1, b='x')");
    OvObject *red = call(r, "__reduce__");
    ASSERT_NE(red, nullptr);
    EXPECT_EQ(OvTuple_GET_ITEM(red, 0), (OvObject *)&T_Type);
    // The second element holds the arguments for the constructor: the visible items as a tuple and
    // the hidden ones as a dict, the same pair that ConstructorSequenceRules passes in.
    EXPECT_EQ(repr_of(OvTuple_GET_ITEM(red, 1)), "((1, 'x'), {'c': 3})");
    Ov_DECREF(red);
    Ov_DECREF(r);

    OvObject *n = OvStructSequence_New(&N_Type);
    for (int i = 0; i < 9; i++)
        OvStructSequence_SET_ITEM(n, i, I(i));
    red = call(n, "__reduce__");
    ASSERT_NE(red, nullptr);
    EXPECT_EQ(repr_of(OvTuple_GET_ITEM(red, 1)), "((0, 1, 2, 3, 4, 5, 6, 7, 8), {})");
    Ov_DECREF(red);
    Ov_DECREF(n);

    // Member names shift past unnamed fields and run out before the fields do.
    OvObject *u = OvStructSequence_New(&U_Type);
    OvStructSequence_SET_ITEM(u, 0, I(1));
    OvStructSequence_SET_ITEM(u, 1, I(2));
    OvStructSequence_SET_ITEM(u, 2, I(3));
    EXPECT_EQ(repr_of(u), "U(x=1, z=2)");
    Ov_DECREF(u);
    OvObject *w = OvStructSequence_New(&W_Type);
    OvStructSequence_SET_ITEM(w, 0, I(1));
    OvStructSequence_SET_ITEM(w, 1, I(2));
    EXPECT_EQ(repr_of(w), "W(=1, =2)");
    Ov_DECREF(w);

    // A repr that would pass the buffer ends in "...)".
    OvObject *longer = make(S(std::string(300, 'p').c_str()), S(std::string(300, 'q').c_str()), I(0));
    std::string text = repr_of(longer);
    // The first value fits whole and the second does not, so the cut falls between fields and no
    // value is broken in the middle.
    EXPECT_EQ(text, "mod.T(a='" + std::string(300, 'p') + "', ...)");
    Ov_DECREF(longer);
}

TEST_F(StructSeqTest, ConstructorSequenceRules)
{
    // Two items meet the minimum, and the hidden field that nobody supplied becomes None.
    EXPECT_EQ(construct_text(&T_Type, tuple_of({I(1), I(2)})), "mod.T(a=1, b=2) hidden=None");
    OvObject *d = OvDict_New();
    OvObject *seven = I(7);
    OvDict_SetItemString(d, "c", seven);
    Ov_DECREF(seven);
    EXPECT_EQ(construct_text(&T_Type, tuple_of({I(1), I(2)}), d), "mod.T(a=1, b=2) hidden=7");
    // A sequence may also run on into the hidden fields: the third item fills "c" without a dict.
    EXPECT_EQ(construct_text(&T_Type, tuple_of({I(1), I(2), I(3)})), "mod.T(a=1, b=2) hidden=3");
    EXPECT_EQ(construct_text(&T_Type, tuple_of({I(1), I(2), I(3), I(4)})),
              "<error: mod.T() takes an at most 3-sequence (4-sequence given)>");
    EXPECT_EQ(construct_text(&T_Type, tuple_of({I(1)})),
              "<error: mod.T() takes an at least 2-sequence (1-sequence given)>");
    // Minimum and maximum are both 9 for this type, so the message names one exact length rather
    // than "at least" or "at most".
    EXPECT_EQ(construct_text(&N_Type, tuple_of({I(1), I(2), I(3), I(4), I(5), I(6), I(7), I(8)})),
              "<error: N() takes a 9-sequence (8-sequence given)>");
    EXPECT_EQ(construct_text(&T_Type, tuple_of({I(1), I(2)}), I(5)),
              "<error: mod.T() takes a dict as second arg, if any>");
    EXPECT_EQ(construct_text(&T_Type, I(5)), "<error: constructor requires a sequence>");
}

TEST_F(StructSeqTest, HiddenFieldsAreMatchedByNameWhereverUnnamedOnesStand)
{
    // The dict fills the named hidden field; the unnamed one becomes None.
    OvObject *d = OvDict_New();
    OvObject *a = I(8), *b = I(9);
    OvDict_SetItemString(d, "a", a);
    // The key "a" names a visible field, which the sequence has already filled with 1. The 8 is
    // not taken, as the reduced form at the end shows.
    OvDict_SetItemString(d, "b", b);
    Ov_DECREF(a);
    Ov_DECREF(b);
    OvObject *seq = tuple_of({I(1)});
    OvObject *r = construct(&V_Type, {seq, d});
    Ov_DECREF(seq);
    Ov_DECREF(d);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(repr_of(OvStructSequence_GET_ITEM(r, 1)), "None");
    EXPECT_EQ(repr_of(OvStructSequence_GET_ITEM(r, 2)), "9");
    OvObject *red = call(r, "__reduce__");
    ASSERT_NE(red, nullptr);
    // The unnamed hidden slot has no key to be stored under, so it is left out of the dict.
    EXPECT_EQ(repr_of(OvTuple_GET_ITEM(red, 1)), "((1,), {'b': 9})");
    Ov_DECREF(red);
    Ov_DECREF(r);
}
