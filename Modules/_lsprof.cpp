// The _lsprof module: a deterministic profiler installed as a thread's profile hook. Call
// counts and times per callee and per caller-callee pair live in plain records, in
// pointer-keyed trees that move often-used keys toward the root at random, and become
// struct sequences only when getstats() asks.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "internal/core.h"
#include "internal/modinit.h"
#include "platform/ovclock.h"
#include "frameobject.h"
#include "structseq.h"

// Measures calls with a stack of open-call records and a tree of accumulated times in each
// Profiler. profiler_enable installs profiler_callback, whose events reach enter_call, which
// pushes a record, and leave_call, which pops it and lets stop_call share out the elapsed ticks
// between the function and its caller. Ticks stay raw until profiler_getstats scales them to
// seconds. A lack of memory inside the hook is kept as a flag that disable() or getstats() later
// turns into an exception. init_lsprof must run first, since it prepares the result types and the
// empty tuple that timer calls use.
OV_SOURCE_FILE("Modules\\_lsprof");

namespace {

// ---- rotating trees ----

struct TreeNode {
    void *key;
    TreeNode *left;
    TreeNode *right;
};

// Goes through integers because C++ does not specify what < gives for pointers to unrelated
// objects.
inline bool key_less(void *a, void *b)
{
    return (uintptr_t)a < (uintptr_t)b;
}

// The process-wide bit stream that decides when and where a lookup rotates.
uint32_t random_value = 1;
uint32_t random_stream = 0;

// Takes the n lowest bits and shifts them out, refilling once the rest is below 2^n. On a first
// call with n = 3 the stream is 0, so it becomes 1082527, the result is 7 and 135315 remains.
// random_value starts odd and is multiplied by an odd number, so wrapping cannot make it 0.
int random_bits(int n)
{
    if (random_stream < (1u << n)) {
        random_value *= 1082527;
        random_stream = random_value;
    }
    int result = (int)(random_stream & ((1u << n) - 1));
    random_stream >>= n;
    return result;
}

// Callers add a key only after a lookup missed it, so duplicates are not checked. root serves as a
// cursor over links, which lets an empty tree and a leaf be handled alike.
void tree_add(TreeNode **root, TreeNode *node)
{
    while (*root != nullptr)
        root = key_less(node->key, (*root)->key) ? &(*root)->left : &(*root)->right;
    node->left = nullptr;
    node->right = nullptr;
    *root = node;
}

TreeNode *tree_get(TreeNode **root, void *key)
{
    if (random_bits(3) != 4) {
        TreeNode *node = *root;
        while (node != nullptr) {
            if (node->key == key)
                return node;
            node = key_less(key, node->key) ? node->left : node->right;
        }
        return nullptr;
    }
    // One lookup in eight rotates each step's child up with probability one half.
    TreeNode **pnode = root;
    for (;;) {
        TreeNode *node = *pnode;
        if (node == nullptr)
            return nullptr;
        if (node->key == key)
            return node;
        int rotate = !random_bits(1);
        if (key_less(key, node->key)) {
            TreeNode *next = node->left;
            if (next == nullptr)
                return nullptr;
            if (rotate) {
                // Take node 50, its left child 30 and 30's right child 40: 40 moves under 50, 50
                // under 30, and 30 takes the link that held 50. Order holds, since 40 lies between
                // the two. pnode stays put, so the next pass looks at 30.
                node->left = next->right;
                next->right = node;
                *pnode = next;
            } else {
                pnode = &node->left;
            }
        } else {
            TreeNode *next = node->right;
            if (next == nullptr)
                return nullptr;
            if (rotate) {
                node->right = next->left;
                next->left = node;
                *pnode = next;
            } else {
                pnode = &node->right;
            }
        }
    }
}

// In key order; the right link is read before the callback, which may free the node.
template <typename F>
int tree_walk(TreeNode *root, F &&f)
{
    // Recurses to the left but loops to the right. A nonzero result from f ends the walk at once
    // and is passed up through the recursion.
    while (root != nullptr) {
        int r = tree_walk(root->left, f);
        if (r != 0)
            return r;
        TreeNode *right = root->right;
        r = f(root);
        if (r != 0)
            return r;
        root = right;
    }
    return 0;
}

// ---- records ----

struct SubEntry {
    // Must stay the first member, here and in Entry: the TreeNode pointer from tree_get is cast
    // straight to the enclosing record.
    TreeNode node;  // keyed by the callee's Entry
    // Raw timer ticks, added only when the outermost open call of the pair ends, so recursion is
    // not counted twice.
    long long totaltime;
    long long inlinetime;
    int32_t callcount;
    // Calls that ended while another call of the same pair was still open; callcount includes them
    // too.
    int32_t reccallcount;
    int32_t depth;
};

// Totals for one function over all its callers, counted by the same rules as SubEntry;
// clear_entries frees it.
struct Entry {
    TreeNode node;  // keyed by the code object or the built-in's method record
    OvObject *label;
    long long totaltime;
    long long inlinetime;
    int32_t callcount;
    int32_t reccallcount;
    int32_t depth;
    // Root of the SubEntry tree for this function's callees; null until one is recorded, which
    // needs POF_SUBCALLS.
    TreeNode *calls;
};

struct ActiveCall {
    long long start;
    // Sum of the elapsed ticks of direct callees that have ended.
    long long subcalltime;
    // The caller's record while the call is open; the next spare record while on the freelist.
    ActiveCall *previous;
    Entry *entry;
};

enum {
    POF_ENABLED = 0x001,
    POF_SUBCALLS = 0x002,
    POF_BUILTINS = 0x004,
    // Set when a record or label could not be made, and held until memory_exhausted reports it.
    POF_NOMEMORY = 0x100,
};

struct Profiler {
    OvObject_HEAD
    TreeNode *entries;
    ActiveCall *current;
    ActiveCall *freelist;
    int flags;
    OvObject *timer;
    // Above 0, the timer's results are integers worth this many seconds each; otherwise they are
    // read as floating-point seconds.
    double timeunit;
};

OvTypeObject StatsEntryType;
OvTypeObject StatsSubEntryType;
bool stats_types_ready = false;
OvObject *empty_tuple;

// ---- timing ----

long long call_timer(Profiler *p)
{
    if (p->timer == nullptr) {
        Ov_longlong count = 0;
        OvPlat_QueryPerformanceCounter(&count);
        return count;
    }
    OvObject *o = OvObject_Call(p->timer, empty_tuple, nullptr);
    if (o == nullptr) {
        // The failure is not passed on to the profiled code: it is reported here and the reading
        // counts as 0.
        OvErr_WriteUnraisable(p->timer);
        return 0;
    }
    long long result;
    if (p->timeunit > 0.0) {
        result = OvLong_AsLongLong(o);
    } else {
        // 1.5 seconds becomes 6442450944 ticks, which getstats turns back into 1.5 with its factor
        // of 1/4294967296.
        double val = OvFloat_AsDouble(o);
        result = (long long)(val * 4294967296.0);  // truncated, as a 32.32 fixed point
    }
    Ov_DECREF(o);
    if (OvErr_Occurred()) {
        OvErr_WriteUnraisable(p->timer);
        return 0;
    }
    return result;
}

// Seconds per counter tick: a frequency of 10000000 gives 0.0000001. If no frequency is available,
// a tick is taken as one microsecond.
double builtin_timer_unit()
{
    Ov_longlong frequency = 0;
    if (!OvPlat_QueryPerformanceFrequency(&frequency) || frequency <= 0)
        return 0.000001;
    return 1.0 / (double)frequency;
}

// ---- labels ----

// The label of a built-in function or method; a built-in is keyed by its method record.
OvObject *builtin_label(OvCFunctionObject *fn)
{
    // A bound built-in is labelled with the repr of what its type holds under that name; the plain
    // form is the fallback.
    OvObject *self = fn->m_self;
    const char *name = fn->m_ml->ml_name;
    if (self != nullptr) {
        OvObject *mo = OvString_FromString(name);
        if (mo == nullptr)
            return nullptr;
        OvObject *found = _OvType_Lookup(Ov_TYPE(self), mo);
        Ov_DECREF(mo);
        if (found != nullptr) {
            OvObject *r = OvObject_Repr(found);
            if (r != nullptr)
                return r;
        }
        OvErr_Clear();
        return OvString_FromFormat("<built-in method %s>", name);
    }
    OvObject *mod = fn->m_module;
    const char *modname = nullptr;
    if (mod != nullptr && OvString_Check(mod)) {
        modname = OvString_AS_STRING(mod);
    } else if (mod != nullptr && OvModule_Check(mod)) {
        modname = OvModule_GetName(mod);
        if (modname == nullptr) {
            OvErr_Clear();
            modname = "__builtin__";
        }
    }
    // A function sqrt in module math becomes "<math.sqrt>", while len from __builtin__, like a
    // function with no usable module, is just "<len>".
    if (modname != nullptr && strcmp(modname, "__builtin__") != 0)
        return OvString_FromFormat("<%s.%s>", modname, name);
    return OvString_FromFormat("<%s>", name);
}

// ---- the hook ----

Entry *new_entry(Profiler *p, void *key, OvObject *userobj)
{
    Entry *e = (Entry *)malloc(sizeof(Entry));
    if (e == nullptr) {
        p->flags |= POF_NOMEMORY;
        return nullptr;
    }
    // A code object is its own label. The reference held keeps it alive, so its address, which is
    // the key, cannot be reused by another code object while the entry exists.
    OvObject *label = OvCFunction_Check(userobj) ? builtin_label((OvCFunctionObject *)userobj)
                                                 : (Ov_INCREF(userobj), userobj);
    if (label == nullptr) {
        OvErr_Clear();
        free(e);
        p->flags |= POF_NOMEMORY;
        return nullptr;
    }
    e->node.key = key;
    e->label = label;
    e->totaltime = e->inlinetime = 0;
    e->callcount = e->reccallcount = e->depth = 0;
    e->calls = nullptr;
    tree_add(&p->entries, &e->node);
    return e;
}

SubEntry *new_subentry(Profiler *p, Entry *caller, Entry *callee)
{
    SubEntry *s = (SubEntry *)malloc(sizeof(SubEntry));
    if (s == nullptr) {
        p->flags |= POF_NOMEMORY;
        return nullptr;
    }
    s->node.key = callee;
    s->totaltime = s->inlinetime = 0;
    s->callcount = s->reccallcount = s->depth = 0;
    tree_add(&caller->calls, &s->node);
    return s;
}

void enter_call(Profiler *p, void *key, OvObject *userobj)
{
    // The bookkeeping must not disturb an exception being raised.
    OvObject *type, *value, *tb;
    OvErr_Fetch(&type, &value, &tb);
    Entry *e = (Entry *)tree_get(&p->entries, key);
    if (e == nullptr)
        e = new_entry(p, key, userobj);
    if (e != nullptr) {
        ActiveCall *call = p->freelist;
        if (call != nullptr)
            p->freelist = call->previous;
        else
            call = (ActiveCall *)malloc(sizeof(ActiveCall));
        if (call == nullptr) {
            p->flags |= POF_NOMEMORY;
        } else {
            call->entry = e;
            call->subcalltime = 0;
            call->previous = p->current;
            p->current = call;
            // Counts the open calls of e; stop_call uses it to tell the outermost call from a
            // recursive one.
            e->depth++;
            if ((p->flags & POF_SUBCALLS) && call->previous != nullptr) {
                Entry *caller = call->previous->entry;
                SubEntry *s = (SubEntry *)tree_get(&caller->calls, e);
                if (s == nullptr)
                    s = new_subentry(p, caller, e);
                if (s != nullptr)
                    s->depth++;
            }
            // Read last, so the bookkeeping above is not charged to this call; it falls into the
            // caller's own time instead.
            call->start = call_timer(p);
        }
    }
    OvErr_Restore(type, value, tb);
}

// Ends the current active call, whose entry is e (null: not found, only popped).
void stop_call(Profiler *p, ActiveCall *call, Entry *e)
{
    // Read first, so the bookkeeping below stays out of this call. If A runs from 100 to 150 and
    // its callee B from 110 to 140, B adds 30 to A's subcalltime, and A ends with 50 elapsed and
    // 20 of its own.
    long long elapsed = call_timer(p) - call->start;
    long long own = elapsed - call->subcalltime;
    if (call->previous != nullptr)
        call->previous->subcalltime += elapsed;
    p->current = call->previous;
    if (e == nullptr)
        return;
    // When f calls itself, the inner end takes depth from 2 to 1 and counts as recursive; the
    // outer end reaches 0 and adds its elapsed time, which already contains the inner one. Own
    // times do not overlap, so they are added at each end.
    if (--e->depth == 0)
        e->totaltime += elapsed;
    else
        e->reccallcount++;
    e->inlinetime += own;
    e->callcount++;
    if ((p->flags & POF_SUBCALLS) && call->previous != nullptr) {
        SubEntry *s = (SubEntry *)tree_get(&call->previous->entry->calls, e);
        if (s != nullptr) {
            if (--s->depth == 0)
                s->totaltime += elapsed;
            else
                s->reccallcount++;
            s->inlinetime += own;
            s->callcount++;
        }
    }
}

void leave_call(Profiler *p, void *key)
{
    ActiveCall *call = p->current;
    // A return with nothing open belongs to a call that began before profiling, such as the
    // function that called enable(), and is ignored.
    if (call == nullptr)
        return;
    Entry *e = (Entry *)tree_get(&p->entries, key);
    if (e != nullptr) {
        stop_call(p, call, e);
    } else {
        p->current = call->previous;
    }
    // Kept for the next enter_call instead of being freed; previous now links the spare records.
    call->previous = p->freelist;
    p->freelist = call;
}

int profiler_callback(OvObject *self, OvFrameObject *frame, int what, OvObject *arg)
{
    Profiler *p = (Profiler *)self;
    switch (what) {
    case OvTrace_CALL:
        enter_call(p, frame->f_code, (OvObject *)frame->f_code);
        break;
    case OvTrace_RETURN:
        leave_call(p, frame->f_code);
        break;
    case OvTrace_C_CALL:
        // Keyed by method record, so one built-in method called on different objects, say append
        // on two lists, shares a single entry.
        if ((p->flags & POF_BUILTINS) && arg != nullptr && OvCFunction_Check(arg))
            enter_call(p, ((OvCFunctionObject *)arg)->m_ml, arg);
        break;
    case OvTrace_C_RETURN:
    case OvTrace_C_EXCEPTION:
        if ((p->flags & POF_BUILTINS) && arg != nullptr && OvCFunction_Check(arg))
            leave_call(p, ((OvCFunctionObject *)arg)->m_ml);
        break;
    default:
        break;
    }
    return 0;
}

// ---- profiler methods ----

void flush_unmatched(Profiler *p)
{
    // Ends the calls still open when profiling stops, such as the function that called disable(),
    // as if they returned now. stop_call moves p->current, which advances the loop, and the record
    // can be freed after that.
    while (p->current != nullptr) {
        ActiveCall *call = p->current;
        stop_call(p, call, call->entry);
        free(call);
    }
}

// Callee records go before the entry that owns their tree. The open-call stack is dropped too,
// because its records point at the freed entries; the returns of those calls then find no record
// of their own.
void clear_entries(Profiler *p)
{
    tree_walk(p->entries, [](TreeNode *n) {
        Entry *e = (Entry *)n;
        tree_walk(e->calls, [](TreeNode *s) {
            free(s);
            return 0;
        });
        Ov_DECREF(e->label);
        free(e);
        return 0;
    });
    p->entries = nullptr;
    while (p->current != nullptr) {
        ActiveCall *call = p->current;
        p->current = call->previous;
        free(call);
    }
    while (p->freelist != nullptr) {
        ActiveCall *call = p->freelist;
        p->freelist = call->previous;
        free(call);
    }
}

// A negative value leaves the flag alone, so enable() without arguments, whose defaults are -1,
// keeps the choice made in the constructor.
void set_flag(Profiler *p, int value, int flag)
{
    if (value == 0)
        p->flags &= ~flag;
    else if (value > 0)
        p->flags |= flag;
}

bool memory_exhausted(Profiler *p)
{
    if (p->flags & POF_NOMEMORY) {
        // Cleared as it is reported, so the next getstats() can return what was collected.
        p->flags &= ~POF_NOMEMORY;
        OvErr_SetString(OvExc_MemoryError, "memory was exhausted while profiling");
        return true;
    }
    return false;
}

const char *const enable_kwlist[] = {"subcalls", "builtins", nullptr};

OvObject *profiler_enable(OvObject *self, OvObject *args, OvObject *kwds)
{
    Profiler *p = (Profiler *)self;
    int subcalls = -1, builtins = -1;
    if (!OvArg_ParseTupleAndKeywords(args, kwds, "|ii:enable", (char **)enable_kwlist, &subcalls,
                                     &builtins))
        return nullptr;
    set_flag(p, subcalls, POF_SUBCALLS);
    set_flag(p, builtins, POF_BUILTINS);
    OvEval_SetProfile(profiler_callback, self);
    p->flags |= POF_ENABLED;
    Ov_RETURN_NONE;
}

OvObject *profiler_disable(OvObject *self, OvObject *)
{
    Profiler *p = (Profiler *)self;
    p->flags &= ~POF_ENABLED;
    // The hook goes first, so that timer calls made while flushing are not profiled. A pending
    // memory error is raised only after profiling has stopped.
    OvEval_SetProfile(nullptr, nullptr);
    flush_unmatched(p);
    if (memory_exhausted(p))
        return nullptr;
    Ov_RETURN_NONE;
}

OvObject *profiler_clear(OvObject *self, OvObject *)
{
    clear_entries((Profiler *)self);
    Ov_RETURN_NONE;
}

// Takes over a reference to each item, even on failure, so callers can pass freshly made objects
// unchecked; a null item makes the whole result null.
OvObject *make_stats(OvTypeObject *type, std::initializer_list<OvObject *> items)
{
    OvObject *s = OvStructSequence_New(type);
    int i = 0;
    bool ok = s != nullptr;
    for (OvObject *item : items) {
        ok = ok && item != nullptr;
        if (s != nullptr)
            OvStructSequence_SET_ITEM(s, i++, item);
        else
            Ov_XDECREF(item);
    }
    if (!ok) {
        Ov_XDECREF(s);
        return nullptr;
    }
    return s;
}

OvObject *profiler_getstats(OvObject *self, OvObject *)
{
    Profiler *p = (Profiler *)self;
    if (memory_exhausted(p))
        return nullptr;
    // The three cases mirror those of call_timer: counter ticks, integers worth timeunit each, or
    // 32.32 fixed point.
    double factor;
    if (p->timer == nullptr)
        factor = builtin_timer_unit();
    else if (p->timeunit > 0.0)
        factor = p->timeunit;
    else
        factor = 1.0 / 4294967296.0;
    OvObject *list = OvList_New(0);
    if (list == nullptr)
        return nullptr;
    auto label = [](OvObject *o) {
        Ov_INCREF(o);
        return o;
    };
    int err = tree_walk(p->entries, [&](TreeNode *n) {
        Entry *e = (Entry *)n;
        // An entry whose calls are all still open has no finished figures and is left out.
        if (e->callcount == 0)
            return 0;
        OvObject *calls;
        if (e->calls == nullptr) {
            calls = Ov_None;
            Ov_INCREF(calls);
        } else {
            calls = OvList_New(0);
            if (calls == nullptr)
                return -1;
            int r = tree_walk(e->calls, [&](TreeNode *sn) {
                SubEntry *s = (SubEntry *)sn;
                OvObject *info = make_stats(
                    &StatsSubEntryType,
                    {label(((Entry *)s->node.key)->label), OvInt_FromLong(s->callcount),
                     OvInt_FromLong(s->reccallcount), OvFloat_FromDouble(factor * s->totaltime),
                     OvFloat_FromDouble(factor * s->inlinetime)});
                if (info == nullptr)
                    return -1;
                int rr = OvList_Append(calls, info);
                Ov_DECREF(info);
                return rr;
            });
            if (r != 0) {
                Ov_DECREF(calls);
                return -1;
            }
        }
        OvObject *info = make_stats(
            &StatsEntryType,
            {label(e->label), OvInt_FromLong(e->callcount), OvInt_FromLong(e->reccallcount),
             OvFloat_FromDouble(factor * e->totaltime), OvFloat_FromDouble(factor * e->inlinetime),
             calls});
        if (info == nullptr)
            return -1;
        int r = OvList_Append(list, info);
        Ov_DECREF(info);
        return r;
    });
    if (err != 0) {
        Ov_DECREF(list);
        return nullptr;
    }
    return list;
}

const char *const init_kwlist[] = {"timer", "timeunit", "subcalls", "builtins", nullptr};

int profiler_init(OvObject *self, OvObject *args, OvObject *kwds)
{
    Profiler *p = (Profiler *)self;
    OvObject *timer = nullptr;
    double timeunit = 0.0;
    int subcalls = 1, builtins = 1;
    if (!OvArg_ParseTupleAndKeywords(args, kwds, "|Odii:Profiler", (char **)init_kwlist, &timer,
                                     &timeunit, &subcalls, &builtins))
        return -1;
    set_flag(p, subcalls, POF_SUBCALLS);
    set_flag(p, builtins, POF_BUILTINS);
    // The new timer is in place before the old one is released, since that release may run code
    // that uses this profiler. Running init again does not clear the figures collected so far.
    OvObject *old = p->timer;
    Ov_XINCREF(timer);
    p->timer = timer;
    p->timeunit = timeunit;
    Ov_XDECREF(old);
    return 0;
}

void profiler_dealloc(OvObject *self)
{
    Profiler *p = (Profiler *)self;
    // Order matters: the hook is removed first, flushing still needs the entries and the timer,
    // and the timer is released only after that.
    if (p->flags & POF_ENABLED)
        OvEval_SetProfile(nullptr, nullptr);
    flush_unmatched(p);
    clear_entries(p);
    Ov_XDECREF(p->timer);
    Ov_TYPE(self)->tp_free(self);
}

OvMethodDef profiler_methods[] = {
    {"getstats", profiler_getstats, METH_NOARGS,
     "getstats() -> list of profiler_entry objects\n\n"
     "Return all information collected by the profiler.\n"
     "Each profiler_entry is a tuple-like object with the\n"
     "following attributes:\n\n"
     "    code          code object\n"
     "    callcount     how many times this was called\n"
     "    reccallcount  how many times called recursively\n"
     "    totaltime     total time in this entry\n"
     "    inlinetime    inline time in this entry (not in subcalls)\n"
     "    calls         details of the calls\n\n"
     "The calls attribute is either None or a list of\n"
     "profiler_subentry objects:\n\n"
     "    code          called code object\n"
     "    callcount     how many times this is called\n"
     "    reccallcount  how many times this is called recursively\n"
     "    totaltime     total time spent in this call\n"
     "    inlinetime    inline time (not in further subcalls)\n"},
    {"enable", (OvCFunction)(void (*)(void))profiler_enable, METH_VARARGS | METH_KEYWORDS,
     "enable(subcalls=True, builtins=True)\n\n"
     "Start collecting profiling information.\n"
     "If 'subcalls' is True, also records for each function\n"
     "statistics separated according to its current caller.\n"
     "If 'builtins' is True, records the time spent in\n"
     "built-in functions separately from their caller.\n"},
    {"disable", profiler_disable, METH_NOARGS,
     "disable()\n\nStop collecting profiling information.\n"},
    {"clear", profiler_clear, METH_NOARGS,
     "clear()\n\nClear all profiling information collected so far.\n"},
    {nullptr, nullptr, 0, nullptr},
};

// profiler_init reads the old timer and flags and leaves the trees and lists unset, so it relies
// on the allocator handing out zeroed memory.
OvTypeObject Profiler_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "_lsprof.Profiler",
    .tp_basicsize = sizeof(Profiler),
    .tp_itemsize = 0,
    .tp_dealloc = profiler_dealloc,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE,
    .tp_doc = "Profiler(timer=None, timeunit=None, subcalls=True, builtins=True)\n\n"
              "    Builds a profiler object using the specified timer function.\n"
              "    The default timer is a fast built-in one based on real time.\n"
              "    For custom timer functions returning integers, timeunit can\n"
              "    be a float specifying a scale (i.e. how long each integer unit\n"
              "    is, in seconds).\n",
    .tp_methods = profiler_methods,
    .tp_init = profiler_init,
    .tp_alloc = OvType_GenericAlloc,
    .tp_new = OvType_GenericNew,
    .tp_free = OvObject_Del,
};

