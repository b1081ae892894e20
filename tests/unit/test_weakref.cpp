// Weak references, proxies and the _weakref module, driven through the C API.
#include "excfixture.h"
#include "gcfixture.h"
#include "internal/modinit.h"

#include <string>
#include <vector>

namespace {

// A plain object that can be weakly referenced; hashes and compares by its value.
struct TargetObject {
    // The header has to come first, because the slots below cast between OvObject * and
    // TargetObject *.
    OvObject_HEAD
    int value;
    // Head of the linked list of references and proxies to this object, null while there are none.
    // Target_Type gives its offset in tp_weaklistoffset, which is how the weak reference code
    // finds it.
    OvObject *weaklist;
};

// Runs when the last strong reference goes. The references are cleared before the memory is freed,
// because until then they still point at this object and their callbacks have yet to run.
void target_dealloc(OvObject *o)
{
    if (((TargetObject *)o)->weaklist != nullptr)
        OvObject_ClearWeakRefs(o);
    OvObject_Free(o);
}

// The value serves as the hash, so targets that compare equal also hash alike. OvObject_Hash
// reports failure as -1, so the tests hash a target with the value 7.
Ov_long target_hash(OvObject *o) { return ((TargetObject *)o)->value; }

// Answers only == and != between two objects of the same type. Anything else gets NotImplemented,
// which leaves the decision to the other operand or the default comparison.
OvObject *target_richcompare(OvObject *a, OvObject *b, int op)
{
    if (Ov_TYPE(a) != Ov_TYPE(b) || (op != Ov_EQ && op != Ov_NE))
        Ov_RETURN_NOTIMPLEMENTED;
    bool eq = ((TargetObject *)a)->value == ((TargetObject *)b)->value;
    // For the values 7 and 7, eq is true, so Ov_EQ gives True and Ov_NE gives False.
    return OvBool_FromLong(op == Ov_EQ ? eq : !eq);
}

// A static record that SetUp readies. Slots not listed here stay null; having no tp_call is what
// makes a proxy to a target the plain kind rather than the callable kind.
OvTypeObject Target_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "target",
    .tp_basicsize = sizeof(TargetObject),
    .tp_itemsize = 0,
    .tp_dealloc = target_dealloc,
    .tp_hash = target_hash,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
    .tp_richcompare = target_richcompare,
    .tp_weaklistoffset = offsetof(TargetObject, weaklist),
};

// Returns a new reference that the caller must release.
OvObject *target(int value)
{
    TargetObject *t = (TargetObject *)_OvObject_New(&Target_Type);
    t->value = value;
    // Must be null before the first weak reference is made, since both the list code and
    // target_dealloc read it.
    t->weaklist = nullptr;
    return (OvObject *)t;
}

class WeakrefTest : public ExcTest {
protected:
    // Runs before each test. The built-in types are readied before Target_Type, which builds on
    // them. Target_Type is shared by all the tests, so OvType_Ready must also return 0 for a
    // record that is already ready.
    void SetUp() override
    {
        ExcTest::SetUp();
        _Ov_ReadyTypes();
        ASSERT_EQ(OvType_Ready(&Target_Type), 0);
    }

    // Gives the repr as text. If it fails, the result is the error text in angle brackets, so a
    // failed repr shows up in the caller's comparison instead of passing a null on to str.
    static std::string repr(OvObject *o)
    {
        OvObject *r = OvObject_Repr(o);
        if (r == nullptr)
            return "<" + error() + ">";
        std::string s = str(r);
        Ov_DECREF(r);
        return s;
    }

    // Formats an address as the reprs print it: upper-case hex padded to 16 digits, so 0x1A2B
    // becomes 0000000000001A2B. The buffer has room for the 16 digits and the terminator.
    static std::string addr(const void *p)
    {
        char buf[32];
        snprintf(buf, sizeof buf, "%016llX", (unsigned long long)(uintptr_t)p);
        return buf;
    }

    // A class derived from list: its instances can be weakly referenced.
    static OvObject *list_class()
    {
        // Same as calling type("L", (list,), {}). The result is a new reference, or null with an
        // exception.
        return OvObject_CallFunction((OvObject *)&OvType_Type, "s(O){}", "L", &OvList_Type);
    }

