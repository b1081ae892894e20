// Built-in functions: native functions described by method-table records, bound or unbound.
#include "internal/core.h"
#include "internal/warnings.h"
#include "internal/callsites.h"
#include "internal/gc.h"
#include "internal/stackcall.h"

// Pairs a method-table record with an optional self and module as a callable object, and turns
// calls into the argument form each record's flags ask for. Lookups through Ov_FindMethodInChain
// and direct construction both create objects in OvCFunction_NewEx, which reuses dead ones from a
// free list filled by meth_dealloc. Calls with a ready tuple go through OvCFunction_Call to
// call_def, while _OvCFunction_CallArgs starts from an argument array and avoids building a tuple
// where it can. The free list and the spare tuples are shared static state without a lock here;
// OvCFunction_Fini empties both.
OV_SOURCE_FILE("Objects\\methodobject");

namespace {

// Dead built-in functions kept for reuse, chained through m_self.
constexpr int MAX_FREE = 256;
OvCFunctionObject *free_list = nullptr;
// Equals the length of the free_list chain and changes together with it.
int numfree = 0;

// Keywords count as given unless absent or an empty dict.
bool keywords_given(OvObject *kw) { return kw != nullptr && OvDict_Size(kw) != 0; }

void meth_dealloc(OvObject *self)
{
    OvCFunctionObject *m = (OvCFunctionObject *)self;
    OvObject_GC_UnTrack(m);
    // Dropping these references can run other code, including more deallocations, so the free list
    // is not touched until both are gone.
    Ov_XDECREF(m->m_self);
    Ov_XDECREF(m->m_module);
    if (numfree < MAX_FREE) {
        // The reference in m_self has been given up, so the field can carry the link to the next
        // dead object. It is not a counted reference while the object is on the list.
        m->m_self = (OvObject *)free_list;
        free_list = m;
        numfree++;
    } else {
        OvObject_GC_Del(m);
    }
}

OvObject *meth_get__doc__(OvObject *self, void *)
{
    const char *doc = ((OvCFunctionObject *)self)->m_ml->ml_doc;
    if (doc == nullptr)
        Ov_RETURN_NONE;
    return OvString_FromString(doc);
}

OvObject *meth_get__name__(OvObject *self, void *)
{
    return OvString_FromString(((OvCFunctionObject *)self)->m_ml->ml_name);
}

OvObject *meth_get__self__(OvObject *self, void *)
{
    if (OvEval_GetRestricted()) {
        OvErr_SetString(OvExc_RuntimeError, "method.__self__ not accessible in restricted mode");
        return nullptr;
    }
    OvObject *s = ((OvCFunctionObject *)self)->m_self;
    // An unbound function reports None, although the field itself is null.
    if (s == nullptr)
        s = Ov_None;
    Ov_INCREF(s);
    return s;
}

OvGetSetDef meth_getsets[] = {
    {"__doc__", meth_get__doc__, nullptr, nullptr, nullptr},
    {"__name__", meth_get__name__, nullptr, nullptr, nullptr},
    {"__self__", meth_get__self__, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Assigning __module__ is refused in restricted mode, while reading stays open.
OvMemberDef meth_members[] = {
    {"__module__", T_OBJECT, offsetof(OvCFunctionObject, m_module), WRITE_RESTRICTED, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

OvObject *meth_repr(OvObject *self)
{
    OvCFunctionObject *m = (OvCFunctionObject *)self;
    if (m->m_self == nullptr)
        return OvString_FromFormat("<built-in function %s>", m->m_ml->ml_name);
    return OvString_FromFormat("<built-in method %s of %s object at %p>", m->m_ml->ml_name,
                               Ov_TYPE(m->m_self)->tp_name, (void *)m->m_self);
}

int meth_compare(OvObject *a_, OvObject *b_)
{
    OvCFunctionObject *a = (OvCFunctionObject *)a_, *b = (OvCFunctionObject *)b_;
    // The addresses are compared as integers, because ordering pointers to unrelated objects
    // directly is not defined by the language.
    if (a->m_self != b->m_self)
        return (uintptr_t)a->m_self < (uintptr_t)b->m_self ? -1 : 1;
    if (a->m_ml->ml_meth == b->m_ml->ml_meth)
        return 0;
    return strcmp(a->m_ml->ml_name, b->m_ml->ml_name) < 0 ? -1 : 1;
}

OvObject *meth_richcompare(OvObject *self, OvObject *other, int op)
{
    if (op != Ov_EQ && op != Ov_NE) {
        // The porting warning may be turned into an exception, in which case the comparison fails
        // instead of returning NotImplemented.
        if (_OvWarnings_Porting("builtin_function_or_method order comparisons not supported "
                                "in 3.x") < 0)
            return nullptr;
        Ov_RETURN_NOTIMPLEMENTED;
    }
    if (!OvCFunction_Check(self) || !OvCFunction_Check(other))
        Ov_RETURN_NOTIMPLEMENTED;
    OvCFunctionObject *a = (OvCFunctionObject *)self, *b = (OvCFunctionObject *)other;
    // The bound objects are compared by identity, not by value: the append methods of two equal
    // but distinct lists are unequal.
    bool eq = a->m_self == b->m_self && a->m_ml->ml_meth == b->m_ml->ml_meth;
    // For Ov_NE on differing functions both sides of the inner test are false, so the result is
    // true.
    OvObject *res = (op == Ov_EQ) == eq ? Ov_True : Ov_False;
    Ov_INCREF(res);
    return res;
}

Ov_long meth_hash(OvObject *self)
{
    OvCFunctionObject *a = (OvCFunctionObject *)self;
    Ov_long x = 0;
    if (a->m_self != nullptr) {
        // A bound method is hashable only if its object is; the append method of a list passes on
        // the list's TypeError.
        x = OvObject_Hash(a->m_self);
        if (x == -1)
            return -1;
    }
    // The low four bits of a function address vary little because of alignment, so they are
    // shifted out.
    Ov_long y = (Ov_long)(uint32_t)((uintptr_t)(void *)a->m_ml->ml_meth >> 4);
    if (y == -1)
        y = -2;
    x ^= y;
    // -1 is reserved for errors. A self hash of -6 and a function part of 5 combine to exactly -1,
    // which is returned as -2.
    if (x == -1)
        x = -2;
    return x;
}

int meth_traverse(OvObject *self, OvVisitProc visit, void *arg)
{
    OvCFunctionObject *m = (OvCFunctionObject *)self;
    Ov_VISIT(m->m_self);
    Ov_VISIT(m->m_module);
    return 0;
}

}  // namespace

extern "C" {

OvTypeObject OvCFunction_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "builtin_function_or_method",
    .tp_basicsize = sizeof(OvCFunctionObject),
    .tp_itemsize = 0,
    .tp_dealloc = meth_dealloc,
    .tp_compare = meth_compare,
    .tp_repr = meth_repr,
    .tp_hash = meth_hash,
    .tp_call = OvCFunction_Call,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC,
    .tp_traverse = meth_traverse,
    .tp_richcompare = meth_richcompare,
    .tp_members = meth_members,
    .tp_getset = meth_getsets,
};

// The new object keeps the ml pointer without copying the record, so the method table has to
// outlive it. self and module may be null; otherwise each gains a reference.
OvObject *OvCFunction_NewEx(OvMethodDef *ml, OvObject *self, OvObject *module)
{
    OvCFunctionObject *op = free_list;
    if (op != nullptr) {
        // The link is read from m_self before that field gets its real value further down.
        free_list = (OvCFunctionObject *)op->m_self;
        numfree--;
        // A reused object keeps its memory, but its header has to be set up again as for a new
        // one.
        OvObject_Init((OvObject *)op, &OvCFunction_Type);
    } else {
        op = OvObject_GC_New(OvCFunctionObject, &OvCFunction_Type);
        if (op == nullptr)
            return nullptr;
    }
    op->m_ml = ml;
    Ov_XINCREF(self);
    op->m_self = self;
    Ov_XINCREF(module);
    op->m_module = module;
    // Tracking waits until both object fields are valid, since meth_traverse reads them.
    OvObject_GC_Track(op);
    return (OvObject *)op;
}

OvObject *OvCFunction_New(OvMethodDef *ml, OvObject *self) { return OvCFunction_NewEx(ml, self, nullptr); }

OvCFunction OvCFunction_GetFunction(OvObject *op)
{
    if (!OvCFunction_Check(op)) {
        OvErr_BadInternalCallHere();
        return nullptr;
    }
    return ((OvCFunctionObject *)op)->m_ml->ml_meth;
}

// The result is borrowed. Null is also the normal answer for an unbound function, so only a
// pending exception marks a failure.
OvObject *OvCFunction_GetSelf(OvObject *op)
{
    if (!OvCFunction_Check(op)) {
        OvErr_BadInternalCallHere();
        return nullptr;
    }
    return ((OvCFunctionObject *)op)->m_self;
}

int OvCFunction_GetFlags(OvObject *op)
{
    if (!OvCFunction_Check(op)) {
        OvErr_BadInternalCallHere();
        return -1;
    }
    return ((OvCFunctionObject *)op)->m_ml->ml_flags;
}

namespace {

// A C method of `ml` called on self with the argument tuple and keywords.
OvObject *call_def(OvMethodDef *ml, OvObject *self, OvObject *arg, OvObject *kw)
{
    OvCFunction meth = ml->ml_meth;
    const char *name = ml->ml_name;
    // The stripped flags concern how a method is bound or installed; what remains selects the
    // calling convention.
    int convention = ml->ml_flags & ~(METH_CLASS | METH_STATIC | METH_COEXIST);

    // Functions that take keywords leave before the keyword check and receive kw as it came,
    // possibly null.
    if (convention == METH_KEYWORDS || convention == (METH_VARARGS | METH_KEYWORDS))
        return ((OvCFunctionWithKeywords)(void *)meth)(self, arg, kw);
    if (convention != METH_OLDARGS && convention != METH_VARARGS && convention != METH_NOARGS &&
        convention != METH_O) {
        OvErr_BadInternalCallHere();
        return nullptr;
    }
    if (keywords_given(kw)) {
        OvErr_Format(OvExc_TypeError, "%.200s() takes no keyword arguments", name);
        return nullptr;
    }
    Ov_ssize_t size = OvTuple_GET_SIZE(arg);
    switch (convention) {
    case METH_VARARGS:
        return (*meth)(self, arg);
    case METH_NOARGS:
        // The function still has the two-argument signature, so it receives null in place of a
        // tuple.
        if (size == 0)
            return (*meth)(self, nullptr);
        OvErr_Format(OvExc_TypeError, "%.200s() takes no arguments (%zd given)", name, size);
        return nullptr;
    case METH_O:
        if (size == 1)
            return (*meth)(self, OvTuple_GET_ITEM(arg, 0));
        OvErr_Format(OvExc_TypeError, "%.200s() takes exactly one argument (%zd given)", name,
                     size);
        return nullptr;
    default:  // METH_OLDARGS
        // The old convention unpacks short tuples: no arguments arrive as null, one as the bare
        // object, and two or more as the tuple itself.
        if (size == 0)
            arg = nullptr;
        else if (size == 1)
            arg = OvTuple_GET_ITEM(arg, 0);
        return (*meth)(self, arg);
    }
}

}  // namespace

OvObject *OvCFunction_Call(OvObject *func, OvObject *arg, OvObject *kw)
{
    OvCFunctionObject *f = (OvCFunctionObject *)func;
    return call_def(f->m_ml, f->m_self, arg, kw);
}

}  // extern "C"

namespace {

// Argument tuples of 1 .. kSpareArgs - 1 items kept between calls: empty and untracked. One
// stays untracked for its call too (the collector counts its references as outside ones, so
// it frees nothing they reach) and is tracked only when the call kept it.
constexpr Ov_ssize_t kSpareArgs = 4;
// Indexed by tuple size, with at most one tuple per size. Slot 0 stays unused, because a call
// without arguments is not counted as short.
OvObject *spare_args[kSpareArgs];

}  // namespace

// Consumes one reference to each of the na arguments on every path, including failure, so the
// caller must not release them afterwards. No keywords can be passed this way.
OvObject *_OvCFunction_CallArgs(OvMethodDef *ml, OvObject *self, OvObject *const *args,
                                Ov_ssize_t na)
{
    int convention = ml->ml_flags & ~(METH_CLASS | METH_STATIC | METH_COEXIST);
    if (convention == METH_NOARGS && na == 0)
        return ml->ml_meth(self, nullptr);
    // With a matching argument count these two conventions need no tuple. The argument is released
    // only after the function has returned.
    if (convention == METH_O && na == 1) {
        OvObject *res = ml->ml_meth(self, args[0]);
        Ov_DECREF(args[0]);
        return res;
    }
    // A short argument tuple that nobody kept is emptied and kept for the next such call.
    bool short_args = na > 0 && na < kSpareArgs;
    OvObject *arg = short_args ? spare_args[na] : nullptr;
    bool spare = arg != nullptr;
    if (spare) {
        // Taking the tuple out of its slot keeps a nested call of the same size from using it at
        // the same time; that call allocates its own.
        spare_args[na] = nullptr;
    } else {
        arg = OvTuple_New(na);
        if (arg == nullptr) {
            for (Ov_ssize_t i = 0; i < na; i++)
                Ov_DECREF(args[i]);
            return nullptr;
        }
    }
    // The references move from the array into the tuple without being counted again.
    for (Ov_ssize_t i = 0; i < na; i++)
        OvTuple_SET_ITEM(arg, i, args[i]);
    // Plain METH_VARARGS functions are called directly. The rest go through call_def, which also
    // reports a wrong number of arguments.
    OvObject *res = convention == METH_VARARGS ? ml->ml_meth(self, arg)
                                               : call_def(ml, self, arg, nullptr);
    // A count of 1 shows that the function kept no reference to the tuple. The slot is tested
    // again because a nested call may have put its own tuple there in the meantime.
    if (short_args && Ov_REFCNT(arg) == 1 && spare_args[na] == nullptr) {
        _OvObject_GC_UNTRACK(arg);  // a new one is tracked
        // Last item first, as the tuple's release goes; each slot is empty before its
        // value goes, whatever that release runs.
        for (Ov_ssize_t i = na - 1; i >= 0; i--) {
            OvObject *item = OvTuple_GET_ITEM(arg, i);
            OvTuple_SET_ITEM(arg, i, nullptr);
            Ov_DECREF(item);
        }
        spare_args[na] = arg;
    } else {
        // The function kept a tuple that had been left untracked for the call, so the collector
        // has to learn of it now. A newly made tuple is tracked already.
        if (spare && Ov_REFCNT(arg) > 1)
            _OvObject_GC_TRACK(arg);
        Ov_DECREF(arg);
    }
    return res;
}

extern "C" {

// Answers two special names first, then searches the tables in chain order. The first match wins,
// so a table earlier in the chain hides equal names in later ones.
OvObject *Ov_FindMethodInChain(OvMethodChain *chain, OvObject *self, const char *name)
{
    if (name[0] == '_' && name[1] == '_') {
        if (strcmp(name, "__methods__") == 0) {
            if (_OvWarnings_Porting("__methods__ not supported in 3.x") < 0)
                return nullptr;
            // The names of every table of the chain, in chain order.
            Ov_ssize_t n = 0;
            // Counting first allows a list of the exact size, which the second pass then fills in
            // the same order.
            for (OvMethodChain *c = chain; c != nullptr; c = c->link)
                for (OvMethodDef *ml = c->methods; ml->ml_name != nullptr; ml++)
                    n++;
            OvObject *v = OvList_New(n);
            if (v == nullptr)
                return nullptr;
            Ov_ssize_t i = 0;
            for (OvMethodChain *c = chain; c != nullptr; c = c->link) {
                for (OvMethodDef *ml = c->methods; ml->ml_name != nullptr; ml++) {
                    OvObject *s = OvString_FromString(ml->ml_name);
                    if (s == nullptr) {
                        Ov_DECREF(v);
                        return nullptr;
                    }
                    // The list takes over the reference to s, so there is nothing to release here.
                    OvList_SetItem(v, i++, s);
                }
            }
            if (OvList_Sort(v) < 0) {
                Ov_DECREF(v);
                return nullptr;
            }
            return v;
        }
        // A type without a doc string falls through to the table search, where __doc__ is treated
        // like other names.
        if (strcmp(name, "__doc__") == 0) {
            const char *doc = Ov_TYPE(self)->tp_doc;
            if (doc != nullptr)
                return OvString_FromString(doc);
        }
    }
    for (; chain != nullptr; chain = chain->link) {
        for (OvMethodDef *ml = chain->methods; ml->ml_name != nullptr; ml++) {
            // Comparing the first character inline avoids a strcmp call for most entries that do
            // not match.
            if (name[0] == ml->ml_name[0] && strcmp(name + 1, ml->ml_name + 1) == 0)
                return OvCFunction_NewEx(ml, self, nullptr);
        }
    }
    OvErr_SetString(OvExc_AttributeError, name);
    return nullptr;
}

OvObject *Ov_FindMethod(OvMethodDef methods[], OvObject *self, const char *name)
{
    // The one-link chain may live on the stack, because a found method keeps its table record and
    // not the chain.
    OvMethodChain chain = {methods, nullptr};
    return Ov_FindMethodInChain(&chain, self, name);
}

int OvCFunction_ClearFreeList(void)
{
    // The count is saved first, since the loop brings numfree down to zero.
    int freed = numfree;
    while (free_list != nullptr) {
        OvCFunctionObject *v = free_list;
        // The link lives inside the object, so it is read before the memory is freed.
        free_list = (OvCFunctionObject *)v->m_self;
        OvObject_GC_Del(v);
        numfree--;
    }
    return freed;
}

void OvCFunction_Fini(void)
{
    OvCFunction_ClearFreeList();
    // Iterating by reference makes Ov_CLEAR empty the array slots themselves rather than copies of
    // them.
    for (OvObject *&args : spare_args)
        Ov_CLEAR(args);
}

}  // extern "C"

// Unlike _OvCFunction_CallArgs, this only borrows the arguments: each gains a reference for the
// tuple, and the caller's own stay untouched, also when the tuple cannot be made. The flags are
// not consulted, so meth must expect an argument tuple.
OvObject *_OvStack_CallTable(OvCFunction meth, OvObject *self, OvObject *const *args,
                             Ov_ssize_t na)
{
    OvObject *arg = OvTuple_New(na);
    if (arg == nullptr)
        return nullptr;
    for (Ov_ssize_t i = 0; i < na; i++) {
        Ov_INCREF(args[i]);
        OvTuple_SET_ITEM(arg, i, args[i]);
    }
    OvObject *res = meth(self, arg);
    Ov_DECREF(arg);
    return res;
}
