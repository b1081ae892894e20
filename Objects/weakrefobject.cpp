// Weak references and proxies: the reference type, the two proxy types and the per-object
// list of references with its clearing protocol.
#include "internal/core.h"

#include <initializer_list>

// Keeps, for each referent, a doubly linked list of the weak references and proxies that point to
// it, with the list head stored in the referent itself. The front of the list is ordered: the
// shared callback-less reference, then the shared callback-less proxy, then the others; find_basic
// and the insert functions depend on that order. A reference does not own its referent, and
// wr_object becomes Ov_None once it is cut loose. Proxy slots first turn proxies into counted
// referents through Unwrapped and then forward the operation. When a referent dies,
// OvObject_ClearWeakRefs empties the list before it runs callbacks.
OV_SOURCE_FILE("Objects\\weakrefobject");

namespace {

// The head slot lives inside the referent, so this is valid only for an object whose type passes
// check_supports.
inline OvWeakrefObject **list_head(OvObject *ob)
{
    return (OvWeakrefObject **)OvObject_GET_WEAKREFS_LISTPTR(ob);
}

// Cuts the reference loose from its referent's list; the callback stays in place.
void clear_weakref(OvWeakrefObject *self)
{
    // Ov_None marks a reference already cut loose, so a second call does nothing. No count is
    // dropped here, because the referent was never owned.
    if (self->wr_object != Ov_None) {
        // The slot is found through wr_object, so it must be taken before that field is
        // overwritten.
        OvWeakrefObject **list = list_head(self->wr_object);
        if (*list == self)
            *list = self->wr_next;
        self->wr_object = Ov_None;
        if (self->wr_prev != nullptr)
            self->wr_prev->wr_next = self->wr_next;
        if (self->wr_next != nullptr)
            self->wr_next->wr_prev = self->wr_prev;
        self->wr_prev = nullptr;
        self->wr_next = nullptr;
    }
}

// Detaches the reference and drops its callback.
void detach(OvWeakrefObject *self)
{
    // Unlinking comes first: dropping the callback may run other code, which must not find this
    // reference still on the list.
    clear_weakref(self);
    Ov_CLEAR(self->wr_callback);
}

// The shared callback-less reference and proxy at the front of a list, when there are any.
void find_basic(OvWeakrefObject *head, OvWeakrefObject **refp, OvWeakrefObject **proxyp)
{
    *refp = nullptr;
    *proxyp = nullptr;
    // Basic entries stand only at the front, so a callback on the head rules out both.
    if (head == nullptr || head->wr_callback != nullptr)
        return;
    OvWeakrefObject *candidate = head;
    // The exact type test keeps a callback-less subclass instance from being taken for the shared
    // reference.
    if (OvWeakref_CheckRefExact(head)) {
        *refp = head;
        candidate = head->wr_next;
    }
    if (candidate != nullptr && candidate->wr_callback == nullptr &&
        OvWeakref_CheckProxy(candidate))
        *proxyp = candidate;
}

void insert_head(OvWeakrefObject *self, OvWeakrefObject **list)
{
    OvWeakrefObject *next = *list;
    self->wr_prev = nullptr;
    self->wr_next = next;
    if (next != nullptr)
        next->wr_prev = self;
    *list = self;
}

void insert_after(OvWeakrefObject *self, OvWeakrefObject *prev)
{
    self->wr_prev = prev;
    self->wr_next = prev->wr_next;
    if (prev->wr_next != nullptr)
        prev->wr_next->wr_prev = self;
    prev->wr_next = self;
}

// A reference with a callback (or of a subclass) goes after the basic entries.
void insert_other(OvWeakrefObject *self, OvWeakrefObject **list)
{
    OvWeakrefObject *ref, *proxy;
    find_basic(*list, &ref, &proxy);
    // Going behind the last basic entry keeps the front of the list in the order that find_basic
    // expects.
    OvWeakrefObject *prev = proxy != nullptr ? proxy : ref;
    if (prev == nullptr)
        insert_head(self, list);
    else
        insert_after(self, prev);
}

void init_weakref(OvWeakrefObject *self, OvObject *ob, OvObject *callback)
{
    // ob is stored without taking a count, which is what makes the reference weak; the callback is
    // owned.
    self->wr_object = ob;
    Ov_XINCREF(callback);
    self->wr_callback = callback;
    self->hash = -1;
    self->wr_prev = nullptr;
    self->wr_next = nullptr;
}

// Makes a reference that is not yet on any list; the caller has to insert it. The fields are
// filled in before tracking starts, since the collector reads wr_callback through
// weakref_traverse.
OvWeakrefObject *new_weakref(OvObject *ob, OvObject *callback)
{
    OvWeakrefObject *result = OvObject_GC_New(OvWeakrefObject, &_OvWeakref_RefType);
    if (result == nullptr)
        return nullptr;
    init_weakref(result, ob, callback);
    OvObject_GC_Track(result);
    return result;
}

bool check_supports(OvObject *ob)
{
    if (OvType_SUPPORTS_WEAKREFS(Ov_TYPE(ob)))
        return true;
    OvErr_Format(OvExc_TypeError, "cannot create weak reference to '%s' object",
                 Ov_TYPE(ob)->tp_name);
    return false;
}

// Calls callback(ref); a failure is reported as unraisable, naming the callback.
void run_callback(OvObject *ref, OvObject *callback)
{
    OvObject *res = OvObject_CallFunctionObjArgs(callback, ref, nullptr);
    if (res == nullptr)
        OvErr_WriteUnraisable(callback);
    else
        Ov_DECREF(res);
}

inline bool is_dead(OvWeakrefObject *self)
{
    // A count of zero covers the time when the referent is being torn down but its list has not
    // been cleared yet.
    return self->wr_object == Ov_None || Ov_REFCNT(self->wr_object) <= 0;
}

// ---------------------------------------------------------------------------------------------
// The reference type.

void weakref_dealloc(OvObject *self)
{
    OvObject_GC_UnTrack(self);
    detach((OvWeakrefObject *)self);
    Ov_TYPE(self)->tp_free(self);
}

int weakref_traverse(OvObject *self, OvVisitProc visit, void *arg)
{
    // Only the callback is visited: wr_object holds no count, and reporting it would make the
    // collector subtract a reference that does not exist.
    Ov_VISIT(((OvWeakrefObject *)self)->wr_callback);
    return 0;
}

int weakref_clear(OvObject *self)
{
    detach((OvWeakrefObject *)self);
    return 0;
}

OvObject *weakref_call(OvObject *self, OvObject *args, OvObject *kw)
{
    static const char *kwlist[] = {nullptr};
    if (!OvArg_ParseTupleAndKeywords(args, kw, ":__call__", (char **)kwlist))
        return nullptr;
    // After clearing, wr_object is None, so calling a dead reference gives None rather than an
    // error.
    OvObject *ob = OvWeakref_GET_OBJECT(self);
    Ov_INCREF(ob);
    return ob;
}

Ov_long weakref_hash(OvObject *self_)
{
    OvWeakrefObject *self = (OvWeakrefObject *)self_;
    // A hash taken while the referent lived stays usable after its death, so a dictionary key can
    // still be found. -1 means not computed yet, and a failed OvObject_Hash leaves it so.
    if (self->hash != -1)
        return self->hash;
    if (is_dead(self)) {
        OvErr_SetString(OvExc_TypeError, "weak object has gone away");
        return -1;
    }
    self->hash = OvObject_Hash(self->wr_object);
    return self->hash;
}

OvObject *weakref_repr(OvObject *self_)
{
    OvWeakrefObject *self = (OvWeakrefObject *)self_;
    char buf[256];
    if (is_dead(self)) {
        OvOS_snprintf(buf, sizeof buf, "<weakref at %p; dead>", (void *)self);
        return OvString_FromString(buf);
    }
    OvObject *ob = self->wr_object;
    Ov_INCREF(ob);  // the attribute lookup may run code that drops the last reference
    OvObject *name = OvObject_GetAttrString(ob, "__name__");
    if (name == nullptr)
        OvErr_Clear();
    if (name != nullptr && OvString_Check(name))
        OvOS_snprintf(buf, sizeof buf, "<weakref at %p; to '%.50s' at %p (%s)>", (void *)self,
                      Ov_TYPE(ob)->tp_name, (void *)ob, OvString_AS_STRING(name));
    else
        OvOS_snprintf(buf, sizeof buf, "<weakref at %p; to '%.50s' at %p>", (void *)self,
                      Ov_TYPE(ob)->tp_name, (void *)ob);
    Ov_XDECREF(name);
    Ov_DECREF(ob);
    return OvString_FromString(buf);
}

// Equality of live references is that of their referents; dead ones equal only themselves.
OvObject *weakref_richcompare(OvObject *self, OvObject *other, int op)
{
    if ((op != Ov_EQ && op != Ov_NE) || Ov_TYPE(self) != Ov_TYPE(other))
        Ov_RETURN_NOTIMPLEMENTED;
    OvWeakrefObject *a = (OvWeakrefObject *)self, *b = (OvWeakrefObject *)other;
    // Two different dead references are unequal even if they once had the same referent, because
    // identity decides here.
    if (is_dead(a) || is_dead(b)) {
        bool eq = self == other;
        return OvBool_FromLong(op == Ov_EQ ? eq : !eq);
    }
    OvObject *x = a->wr_object, *y = b->wr_object;
    Ov_INCREF(x);
    Ov_INCREF(y);
    OvObject *res = OvObject_RichCompare(x, y, op);
    Ov_DECREF(x);
    Ov_DECREF(y);
    return res;
}

OvObject *weakref_new(OvTypeObject *type, OvObject *args, OvObject *)
{
    OvObject *ob, *callback = nullptr;
    if (!OvArg_UnpackTuple(args, "__new__", 1, 2, &ob, &callback))
        return nullptr;
    if (!check_supports(ob))
        return nullptr;
    if (callback == Ov_None)
        callback = nullptr;
    OvWeakrefObject **list = list_head(ob);
    // Only a plain reference without a callback is shared; with a callback or a subclass every
    // call makes a new object.
    if (callback == nullptr && type == &_OvWeakref_RefType) {
        OvWeakrefObject *ref, *proxy;
        find_basic(*list, &ref, &proxy);
        if (ref != nullptr) {
            Ov_INCREF(ref);
            return (OvObject *)ref;
        }
    }
    OvWeakrefObject *self = (OvWeakrefObject *)type->tp_alloc(type, 0);
    if (self == nullptr)
        return nullptr;
    init_weakref(self, ob, callback);
    // The allocation may have run the collector, so the list is read again.
    if (callback == nullptr && type == &_OvWeakref_RefType)
        insert_head(self, list);
    else
        insert_other(self, list);
    return (OvObject *)self;
}

int weakref_init(OvObject *, OvObject *args, OvObject *kwargs)
{
    OvObject *tmp;
    if (!_OvArg_NoKeywords("ref()", kwargs))
        return -1;
    // The arguments were already used by weakref_new; here they are only counted, and both land in
    // the same unused variable. Keywords are refused above because weakref_new ignores them.
    if (!OvArg_UnpackTuple(args, "__init__", 1, 2, &tmp, &tmp))
        return -1;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Proxies: operations go to the referent.

// Replaces a proxy operand by its referent (a new reference either way); null with
// ReferenceError when the proxy is dead.
OvObject *unwrap(OvObject *o)
{
    if (OvWeakref_CheckProxy(o)) {
        OvWeakrefObject *p = (OvWeakrefObject *)o;
        if (is_dead(p)) {
            OvErr_SetString(OvExc_ReferenceError, "weakly-referenced object no longer exists");
            return nullptr;
        }
        o = p->wr_object;
    }
    Ov_INCREF(o);
    return o;
}

// Holds the unwrapped operands for the length of one forwarded operation: the operation may
// run code that drops the last other reference to the referent.
struct Unwrapped {
    // Slot i belongs to operand i, for at most three operands; it stays null for a null operand
    // and for those from the first failure on.
    OvObject *v[3] = {nullptr, nullptr, nullptr};
    // False means that an exception from unwrap is pending, so the forwarder must return its error
    // value.
    bool ok = true;

    explicit Unwrapped(std::initializer_list<OvObject *> ops)
    {
        int i = 0;
        for (OvObject *o : ops) {
            if (o != nullptr && ok) {
                v[i] = unwrap(o);
                ok = v[i] != nullptr;
            }
            i++;
        }
    }
    ~Unwrapped()
    {
        // Runs after the forwarded result has been computed, so a referent whose last count is
        // held here dies only now.
        for (OvObject *o : v)
            Ov_XDECREF(o);
    }
    // A copy would drop the same counts a second time.
    Unwrapped(const Unwrapped &) = delete;
    Unwrapped &operator=(const Unwrapped &) = delete;
};

// F is a template argument, so each instance has the plain slot signature and can stand directly
// in the tables below.
template <OvObject *(*F)(OvObject *)>
OvObject *proxy_unary(OvObject *proxy)
{
    Unwrapped u{proxy};
    return u.ok ? F(u.v[0]) : nullptr;
}

// Both operands are unwrapped because the proxy may be on either side: 5 + p arrives here with b
// as the proxy.
template <OvObject *(*F)(OvObject *, OvObject *)>
OvObject *proxy_binary(OvObject *a, OvObject *b)
{
    Unwrapped u{a, b};
    return u.ok ? F(u.v[0], u.v[1]) : nullptr;
}

template <OvObject *(*F)(OvObject *, OvObject *, OvObject *)>
OvObject *proxy_ternary(OvObject *a, OvObject *b, OvObject *c)
{
    Unwrapped u{a, b, c};
    return u.ok ? F(u.v[0], u.v[1], u.v[2] != nullptr ? u.v[2] : c) : nullptr;
}

// Frees directly instead of through tp_free as weakref_dealloc does, since neither proxy type sets
// Ov_TPFLAGS_BASETYPE.
void proxy_dealloc(OvObject *self)
{
    OvObject_GC_UnTrack(self);
    detach((OvWeakrefObject *)self);
    OvObject_GC_Del(self);
}

OvObject *proxy_getattr(OvObject *proxy, OvObject *name)
{
    // The name is unwrapped too, so it may be a proxy itself. proxy_setattr passes name and value
    // on untouched, so a proxy given as the value is stored as the proxy.
    Unwrapped u{proxy, name};
    return u.ok ? OvObject_GetAttr(u.v[0], u.v[1]) : nullptr;
}

int proxy_setattr(OvObject *proxy, OvObject *name, OvObject *value)
{
    Unwrapped u{proxy};
    return u.ok ? OvObject_SetAttr(u.v[0], name, value) : -1;
}

int proxy_compare(OvObject *a, OvObject *b)
{
    Unwrapped u{a, b};
    // -1 is also the normal answer for "less", so a caller has to look for a pending exception.
    return u.ok ? OvObject_Compare(u.v[0], u.v[1]) : -1;
}

OvObject *proxy_repr(OvObject *self)
{
    // Not unwrapped: the text describes the proxy itself and is available for a dead one too,
    // where unwrap would raise.
    OvObject *ob = OvWeakref_GET_OBJECT(self);
    char buf[160];
    OvOS_snprintf(buf, sizeof buf, "<weakproxy at %p to %.100s at %p>", (void *)self,
                  Ov_TYPE(ob)->tp_name, (void *)ob);
    return OvString_FromString(buf);
}

int proxy_nonzero(OvObject *proxy)
{
    Unwrapped u{proxy};
    return u.ok ? OvObject_IsTrue(u.v[0]) : -1;
}

OvObject *power(OvObject *a, OvObject *b, OvObject *c) { return OvNumber_Power(a, b, c); }
OvObject *inplace_power(OvObject *a, OvObject *b, OvObject *c)
{
    return OvNumber_InPlacePower(a, b, c);
}

Ov_ssize_t proxy_length(OvObject *proxy)
{
    Unwrapped u{proxy};
    if (!u.ok)
        return -1;
    OvObject *o = u.v[0];
    OvTypeObject *tp = Ov_TYPE(o);
    // The same proxy slots serve every kind of referent, so the length slot to use is found at
    // each call, sequence first, then mapping.
    if (tp->tp_as_sequence != nullptr && tp->tp_as_sequence->sq_length != nullptr)
        return tp->tp_as_sequence->sq_length(o);
    if (tp->tp_as_mapping != nullptr && tp->tp_as_mapping->mp_length != nullptr)
        return tp->tp_as_mapping->mp_length(o);
    OvErr_Format(OvExc_TypeError, "object of type '%.200s' has no len()", tp->tp_name);
    return -1;
}

OvObject *proxy_slice(OvObject *proxy, Ov_ssize_t i, Ov_ssize_t j)
{
    Unwrapped u{proxy};
    return u.ok ? OvSequence_GetSlice(u.v[0], i, j) : nullptr;
}

int proxy_ass_slice(OvObject *proxy, Ov_ssize_t i, Ov_ssize_t j, OvObject *value)
{
    Unwrapped u{proxy};
    return u.ok ? OvSequence_SetSlice(u.v[0], i, j, value) : -1;
}

int proxy_contains(OvObject *proxy, OvObject *value)
{
    Unwrapped u{proxy};
    if (!u.ok)
        return -1;
    OvObject *o = u.v[0];
    OvSequenceMethods *sq = Ov_TYPE(o)->tp_as_sequence;
    // The flag says that the type's sequence table has an sq_contains field at all, so it is
    // tested before the field is read. Otherwise the referent is searched by iteration.
    if (sq != nullptr && OvType_HasFeature(Ov_TYPE(o), Ov_TPFLAGS_HAVE_SEQUENCE_IN) &&
        sq->sq_contains != nullptr)
        return sq->sq_contains(o, value);
    return (int)_OvSequence_IterSearch(o, value, OV_ITERSEARCH_CONTAINS);
}

OvObject *proxy_getitem(OvObject *proxy, OvObject *key)
{
    Unwrapped u{proxy, key};
    return u.ok ? OvObject_GetItem(u.v[0], u.v[1]) : nullptr;
}

int proxy_setitem(OvObject *proxy, OvObject *key, OvObject *value)
{
    Unwrapped u{proxy};
    if (!u.ok)
        return -1;
    // Deletion arrives through the same slot as assignment, with a null value.
    return value == nullptr ? OvObject_DelItem(u.v[0], key) : OvObject_SetItem(u.v[0], key, value);
}

OvObject *proxy_iter(OvObject *proxy)
{
    Unwrapped u{proxy};
    return u.ok ? OvObject_GetIter(u.v[0]) : nullptr;
}

OvObject *proxy_iternext(OvObject *proxy)
{
    Unwrapped u{proxy};
    if (!u.ok)
        return nullptr;
    OvObject *o = u.v[0];
    OvIterNextFunc next = OvType_HasFeature(Ov_TYPE(o), Ov_TPFLAGS_HAVE_ITER)
                              ? Ov_TYPE(o)->tp_iternext
                              : nullptr;
    // Both proxy types fill tp_iternext whatever the referent is, so whether the referent really
    // is an iterator can only be checked here.
    if (next == nullptr || next == _OvObject_NextNotImplemented) {
        OvErr_Format(OvExc_TypeError, "%.200s object is not an iterator", Ov_TYPE(o)->tp_name);
        return nullptr;
    }
    OvObject *res = next(o);
    // Null without an exception is the slot's normal end signal, so StopIteration is turned into
    // that; other errors stay pending.
    if (res == nullptr && OvErr_ExceptionMatches(OvExc_StopIteration))
        OvErr_Clear();
    return res;
}

OvObject *proxy_call(OvObject *proxy, OvObject *args, OvObject *kw)
{
    Unwrapped u{proxy};
    return u.ok ? OvEval_CallObjectWithKeywords(u.v[0], args, kw) : nullptr;
}

OvObject *proxy_unicode(OvObject *proxy, OvObject *)
{
    Unwrapped u{proxy};
    return u.ok ? OvObject_CallMethod(u.v[0], "__unicode__", "") : nullptr;
}

OvMethodDef proxy_methods[] = {
    {"__unicode__", proxy_unicode, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// The proxy types set Ov_TPFLAGS_CHECKTYPES, so these slots receive operands of mixed types as
// they are, and nb_coerce can stay null.
OvNumberMethods proxy_as_number = {
    .nb_add = proxy_binary<OvNumber_Add>,
    .nb_subtract = proxy_binary<OvNumber_Subtract>,
    .nb_multiply = proxy_binary<OvNumber_Multiply>,
    .nb_divide = proxy_binary<OvNumber_Divide>,
    .nb_remainder = proxy_binary<OvNumber_Remainder>,
    .nb_divmod = proxy_binary<OvNumber_Divmod>,
    .nb_power = proxy_ternary<power>,
    .nb_negative = proxy_unary<OvNumber_Negative>,
    .nb_positive = proxy_unary<OvNumber_Positive>,
    .nb_absolute = proxy_unary<OvNumber_Absolute>,
    .nb_nonzero = proxy_nonzero,
    .nb_invert = proxy_unary<OvNumber_Invert>,
    .nb_lshift = proxy_binary<OvNumber_Lshift>,
    .nb_rshift = proxy_binary<OvNumber_Rshift>,
    .nb_and = proxy_binary<OvNumber_And>,
    .nb_xor = proxy_binary<OvNumber_Xor>,
    .nb_or = proxy_binary<OvNumber_Or>,
    .nb_coerce = nullptr,
    .nb_int = proxy_unary<OvNumber_Int>,
    .nb_long = proxy_unary<OvNumber_Long>,
    .nb_float = proxy_unary<OvNumber_Float>,
    .nb_oct = nullptr,
    .nb_hex = nullptr,
    .nb_inplace_add = proxy_binary<OvNumber_InPlaceAdd>,
    .nb_inplace_subtract = proxy_binary<OvNumber_InPlaceSubtract>,
    .nb_inplace_multiply = proxy_binary<OvNumber_InPlaceMultiply>,
    .nb_inplace_divide = proxy_binary<OvNumber_InPlaceDivide>,
    .nb_inplace_remainder = proxy_binary<OvNumber_InPlaceRemainder>,
    .nb_inplace_power = proxy_ternary<inplace_power>,
    .nb_inplace_lshift = proxy_binary<OvNumber_InPlaceLshift>,
    .nb_inplace_rshift = proxy_binary<OvNumber_InPlaceRshift>,
    .nb_inplace_and = proxy_binary<OvNumber_InPlaceAnd>,
    .nb_inplace_xor = proxy_binary<OvNumber_InPlaceXor>,
    .nb_inplace_or = proxy_binary<OvNumber_InPlaceOr>,
    .nb_floor_divide = proxy_binary<OvNumber_FloorDivide>,
    .nb_true_divide = proxy_binary<OvNumber_TrueDivide>,
    .nb_inplace_floor_divide = proxy_binary<OvNumber_InPlaceFloorDivide>,
    .nb_inplace_true_divide = proxy_binary<OvNumber_InPlaceTrueDivide>,
    .nb_index = proxy_unary<OvNumber_Index>,
};

// No item or concatenation slot is set: p[i] goes through proxy_getitem and + through nb_add, and
// both OvObject_GetItem and OvNumber_Add deal with sequences too.
OvSequenceMethods proxy_as_sequence = {
    .sq_length = proxy_length,
    .sq_slice = proxy_slice,
    .sq_ass_slice = proxy_ass_slice,
    .sq_contains = proxy_contains,
};

OvMappingMethods proxy_as_mapping = {
    .mp_length = proxy_length,
    .mp_subscript = proxy_getitem,
    .mp_ass_subscript = proxy_setitem,
};

}  // namespace

extern "C" {

OvTypeObject _OvWeakref_RefType = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "weakref",
    .tp_basicsize = sizeof(OvWeakrefObject),
    .tp_itemsize = 0,
    .tp_dealloc = weakref_dealloc,
    .tp_repr = weakref_repr,
    .tp_hash = weakref_hash,
    .tp_call = weakref_call,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC | Ov_TPFLAGS_BASETYPE,
    .tp_traverse = weakref_traverse,
    .tp_clear = weakref_clear,
    .tp_richcompare = weakref_richcompare,
    .tp_init = weakref_init,
    .tp_alloc = OvType_GenericAlloc,
    .tp_new = weakref_new,
    .tp_free = OvObject_GC_Del,
};

// Instances have the same size and the same traverse and clear functions as those of
// _OvWeakref_RefType, which lets OvWeakref_NewProxy change the type of an object allocated as a
// reference.
OvTypeObject _OvWeakref_ProxyType = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "weakproxy",
    .tp_basicsize = sizeof(OvWeakrefObject),
    .tp_itemsize = 0,
    .tp_dealloc = proxy_dealloc,
    .tp_compare = proxy_compare,
    .tp_repr = proxy_repr,
    .tp_as_number = &proxy_as_number,
    .tp_as_sequence = &proxy_as_sequence,
    .tp_as_mapping = &proxy_as_mapping,
    .tp_str = proxy_unary<OvObject_Str>,
    .tp_getattro = proxy_getattr,
    .tp_setattro = proxy_setattr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC | Ov_TPFLAGS_CHECKTYPES,
    .tp_traverse = weakref_traverse,
    .tp_clear = weakref_clear,
    .tp_iter = proxy_iter,
    .tp_iternext = proxy_iternext,
    .tp_methods = proxy_methods,
};

// Kept apart from the plain proxy type because a filled tp_call there would make every proxy look
// callable.
OvTypeObject _OvWeakref_CallableProxyType = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "weakcallableproxy",
    .tp_basicsize = sizeof(OvWeakrefObject),
    .tp_itemsize = 0,
    .tp_dealloc = proxy_dealloc,
    .tp_compare = proxy_compare,
    .tp_repr = proxy_repr,
    .tp_as_number = &proxy_as_number,
    .tp_as_sequence = &proxy_as_sequence,
    .tp_as_mapping = &proxy_as_mapping,
    .tp_call = proxy_call,
    .tp_str = proxy_unary<OvObject_Str>,
    .tp_getattro = proxy_getattr,
    .tp_setattro = proxy_setattr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC | Ov_TPFLAGS_CHECKTYPES,
    .tp_traverse = weakref_traverse,
    .tp_clear = weakref_clear,
    .tp_iter = proxy_iter,
    .tp_iternext = proxy_iternext,
};

OvObject *OvWeakref_NewRef(OvObject *ob, OvObject *callback)
{
    if (!check_supports(ob))
        return nullptr;
    if (callback == Ov_None)
        callback = nullptr;
    OvWeakrefObject **list = list_head(ob);
    OvWeakrefObject *ref, *proxy;
    find_basic(*list, &ref, &proxy);
    if (callback == nullptr && ref != nullptr) {
        Ov_INCREF(ref);
        return (OvObject *)ref;
    }
    OvWeakrefObject *result = new_weakref(ob, callback);
    if (result == nullptr)
        return nullptr;
    // The allocation may have run the collector, which can change the list.
    if (callback == nullptr) {
        find_basic(*list, &ref, &proxy);
        if (ref != nullptr) {
            // result is on no list and its links are null, so its deallocation leaves the
            // referent's list alone.
            Ov_DECREF(result);
            Ov_INCREF(ref);
            return (OvObject *)ref;
        }
        insert_head(result, list);
    } else {
        insert_other(result, list);
    }
    return (OvObject *)result;
}

OvObject *OvWeakref_NewProxy(OvObject *ob, OvObject *callback)
{
    if (!check_supports(ob))
        return nullptr;
    if (callback == Ov_None)
        callback = nullptr;
    OvWeakrefObject **list = list_head(ob);
    OvWeakrefObject *ref, *proxy;
    find_basic(*list, &ref, &proxy);
    if (callback == nullptr && proxy != nullptr) {
        Ov_INCREF(proxy);
        return (OvObject *)proxy;
    }
    OvWeakrefObject *result = new_weakref(ob, callback);
    if (result == nullptr)
        return nullptr;
    // Set before insertion, because find_basic tells entries apart by type, and before any
    // release, so that proxy_dealloc is the one to run. Callability is decided once, at creation.
    Ov_TYPE(result) =
        OvCallable_Check(ob) ? &_OvWeakref_CallableProxyType : &_OvWeakref_ProxyType;
    // Searched again because the allocation may have run the collector: the earlier entries may be
    // gone, or a shared proxy may have appeared.
    find_basic(*list, &ref, &proxy);
    if (callback == nullptr) {
        if (proxy != nullptr) {
            Ov_DECREF(result);
            Ov_INCREF(proxy);
            return (OvObject *)proxy;
        }
        if (ref != nullptr)
            insert_after(result, ref);
        else
            insert_head(result, list);
    } else {
        insert_other(result, list);
    }
    return (OvObject *)result;
}

OvObject *OvWeakref_GetObject(OvObject *ref)
{
    if (ref == nullptr || !OvWeakref_Check(ref)) {
        OvErr_BadInternalCallHere();
        return nullptr;
    }
    // The result is borrowed, and is None after clearing; a caller that keeps it must take its own
    // count.
    return OvWeakref_GET_OBJECT(ref);
}

Ov_ssize_t _OvWeakref_GetWeakrefCount(OvWeakrefObject *head)
{
    Ov_ssize_t count = 0;
    for (; head != nullptr; head = head->wr_next)
        count++;
    return count;
}

void _OvWeakref_ClearRef(OvWeakrefObject *self)
{
    // The callback stays with the reference, but OvObject_ClearWeakRefs no longer finds it on the
    // list, so calling it is left to the caller.
    clear_weakref(self);
}

void OvObject_ClearWeakRefs(OvObject *object)
{
    // Meant for the deallocation of object, when its count is exactly zero; an object still in use
    // is refused.
    if (object == nullptr || !OvType_SUPPORTS_WEAKREFS(Ov_TYPE(object)) ||
        Ov_REFCNT(object) != 0) {
        OvErr_BadInternalCallHere();
        return;
    }
    OvWeakrefObject **list = list_head(object);
    // The shared callback-less reference and proxy die without calling anything.
    if (*list != nullptr && (*list)->wr_callback == nullptr) {
        // After the first detach the head is the next entry, which may be the shared proxy.
        // Callback-less subclass references further back take the general path below with a null
        // callback.
        detach(*list);
        if (*list != nullptr && (*list)->wr_callback == nullptr)
            detach(*list);
    }
    if (*list == nullptr)
        return;

    const Ov_ssize_t count = _OvWeakref_GetWeakrefCount(*list);
    OvObject *err_type, *err_value, *err_tb;
    // An object can be freed while an exception is on its way up, and the callbacks must not run
    // with it set or lose it.
    OvErr_Fetch(&err_type, &err_value, &err_tb);

    if (count == 1) {
        OvWeakrefObject *current = *list;
        OvObject *callback = current->wr_callback;
        // The callback's count moves to the local variable, and the reference is cleared before
        // the call, so the callback sees a dead reference.
        current->wr_callback = nullptr;
        clear_weakref(current);
        if (callback != nullptr) {
            // A reference with a count of zero is itself being freed and cannot be handed to a
            // callback.
            if (Ov_REFCNT((OvObject *)current) > 0)
                run_callback((OvObject *)current, callback);
            Ov_DECREF(callback);
        }
    } else {
        // Every reference is dead before the first callback runs.
        OvObject *tuple = OvTuple_New(count * 2);
        if (tuple == nullptr) {
            // No room to keep the callbacks: they are dropped uncalled, but no reference
            // may stay on the object that is being freed.
            while (*list != nullptr)
                detach(*list);
            if (err_type != nullptr) {
                // A newer error from the failed allocation wins over the saved one, whose three
                // counts must then be dropped.
                if (OvErr_Occurred() != nullptr) {
                    Ov_XDECREF(err_type);
                    Ov_XDECREF(err_value);
                    Ov_XDECREF(err_tb);
                } else {
                    OvErr_Restore(err_type, err_value, err_tb);
                }
            }
            return;
        }
        // Pairs are packed without gaps: with three references of which the second is being freed,
        // filled ends at 2, slots 0 to 3 are used and 4 and 5 stay null.
        Ov_ssize_t filled = 0;
        for (Ov_ssize_t i = 0; i < count && *list != nullptr; i++) {
            OvWeakrefObject *current = *list;
            OvObject *callback = current->wr_callback;
            current->wr_callback = nullptr;
            if (Ov_REFCNT((OvObject *)current) > 0) {
                // The tuple takes over this count and keeps the reference alive even if an earlier
                // callback drops the last outside one.
                Ov_INCREF(current);
                OvTuple_SET_ITEM(tuple, filled * 2, (OvObject *)current);
                OvTuple_SET_ITEM(tuple, filled * 2 + 1, callback);  // moved, may be null
                filled++;
            } else {
                Ov_XDECREF(callback);
            }
            clear_weakref(current);
        }
        for (Ov_ssize_t i = 0; i < filled; i++) {
            OvObject *callback = OvTuple_GET_ITEM(tuple, i * 2 + 1);
            if (callback != nullptr)
                run_callback(OvTuple_GET_ITEM(tuple, i * 2), callback);
        }
        Ov_DECREF(tuple);
    }
    // Puts back what was pending on entry, or clears the error state if nothing was. Callback
    // failures have already been reported by run_callback.
    OvErr_Restore(err_type, err_value, err_tb);
}

}  // extern "C"