    // Takes over the caller's reference to args, so a freshly built tuple can be passed straight
    // in. Null is returned with the exception left pending.
    static OvObject *weakref_new(OvObject *args, OvTypeObject *type = &_OvWeakref_RefType)
    {
        OvObject *r = OvObject_Call((OvObject *)type, args, nullptr);
        Ov_DECREF(args);
        return r;
    }
};

TEST_F(WeakrefTest, SharedReferencesAndListOrder)
{
    OvObject *x = target(1);
    OvObject *cb = callfix::fn([](OvObject *) { Ov_RETURN_NONE; });
    OvObject *r1 = OvWeakref_NewRef(x, nullptr);
    // None as the callback counts as no callback, so this finds the existing basic reference and
    // returns it again. r1 and r2 are one object held twice, and each hold is released at the end.
    OvObject *r2 = OvWeakref_NewRef(x, Ov_None);
    EXPECT_EQ(r1, r2);
    OvObject *c1 = OvWeakref_NewRef(x, cb);
    // A reference with a callback gets an object of its own, even when the referent and the
    // callback are both the same.
    OvObject *c2 = OvWeakref_NewRef(x, cb);
    EXPECT_NE(c1, c2);
    OvObject *p1 = OvWeakref_NewProxy(x, nullptr);
    OvObject *p2 = OvWeakref_NewProxy(x, Ov_None);
    EXPECT_EQ(p1, p2);
    EXPECT_EQ(Ov_TYPE(p1), &_OvWeakref_ProxyType);
    OvObject *via_type = weakref_new(Ov_BuildValue("(O)", x));
    EXPECT_EQ(via_type, r1);

    // Basic reference, basic proxy, then the others newest first.
    OvWeakrefObject *head = ((TargetObject *)x)->weaklist
                                ? (OvWeakrefObject *)((TargetObject *)x)->weaklist
                                : nullptr;
    std::vector<OvObject *> order;
    for (OvWeakrefObject *w = head; w != nullptr; w = w->wr_next)
        order.push_back((OvObject *)w);
    // c2 stands before c1 because a new entry with a callback goes in directly behind the basic
    // reference and the basic proxy.
    EXPECT_EQ(order, (std::vector<OvObject *>{r1, p1, c2, c1}));
    // Four entries, not seven: r1, r2 and via_type are one object, p1 and p2 are another, and c1
    // and c2 stand alone.
    EXPECT_EQ(_OvWeakref_GetWeakrefCount(head), 4);

    // A subclass instance is never shared nor placed ahead of the basic entries.
    OvObject *sub = OvObject_CallFunction((OvObject *)&OvType_Type, "s(O){}", "R",
                                          &_OvWeakref_RefType);
    ASSERT_NE(sub, nullptr) << error();
    OvObject *s1 = weakref_new(Ov_BuildValue("(O)", x), (OvTypeObject *)sub);
    OvObject *s2 = weakref_new(Ov_BuildValue("(O)", x), (OvTypeObject *)sub);
    ASSERT_NE(s1, nullptr) << error();
    EXPECT_NE(s1, s2);
    EXPECT_EQ((OvObject *)((TargetObject *)x)->weaklist, r1);
    // s2 was made last, so it follows the basic proxy directly, ahead of s1, c2 and c1.
    EXPECT_EQ((OvObject *)((OvWeakrefObject *)p1)->wr_next, s2);
    // A reference and a reference of a subclass: NotImplemented both ways, so the default
    // comparison decides.
    OvObject *ni = _OvWeakref_RefType.tp_richcompare(r1, s1, Ov_EQ);
    EXPECT_EQ(ni, Ov_NotImplemented);
    Ov_XDECREF(ni);
    ni = _OvWeakref_RefType.tp_richcompare(s1, r1, Ov_EQ);
    EXPECT_EQ(ni, Ov_NotImplemented);
    Ov_XDECREF(ni);
    // The default comparison goes by identity here, so the two are unequal although both refer to
    // x.
    EXPECT_EQ(OvObject_RichCompareBool(r1, s1, Ov_EQ), 0);

    for (OvObject *o : {r1, r2, c1, c2, p1, p2, via_type, s1, s2})
        Ov_DECREF(o);
    Ov_DECREF(sub);
    // x is still alive, so the list is empty only because each reference took itself out of it
    // when it was freed.
    EXPECT_EQ(((TargetObject *)x)->weaklist, nullptr);
    Ov_DECREF(x);
    Ov_DECREF(cb);
}