// Same order as the items profiler_getstats passes to make_stats; the 6 in entry_desc is their
// number.
OvStructSequence_Field entry_fields[] = {
    {"code", "code object or built-in function name"},
    {"callcount", "how many times this was called"},
    {"reccallcount", "how many times called recursively"},
    {"totaltime", "total time in this entry"},
    {"inlinetime", "inline time in this entry (not in subcalls)"},
    {"calls", "details of the calls"},
    {nullptr, nullptr},
};

OvStructSequence_Field subentry_fields[] = {
    {"code", "called code object or built-in function name"},
    {"callcount", "how many times this is called"},
    {"reccallcount", "how many times this is called recursively"},
    {"totaltime", "total time spent in this call"},
    {"inlinetime", "inline time (not in further subcalls)"},
    {nullptr, nullptr},
};

OvStructSequence_Desc entry_desc = {"_lsprof.profiler_entry", nullptr, entry_fields, 6};
OvStructSequence_Desc subentry_desc = {"_lsprof.profiler_subentry", nullptr, subentry_fields, 5};

OvMethodDef module_functions[] = {
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

extern "C" void init_lsprof(void)
{
    OvObject *m = Ov_InitModule4_64("_lsprof", module_functions, "Fast profiler", nullptr,
                                    ORVANE_API_VERSION);
    if (m == nullptr)
        return;
    OvObject *d = OvModule_GetDict(m);
    if (OvType_Ready(&Profiler_Type) < 0)
        return;
    OvDict_SetItemString(d, "Profiler", (OvObject *)&Profiler_Type);
    if (!stats_types_ready) {
        OvStructSequence_InitType(&StatsEntryType, &entry_desc);
        OvStructSequence_InitType(&StatsSubEntryType, &subentry_desc);
        if (OvErr_Occurred())
            return;
        stats_types_ready = true;
    }
    // OvModule_AddObject consumes a reference, so one is added first to leave the static type's
    // own count intact.
    Ov_INCREF(&StatsEntryType);
    OvModule_AddObject(m, "profiler_entry", (OvObject *)&StatsEntryType);
    Ov_INCREF(&StatsSubEntryType);
    OvModule_AddObject(m, "profiler_subentry", (OvObject *)&StatsSubEntryType);
    if (empty_tuple == nullptr)
        empty_tuple = OvTuple_New(0);
}