TEST_F(WeakrefTest, CallbacksRunNewestFirstAfterEveryReferenceIsDead)
{
    OvObject *x = target(1);
    std::vector<int> order;
    // Sized up front, so that each callback can find its own reference at refs[i] once the loop
    // has filled it in.
    std::vector<OvObject *> refs(3);
    std::vector<OvObject *> cbs;
    for (int i = 0; i < 3; i++) {
        // i is captured by value because it changes with each round and is gone when the callbacks
        // run. order and refs are captured by reference and must outlive the death of x.
        cbs.push_back(callfix::fn([&, i](OvObject *args) {
            order.push_back(i);
            // Every reference is already dead, its own included.
            for (OvObject *r : refs)
                EXPECT_EQ(OvWeakref_GetObject(r), Ov_None);
            // The callback's argument is the weak reference itself, not the object that died.
            EXPECT_EQ(callfix::arg(args, 0), refs[i]);
            OvObject *none = OvObject_CallObject(callfix::arg(args, 0), nullptr);
            EXPECT_EQ(none, Ov_None);
            Ov_XDECREF(none);
            // The callback in the middle of the run fails. Callback 0 comes after it, so its entry
            // in order shows that the error did not stop the rest.
            if (i == 1) {
                OvErr_SetString(OvExc_KeyError, "raised by a callback");
                return (OvObject *)nullptr;
            }
            Ov_RETURN_NONE;
        }));
        refs[i] = OvWeakref_NewRef(x, cbs[i]);
    }
    OvObject *basic = OvWeakref_NewRef(x, nullptr);
    // An exception already pending when x dies must survive both the callbacks and the printing of
    // the KeyError.
    OvErr_SetString(OvExc_ValueError, "pending before");
    {
        // The capture must be in place before x is released, since the error is printed during
        // that release.
        gcfix::StderrCapture err(interp);
        Ov_DECREF(x);
        // rfind with position 0 tests only whether the text starts this way, which leaves the rest
        // of the fn object's repr unchecked.
        EXPECT_EQ(err.text.rfind("Exception KeyError: 'raised by a callback' in <fn object", 0),
                  0u)
            << err.text;
    }
    EXPECT_EQ(order, (std::vector<int>{2, 1, 0}));
    EXPECT_EQ(error(), "ValueError: pending before");
    // A reference without a callback is cleared in the same way.
    EXPECT_EQ(OvWeakref_GetObject(basic), Ov_None);
    for (OvObject *o : refs)
        Ov_DECREF(o);
    for (OvObject *o : cbs)
        Ov_DECREF(o);
    Ov_DECREF(basic);

    // One reference alone with a callback; a reference dying with its referent never calls.
    int calls = 0;
    OvObject *cb = callfix::fn([&](OvObject *) {
        calls++;
        Ov_RETURN_NONE;
    });
    x = target(2);
    OvObject *r = OvWeakref_NewRef(x, cb);
    Ov_DECREF(x);
    // r outlives its referent here, so its callback runs exactly once.
    EXPECT_EQ(calls, 1);
    Ov_DECREF(r);
    x = target(3);
    r = OvWeakref_NewRef(x, cb);
    Ov_DECREF(r);  // the reference goes first: nothing is called later
    Ov_DECREF(x);
    EXPECT_EQ(calls, 1);
    Ov_DECREF(cb);
}

TEST_F(WeakrefTest, HashComparisonAndRepr)
{
    // Two distinct objects with equal values, so that equality of the references can only come
    // from comparing the referents.
    OvObject *a = target(7), *b = target(7);
    OvObject *ra = OvWeakref_NewRef(a, nullptr), *rb = OvWeakref_NewRef(b, nullptr);
    EXPECT_EQ(OvObject_RichCompareBool(ra, rb, Ov_EQ), 1);
    EXPECT_EQ(OvObject_Hash(ra), 7);
    EXPECT_EQ(repr(ra), "<weakref at " + addr(ra) + "; to 'target' at " + addr(a) + ">");
    Ov_DECREF(a);
    Ov_DECREF(b);
    EXPECT_EQ(OvObject_Hash(ra), 7);  // taken while alive
    // rb was never hashed while b was alive, so it has no stored hash to fall back on, unlike ra.
    EXPECT_EQ(OvObject_Hash(rb), -1);
    EXPECT_EQ(error(), "TypeError: weak object has gone away");
    // With the referents gone, comparison falls back to the identity of the references: ra differs
    // from rb although they were equal before, and still equals itself.
    EXPECT_EQ(OvObject_RichCompareBool(ra, rb, Ov_EQ), 0);
    EXPECT_EQ(OvObject_RichCompareBool(ra, ra, Ov_EQ), 1);
    OvObject *ne = OvObject_RichCompare(ra, rb, Ov_NE);
    EXPECT_EQ(ne, Ov_True);
    Ov_XDECREF(ne);
    EXPECT_EQ(repr(ra), "<weakref at " + addr(ra) + "; dead>");
    Ov_DECREF(ra);
    Ov_DECREF(rb);

    // A referent with a __name__ shows it.
    OvObject *L = list_class();
    ASSERT_NE(L, nullptr) << error();
    OvObject *rl = OvWeakref_NewRef(L, nullptr);
    // The quoted name is the type of the referent, and L is a class, so it reads 'type'. The
    // class's own name follows in parentheses.
    EXPECT_EQ(repr(rl), "<weakref at " + addr(rl) + "; to 'type' at " + addr(L) + " (L)>");
    Ov_DECREF(rl);
    Ov_DECREF(L);
}

TEST_F(WeakrefTest, CreationErrors)
{
    OvObject *one = OvInt_FromLong(1);
    EXPECT_EQ(OvWeakref_NewRef(one, nullptr), nullptr);
    EXPECT_EQ(error(), "TypeError: cannot create weak reference to 'int' object");
    EXPECT_EQ(OvWeakref_NewProxy(one, nullptr), nullptr);
    EXPECT_EQ(error(), "TypeError: cannot create weak reference to 'int' object");
    EXPECT_EQ(weakref_new(Ov_BuildValue("(O)", one)), nullptr);
    EXPECT_EQ(error(), "TypeError: cannot create weak reference to 'int' object");
    EXPECT_EQ(weakref_new(OvTuple_New(0)), nullptr);
    EXPECT_EQ(error(), "TypeError: __new__ expected at least 1 arguments, got 0");

    OvObject *x = target(1);
    OvObject *r = OvWeakref_NewRef(x, nullptr);
    OvObject *args = Ov_BuildValue("(O)", x), *kw = Ov_BuildValue("{s:i}", "k", 1);
    // The slot is called directly on a finished reference, so the keyword check in tp_init is
    // reached without going through creation.
    EXPECT_EQ(_OvWeakref_RefType.tp_init(r, args, kw), -1);
    EXPECT_EQ(error(), "TypeError: ref() does not take keyword arguments");
    OvObject *extra = Ov_BuildValue("(i)", 1);
    // Calling a reference takes no arguments; the exact message is left open.
    EXPECT_EQ(OvObject_Call(r, extra, nullptr), nullptr);
    EXPECT_NE(error(), "");
    EXPECT_EQ(OvWeakref_GetObject(one), nullptr);
    EXPECT_NE(error().find("bad argument to internal function"), std::string::npos);
    // Clearing the references of a live object is refused.
    OvObject_ClearWeakRefs(x);
    EXPECT_NE(error().find("bad argument to internal function"), std::string::npos);
    // r still reaches x, so the refused call left the list alone. The result is a borrowed
    // reference and is not released.
    EXPECT_EQ(OvWeakref_GetObject(r), x);
    for (OvObject *o : {extra, args, kw, r, x, one})
        Ov_DECREF(o);
}

TEST_F(WeakrefTest, ProxiesForwardToTheReferent)
{
    // A list subclass is used because it has sequence, number and attribute behaviour to forward,
    // which target lacks.
    OvObject *L = list_class();
    ASSERT_NE(L, nullptr) << error();
    OvObject *lst = OvObject_CallObject(L, nullptr);
    OvList_Append(lst, Ov_None);
    OvObject *p = OvWeakref_NewProxy(lst, nullptr);
    ASSERT_NE(p, nullptr) << error();
    EXPECT_EQ(Ov_TYPE(p), &_OvWeakref_ProxyType);
    EXPECT_EQ(OvObject_Size(p), 1);
    OvObject *zero = OvInt_FromLong(0);
    OvObject *item = OvObject_GetItem(p, zero);
    EXPECT_EQ(item, Ov_None);
    Ov_XDECREF(item);
    OvObject *append = OvObject_CallMethod(p, "append", "i", 5);
    EXPECT_EQ(append, Ov_None) << error();
    Ov_XDECREF(append);
    // Checked on lst itself, to show that the append reached the referent.
    EXPECT_EQ(OvList_GET_SIZE(lst), 2);
    OvObject *sl = OvSequence_GetSlice(p, 1, 2);
    EXPECT_EQ(repr(sl), "[5]");
    Ov_XDECREF(sl);
    OvObject *pair = Ov_BuildValue("[ii]", 8, 9);
    // Replacing the empty range 2..2 inserts: [None, 5] becomes [None, 5, 8, 9]. Deleting 3..4
    // then drops the 9, and the later delete of 2..3 drops the 8, leaving [None, 5] for the checks
    // that follow.
    EXPECT_EQ(OvSequence_SetSlice(p, 2, 2, pair), 0) << error();
    EXPECT_EQ(OvSequence_DelSlice(p, 3, 4), 0) << error();
    EXPECT_EQ(repr(lst), "[None, 5, 8]");
    EXPECT_EQ(OvSequence_DelSlice(p, 2, 3), 0) << error();
    Ov_DECREF(pair);
    OvObject *five = OvInt_FromLong(5);
    EXPECT_EQ(_OvWeakref_ProxyType.tp_as_sequence->sq_contains(p, five), 1);
    OvObject *sum = OvNumber_Add(p, lst);
    EXPECT_EQ(repr(sum), "[None, 5, None, 5]");
    Ov_XDECREF(sum);
    EXPECT_EQ(OvObject_IsTrue(p), 1);
    // Iteration forwards; next on a referent that is no iterator fails cleanly.
    OvObject *it = OvObject_GetIter(p);
    EXPECT_NE(it, nullptr);
    Ov_XDECREF(it);
    EXPECT_EQ(_OvWeakref_ProxyType.tp_iternext(p), nullptr);
    EXPECT_EQ(error(), "TypeError: L object is not an iterator");
    EXPECT_EQ(OvObject_Hash(p), -1);
    EXPECT_EQ(OvErr_Occurred(), OvExc_TypeError);
    OvErr_Clear();
    EXPECT_EQ(repr(p), "<weakproxy at " + addr(p) + " to L at " + addr(lst) + ">");

    // This was the last strong reference, so the list dies while p lives on as a dead proxy.
    Ov_DECREF(lst);
    struct {
        const char *what;
        // The operations capture p, five and zero by reference, so those are released only after
        // the loop. Each one tests for its own failure value, -1 or null.
        std::function<bool()> op;
    } dead[] = {
        {"len", [&] { return OvObject_Size(p) == -1; }},
        {"str", [&] { return OvObject_Str(p) == nullptr; }},
        {"attr", [&] { return OvObject_GetAttrString(p, "x") == nullptr; }},
        {"add", [&] { return OvNumber_Add(p, five) == nullptr; }},
        {"bool", [&] { return OvObject_IsTrue(p) == -1; }},
        {"item", [&] { return OvObject_GetItem(p, zero) == nullptr; }},
    };
    for (auto &c : dead) {
        EXPECT_TRUE(c.op()) << c.what;
        EXPECT_EQ(error(), "ReferenceError: weakly-referenced object no longer exists") << c.what;
    }
    // Unlike the operations above, repr works on a dead proxy and shows None in place of the
    // referent.
    EXPECT_EQ(repr(p), "<weakproxy at " + addr(p) + " to NoneType at " + addr(Ov_None) + ">");
    Ov_DECREF(p);
    Ov_DECREF(five);
    Ov_DECREF(zero);
    Ov_DECREF(L);
}

TEST_F(WeakrefTest, ProxyOfAnIteratorStepsThroughIt)
{
    int left = 2;
    OvObject *next = callfix::fn([&](OvObject *) -> OvObject * {
        if (left == 0) {
            OvErr_SetNone(OvExc_StopIteration);
            return nullptr;
        }
        // Returns the count before lowering it, so the values are 2 and then 1, after which left
        // is 0 and the iteration ends.
        return OvInt_FromLong(left--);
    });
    OvObject *It = OvObject_CallFunction((OvObject *)&OvType_Type, "s(O){sO}", "It",
                                         &OvBaseObject_Type, "next", next);
    ASSERT_NE(It, nullptr) << error();
    OvObject *it = OvObject_CallObject(It, nullptr);
    OvObject *p = OvWeakref_NewProxy(it, nullptr);
    std::vector<Ov_long> seen;
    // The loop stops at null, which could mean the end or an error. The check for a pending
    // exception below tells the two apart.
    while (OvObject *v = _OvWeakref_ProxyType.tp_iternext(p)) {
        seen.push_back(OvInt_AsLong(v));
        Ov_DECREF(v);
    }
    EXPECT_EQ(seen, (std::vector<Ov_long>{2, 1}));
    EXPECT_EQ(OvErr_Occurred(), nullptr);  // the end is a plain null
    for (OvObject *o : {p, it, It, next})
        Ov_DECREF(o);
}

TEST_F(WeakrefTest, CallableProxies)
{
    // A class is callable and can be weakly referenced: calling the proxy makes an instance.
    OvObject *L = list_class();
    OvObject *p = OvWeakref_NewProxy(L, nullptr);
    ASSERT_NE(p, nullptr);
    // The kind of proxy is chosen when it is made, by whether the referent can be called.
    EXPECT_EQ(Ov_TYPE(p), &_OvWeakref_CallableProxyType);
    // A tuple holding one tuple, so the call is L((1, 2)) and the list is filled with 1 and 2.
    OvObject *args = Ov_BuildValue("((ii))", 1, 2);
    OvObject *inst = OvObject_Call(p, args, nullptr);
    ASSERT_NE(inst, nullptr) << error();
    EXPECT_EQ(Ov_TYPE(inst), (OvTypeObject *)L);
    EXPECT_EQ(repr(inst), "[1, 2]");
    Ov_DECREF(inst);
    Ov_DECREF(args);
    // Keyword arguments pass through too.
    OvObject *D = OvObject_CallFunction((OvObject *)&OvType_Type, "s(O){}", "D", &OvDict_Type);
    OvObject *pd = OvWeakref_NewProxy(D, nullptr);
    OvObject *empty = OvTuple_New(0);
    OvObject *kw = Ov_BuildValue("{s:i}", "a", 1);
    OvObject *dinst = OvObject_Call(pd, empty, kw);
    EXPECT_EQ(repr(dinst), "{'a': 1}");
    for (OvObject *o : {dinst, kw, empty, pd, D})
        Ov_XDECREF(o);

    OvObject *x = target(1);
    OvObject *px = OvWeakref_NewProxy(x, nullptr);
    EXPECT_EQ(Ov_TYPE(px), &_OvWeakref_ProxyType);
    // With the slot null, a proxy to something that cannot be called does not look callable
    // itself.
    EXPECT_EQ(_OvWeakref_ProxyType.tp_call, nullptr);
    // Proxies of equal referents compare equal through the three-way slot.
    OvObject *y = target(1);
    OvObject *py = OvWeakref_NewProxy(y, nullptr);
    // x and y are different objects with the value 1, so a result of 0 comes from comparing the
    // referents, not the proxies.
    EXPECT_EQ(_OvWeakref_ProxyType.tp_compare(px, py), 0);
    for (OvObject *o : {py, y, px, x, p, L})
        Ov_DECREF(o);
}

TEST_F(WeakrefTest, WeakrefModule)
{
    init_weakref();
    // The start-up function leaves the module in the modules dict. The lookup gives a borrowed
    // reference, so m is not released.
    OvObject *m = OvDict_GetItemString(interp->modules, "_weakref");
    ASSERT_NE(m, nullptr) << error();
    OvObject *d = OvModule_GetDict(m);
    EXPECT_EQ(OvDict_GetItemString(d, "ref"), (OvObject *)&_OvWeakref_RefType);
    EXPECT_EQ(OvDict_GetItemString(d, "ReferenceType"), (OvObject *)&_OvWeakref_RefType);
    EXPECT_EQ(OvDict_GetItemString(d, "ProxyType"), (OvObject *)&_OvWeakref_ProxyType);
    EXPECT_EQ(OvDict_GetItemString(d, "CallableProxyType"),
              (OvObject *)&_OvWeakref_CallableProxyType);
    EXPECT_EQ(str(OvDict_GetItemString(d, "__doc__")), "Weak-reference support module.");
    // Returns a borrowed reference from the module's dict, or null if there is no such name.
    auto fn = [&](const char *name) { return OvDict_GetItemString(d, name); };

    OvObject *one = OvInt_FromLong(1);
    OvObject *x = target(1);
    OvObject *cb = callfix::fn([](OvObject *) { Ov_RETURN_NONE; });
    OvObject *r1 = OvWeakref_NewRef(x, nullptr);
    OvObject *r2 = OvWeakref_NewRef(x, cb);
    struct {
        OvObject *obj;
        // An int cannot be weakly referenced, yet both functions accept it: the count is 0 and the
        // list is empty, with no exception.
        Ov_long count;
    } counts[] = {{one, 0}, {x, 2}};
    for (auto &c : counts) {
        OvObject *n = OvObject_CallFunctionObjArgs(fn("getweakrefcount"), c.obj, nullptr);
        EXPECT_EQ(OvInt_AsLong(n), c.count);
        Ov_XDECREF(n);
        OvObject *refs = OvObject_CallFunctionObjArgs(fn("getweakrefs"), c.obj, nullptr);
        ASSERT_NE(refs, nullptr);
        EXPECT_EQ(OvList_GET_SIZE(refs), c.count);
        if (c.count == 2) {
            // Same order as the object's own list: the basic reference first, then the one with a
            // callback.
            EXPECT_EQ(OvList_GET_ITEM(refs, 0), r1);
            EXPECT_EQ(OvList_GET_ITEM(refs, 1), r2);
        }
        Ov_DECREF(refs);
    }

    OvObject *p1 = OvObject_CallFunctionObjArgs(fn("proxy"), x, nullptr);
    OvObject *p2 = OvObject_CallFunctionObjArgs(fn("proxy"), x, Ov_None, nullptr);
    OvObject *p3 = OvObject_CallFunctionObjArgs(fn("proxy"), x, cb, nullptr);
    EXPECT_EQ(p1, p2);
    EXPECT_NE(p1, p3);
    EXPECT_EQ(OvObject_CallFunctionObjArgs(fn("proxy"), one, nullptr), nullptr);
    EXPECT_EQ(error(), "TypeError: cannot create weak reference to 'int' object");

    // _remove_dead_weakref: a live reference stays, a dead one goes, a missing key is fine.
    OvObject *y = target(2);
    OvObject *dead = OvWeakref_NewRef(y, nullptr);
    Ov_DECREF(y);
    OvObject *dict = OvDict_New();
    OvDict_SetItemString(dict, "live", r1);
    OvDict_SetItemString(dict, "dead", dead);
    OvDict_SetItemString(dict, "int", one);
    OvObject *remove = fn("_remove_dead_weakref");
    struct {
        const char *key;
        const char *error;
        // The cases share one dict and run in order, so the sizes build on each other: 3 entries
        // at the start, 2 once "dead" is removed, and 2 from then on.
        Ov_ssize_t size_after;
    } cases[] = {
        {"live", "", 3}, {"dead", "", 2}, {"missing", "", 2},
        {"int", "TypeError: not a weakref", 2},
    };
    for (auto &c : cases) {
        OvObject *r = OvObject_CallFunction(remove, "Os", dict, c.key);
        // error() is asked only after a failure; a successful call is compared as the empty
        // string.
        EXPECT_EQ(r == nullptr ? error() : "", c.error) << c.key;
        if (r != nullptr) {
            EXPECT_EQ(r, Ov_None);
        }
        Ov_XDECREF(r);
        EXPECT_EQ(OvDict_Size(dict), c.size_after) << c.key;
    }
    // The first argument must be a dict, so the int 1 is refused.
    EXPECT_EQ(OvObject_CallFunction(remove, "is", 1, "k"), nullptr);
    EXPECT_NE(error(), "");

    for (OvObject *o : {dict, dead, p1, p2, p3, r1, r2, cb, x, one})
        Ov_DECREF(o);
}

}  // namespace
