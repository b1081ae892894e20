// The thread module: operating-system threads that run a callable with a thread state of
// their own, a simple lock that any thread may release, and thread-local data.
#include "internal/core.h"
#include "internal/modinit.h"

// The code gives scripts three things: locks, thread-local objects and new threads. A starter
// fills a BootState under the interpreter lock and hands it to t_bootstrap, which runs the
// callable in the new thread and then clears that thread's state. Thread-local data depends on
// that clearing: the state's dictionary owns a dummy for each local object the thread has used,
// and the dummy's death triggers a callback that drops the thread's attributes from the local
// object. Shared globals such as the thread count and the error class are changed while the
// interpreter lock is held. The module's init function must have run before any of this is used,
// because it readies the types and creates the error class and the "__dict__" string.
OV_SOURCE_FILE("Modules\\threadmodule");

namespace {

// The module's "error" class, owned here and set by initthread; lock and thread failures raise it.
OvObject *ThreadError = nullptr;
// Threads started here that are still running; changed only under the interpreter lock.
Ov_long nb_threads = 0;
// Interned "__dict__", made once by initthread and kept, so that is_dict_name can usually settle a
// match by comparing pointers.
OvObject *str_dict = nullptr;

// ---- locks ----

struct LockObject {
    OvObject_HEAD
    OvThread_type_lock lock_lock;
    // Head of the weak references to this lock; null while there are none. Locktype gives its
    // offset in tp_weaklistoffset.
    OvObject *in_weakreflist;
};

extern OvTypeObject Locktype;

inline LockObject *as_lock(OvObject *o) { return (LockObject *)o; }

// Also runs for a lock that new_lock could not finish, so lock_lock may be null here.
void lock_dealloc(OvObject *self)
{
    LockObject *lock = as_lock(self);
    if (lock->in_weakreflist != nullptr)
        OvObject_ClearWeakRefs(self);
    if (lock->lock_lock != nullptr) {
        // Whoever holds it lets go first.
        OvThread_acquire_lock(lock->lock_lock, 0);
        // Whether the try above took the lock or found it held, the lock is held at this point, so
        // one release is right in both cases and leaves it free before it is destroyed.
        OvThread_release_lock(lock->lock_lock);
        OvThread_free_lock(lock->lock_lock);
    }
    OvObject_Del(self);
}

// Returns whether the lock was taken. Called with no arguments, as __enter__ is by a with
// statement, it waits, because waitflag starts at 1.
OvObject *lock_acquire(OvObject *self, OvObject *args)
{
    int waitflag = 1;
    if (!OvArg_ParseTuple(args, "|i:acquire", &waitflag))
        return nullptr;
    // Even a try without waiting lets other threads run meanwhile.
    OvThreadState *save = OvEval_SaveThread();
    // The interpreter lock is not held here. If it were, a thread waiting for this lock would keep
    // the holder from running the release, and both would stand still. No object may be created
    // and no error set until OvEval_RestoreThread returns.
    int got = OvThread_acquire_lock(as_lock(self)->lock_lock, waitflag);
    OvEval_RestoreThread(save);
    return OvBool_FromLong(got);
}

// Also __exit__, whose arguments it ignores.
OvObject *lock_release(OvObject *self, OvObject *)
{
    // The try below does not wait, so the interpreter lock can stay held throughout. A held lock
    // makes the try fail, and the release further down then frees it, whichever thread took it.
    OvThread_type_lock lock = as_lock(self)->lock_lock;
    // Taking a free lock proves it was free: give it back and refuse.
    if (OvThread_acquire_lock(lock, 0)) {
        OvThread_release_lock(lock);
        OvErr_SetString(ThreadError, "release unlocked lock");
        return nullptr;
    }
    OvThread_release_lock(lock);
    Ov_RETURN_NONE;
}

// Answers by trying to take the lock: success means it was free, and it is given back at once. The
// answer may be out of date as soon as other threads run.
OvObject *lock_locked(OvObject *self, OvObject *)
{
    OvThread_type_lock lock = as_lock(self)->lock_lock;
    if (OvThread_acquire_lock(lock, 0)) {
        OvThread_release_lock(lock);
        return OvBool_FromLong(0);
    }
    return OvBool_FromLong(1);
}

const char acquire_doc[] =
    "acquire([wait]) -> bool\n"
    "(acquire_lock() is the same)\n\n"
    "Take the lock.  With wait left out or true, wait until it is free and return\n"
    "True; with wait false, take it only if it is free now, and return whether\n"
    "that happened.";
const char release_doc[] =
    "release()\n"
    "(release_lock() is the same)\n\n"
    "Give the lock back, so that one thread waiting for it takes it.  Any thread\n"
    "may give back a lock; giving back a free lock is an error.";
const char locked_doc[] =
    "locked() -> bool\n"
    "(locked_lock() is the same)\n\n"
    "Whether the lock is held by some thread.";

// The paired names share one function. __exit__ is METH_VARARGS although release is METH_NOARGS,
// since a with statement passes it three arguments; the None it returns lets an exception from the
// body go on.
OvMethodDef lock_methods[] = {
    {"acquire_lock", lock_acquire, METH_VARARGS, acquire_doc},
    {"acquire", lock_acquire, METH_VARARGS, acquire_doc},
    {"release_lock", lock_release, METH_NOARGS, release_doc},
    {"release", lock_release, METH_NOARGS, release_doc},
    {"locked_lock", lock_locked, METH_NOARGS, locked_doc},
    {"locked", lock_locked, METH_NOARGS, locked_doc},
    {"__enter__", lock_acquire, METH_VARARGS, acquire_doc},
    {"__exit__", lock_release, METH_VARARGS, release_doc},
    {nullptr, nullptr, 0, nullptr},
};

const char lock_doc[] =
    "A lock object is a synchronization primitive.  To create a lock,\n"
    "call the OvThread_allocate_lock() function.  Methods are:\n"
    "\n"
    "acquire() -- take the lock, waiting until it is free unless told not to\n"
    "release() -- give the lock back\n"
    "locked() -- whether some thread holds the lock\n"
    "\n"
    "A lock belongs to no thread: any thread may give it back.  A thread that\n"
    "takes a lock it already holds waits for itself.";

// Without Ov_TPFLAGS_BASETYPE the type cannot be subclassed. tp_doc is filled in by initthread
// before the type is made ready.
OvTypeObject Locktype = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "thread.lock",
    .tp_basicsize = sizeof(LockObject),
    .tp_itemsize = 0,
    .tp_dealloc = lock_dealloc,
    .tp_flags = Ov_TPFLAGS_HAVE_WEAKREFS,
    .tp_weaklistoffset = offsetof(LockObject, in_weakreflist),
    .tp_methods = lock_methods,
};

// Returns a new reference to a free lock, or null with an exception set.
OvObject *new_lock()
{
    LockObject *self = OvObject_New(LockObject, &Locktype);
    if (self == nullptr)
        return nullptr;
    // Both fields must be set before the first Ov_DECREF that can destroy the object, since
    // lock_dealloc reads them. With lock_lock null it skips the release and just frees the memory.
    self->in_weakreflist = nullptr;
    self->lock_lock = OvThread_allocate_lock();
    if (self->lock_lock == nullptr) {
        Ov_DECREF(self);
        OvErr_SetString(ThreadError, "can't allocate lock");
        return nullptr;
    }
    return (OvObject *)self;
}

// ---- thread-local data ----

// One per (local object, thread that used it), owned by the thread's state dictionary; its
// death (the thread ended, or the entry was deleted) removes the thread's attribute dict.
struct LocalDummyObject {
    OvObject_HEAD
    OvObject *localdict;  // borrowed: the local object's dummy map owns it
    // Needed because the local object's dummy map uses weak references to dummies as its keys.
    OvObject *weakreflist;
};

// References run so that neither side keeps the other alive: the object owns the attribute dicts
// through dummies, while a thread's dictionary owns just the dummy, which borrows its dict. When a
// thread ends its dummy dies, and when the object dies local_clear removes the dummies.
struct LocalObject {
    OvObject_HEAD
    OvObject *key;  // "thread.local.<address>": this object's entry in each thread's dict
    // Arguments of the construction, kept so that local_dict can call a subclass's __init__ again
    // in other threads; either may be null.
    OvObject *args;
    OvObject *kw;
    OvObject *weakreflist;
    OvObject *dummies;      // weak reference to a dummy -> that thread's attribute dict
    OvObject *wr_callback;  // _localdummy_destroyed, bound to a weak reference to this object
};

extern OvTypeObject localdummytype;
extern OvTypeObject localtype;

inline LocalObject *as_local(OvObject *o) { return (LocalObject *)o; }

// Clearing the weak references runs the callback, localdummy_destroyed, which removes the thread's
// attribute dict from the local object. The borrowed localdict is therefore not released here.
void localdummy_dealloc(OvObject *self)
{
    if (((LocalDummyObject *)self)->weakreflist != nullptr)
        OvObject_ClearWeakRefs(self);
    Ov_TYPE(self)->tp_free(self);
}

// tp_alloc and tp_free are left out and inherited when OvType_Ready runs, so create_dummy depends
// on initthread having readied this type.
OvTypeObject localdummytype = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "_thread._localdummy",
    .tp_basicsize = sizeof(LocalDummyObject),
    .tp_itemsize = 0,
    .tp_dealloc = localdummy_dealloc,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
    .tp_doc = "Thread-local dummy",
    .tp_weaklistoffset = offsetof(LocalDummyObject, weakreflist),
};

// The calling thread's state dictionary, borrowed, or null with SystemError set.
OvObject *thread_dict()
{
    OvObject *tdict = OvThreadState_GetDict();
    if (tdict == nullptr)
        OvErr_SetString(OvExc_SystemError, "Couldn't get thread-state dictionary");
    return tdict;
}

// Makes the calling thread's dummy and attribute dict; the dict (borrowed), or null.
OvObject *create_dummy(LocalObject *self)
{
    if (self->dummies == nullptr) {
        // Cleared by the collector: nothing can hold attributes any more.
        OvErr_SetString(OvExc_SystemError, "thread-local object already cleared");
        return nullptr;
    }
    OvObject *tdict = thread_dict();
    if (tdict == nullptr)
        return nullptr;
    OvObject *ldict = OvDict_New();
    if (ldict == nullptr)
        return nullptr;
    LocalDummyObject *dummy = (LocalDummyObject *)localdummytype.tp_alloc(&localdummytype, 0);
    if (dummy == nullptr) {
        Ov_DECREF(ldict);
        return nullptr;
    }
    dummy->localdict = ldict;
    // The callback is attached to the reference, so the reference must outlive the dummy for it to
    // run; the dummy map keeps it alive as a key.
    OvObject *wr = OvWeakref_NewRef((OvObject *)dummy, self->wr_callback);
    // Stops at the first failure. If the map entry went in but the thread's entry did not,
    // dropping the dummy below destroys it, and its callback takes the map entry out again.
    bool ok = wr != nullptr && OvDict_SetItem(self->dummies, wr, ldict) >= 0 &&
              OvDict_SetItem(tdict, self->key, (OvObject *)dummy) >= 0;
    // From here the dummy map holds the dict and the thread's dict the dummy.
    Ov_XDECREF(wr);
    Ov_DECREF(ldict);
    Ov_DECREF(dummy);
    // The result stays valid after the Ov_DECREF above because the map holds it. On failure ldict
    // may already be freed, so it must not be returned.
    return ok ? ldict : nullptr;
}

// The calling thread's attribute dict (borrowed), made on first use, when a subclass's
// __init__ runs again with the arguments of the construction.
OvObject *local_dict(LocalObject *self)
{
    OvObject *tdict = thread_dict();
    if (tdict == nullptr)
        return nullptr;
    OvObject *dummy = OvDict_GetItem(tdict, self->key);
    if (dummy != nullptr)
        return ((LocalDummyObject *)dummy)->localdict;
    // The dummy goes into the thread's dictionary before __init__ runs. When __init__ sets an
    // attribute, local_setattro comes back into this function, finds the dummy and returns;
    // without that order it would call __init__ again without end.
    OvObject *ldict = create_dummy(self);
    if (ldict == nullptr)
        return nullptr;
    OvTypeObject *tp = Ov_TYPE(self);
    // A type that kept the base object's tp_init has nothing to run, so its threads simply start
    // with an empty dict.
    if (tp->tp_init != OvBaseObject_Type.tp_init &&
        tp->tp_init((OvObject *)self, self->args, self->kw) < 0) {
        // The thread gets a fresh try next time.
        OvObject *t, *v, *tb;
        // The exception from __init__ is set aside while the entry is deleted, so that a failed
        // deletion cannot replace it. Deleting the entry destroys the dummy, whose callback drops
        // the half-filled dict; ldict must not be used after that.
        OvErr_Fetch(&t, &v, &tb);
        if (OvDict_DelItem(tdict, self->key) < 0)
            OvErr_Clear();
        OvErr_Restore(t, v, tb);
        return nullptr;
    }
    return ldict;
}

// Weak reference callback for a dying dummy. localweakref is the self bound into wr_callback, and
// dummyweakref is the very reference used as the map key.
OvObject *localdummy_destroyed(OvObject *localweakref, OvObject *dummyweakref)
{
    // None means that the local object is gone, and a null map that it was cleared; in both cases
    // there is no entry left to remove.
    OvObject *obj = OvWeakref_GetObject(localweakref);
    if (obj == Ov_None || as_local(obj)->dummies == nullptr)
        Ov_RETURN_NONE;
    OvObject *dummies = as_local(obj)->dummies;
    // The entry may be missing, as when create_dummy failed before storing it, and that is no
    // error. present ends as 0 for missing, 1 for removed and -1 for a failed lookup or deletion.
    int present = OvDict_Contains(dummies, dummyweakref);
    if (present > 0)
        present = OvDict_DelItem(dummies, dummyweakref) < 0 ? -1 : 1;
    // A callback has no caller to receive an exception, so the failure is reported instead of
    // raised.
    if (present < 0)
        OvErr_WriteUnraisable(obj);
    Ov_RETURN_NONE;
}

OvMethodDef wr_callback_def = {"_localdummy_destroyed", localdummy_destroyed, METH_O, nullptr};

void local_dealloc(OvObject *self);

// Makes the object and the constructing thread's dummy, or returns null with an exception set.
OvObject *local_new(OvTypeObject *type, OvObject *args, OvObject *kw)
{
    // Without an __init__ of its own a type has no use for arguments, so they are refused. For
    // _local(1) the tuple is non-empty, given becomes 1 and TypeError is raised; for _local() both
    // tests give 0 and construction goes on. A given of -1 means the truth test itself failed, and
    // its exception is left in place.
    if (type->tp_init == OvBaseObject_Type.tp_init) {
        int given = args != nullptr ? OvObject_IsTrue(args) : 0;
        if (given == 0 && kw != nullptr)
            given = OvObject_IsTrue(kw);
        if (given != 0) {
            if (given > 0)
                OvErr_SetString(OvExc_TypeError, "Initialization arguments are not supported");
            return nullptr;
        }
    }
    LocalObject *self = (LocalObject *)type->tp_alloc(type, 0);
    if (self == nullptr)
        return nullptr;
    Ov_XINCREF(args);
    self->args = args;
    Ov_XINCREF(kw);
    self->kw = kw;
    // The address is unique while the object lives. A later object may get the same address, which
    // is why local_clear must remove the entries under this key from the threads' dictionaries.
    self->key = OvString_FromFormat("thread.local.%p", self);
    self->dummies = self->key != nullptr ? OvDict_New() : nullptr;
    if (self->dummies != nullptr) {
        // The callback is bound to a weak reference because the object owns wr_callback; a strong
        // one would form a cycle that keeps the object alive.
        OvObject *wr = OvWeakref_NewRef((OvObject *)self, nullptr);
        if (wr != nullptr) {
            self->wr_callback = OvCFunction_NewEx(&wr_callback_def, wr, nullptr);
            Ov_DECREF(wr);
        }
    }
    // This one test also catches failures of the steps above, since tp_alloc zeroes the fields and
    // wr_callback then stays null. It calls create_dummy and not local_dict because __init__ is
    // run by the type call after tp_new; local_dict would run it a second time in this thread.
    if (self->wr_callback == nullptr || create_dummy(self) == nullptr) {
        Ov_DECREF(self);
        return nullptr;
    }
    return (OvObject *)self;
}

// The attribute dicts are reached through the dummies map. wr_callback is not visited; it refers
// to this object just weakly.
int local_traverse(OvObject *self, OvVisitProc visit, void *arg)
{
    Ov_VISIT(as_local(self)->args);
    Ov_VISIT(as_local(self)->kw);
    Ov_VISIT(as_local(self)->dummies);
    return 0;
}

// Called by the collector and by local_dealloc, so it must cope with null fields and with running
// twice. The key stays, as it is needed for the loop and local_dealloc drops it afterwards.
int local_clear(OvObject *raw)
{
    LocalObject *self = as_local(raw);
    Ov_CLEAR(self->args);
    Ov_CLEAR(self->kw);
    // Dropping the map also drops the weak references that are its keys, so the dummies removed
    // below normally set off no callback. One that still ran would find dummies null and return.
    Ov_CLEAR(self->dummies);
    Ov_CLEAR(self->wr_callback);
    // The dummies in the threads' dicts go too.
    if (self->key != nullptr) {
        OvThreadState *tstate = OvThreadState_Get();
        // Walks the states of all threads in this interpreter, not just the calling one, because
        // each thread that used the object has its own entry. A thread that has not made its
        // dictionary yet has a null dict.
        for (OvThreadState *t = OvInterpreterState_ThreadHead(tstate->interp); t != nullptr;
             t = OvThreadState_Next(t)) {
            if (t->dict != nullptr && OvDict_GetItem(t->dict, self->key) != nullptr &&
                OvDict_DelItem(t->dict, self->key) < 0)
                OvErr_Clear();
        }
    }
    return 0;
}

void local_dealloc(OvObject *self)
{
    // Weak references go first, so that code run by the clearing below cannot reach this dying
    // object through one. Untracking comes before the fields are cleared, so that a collection
    // started meanwhile does not visit it.
    if (as_local(self)->weakreflist != nullptr)
        OvObject_ClearWeakRefs(self);
    OvObject_GC_UnTrack(self);
    local_clear(self);
    Ov_XDECREF(as_local(self)->key);
    Ov_TYPE(self)->tp_free(self);
}

// True when name is "__dict__"; -1 when the comparison failed.
int is_dict_name(OvObject *name)
{
    if (name == str_dict)
        return 1;
    return OvObject_RichCompareBool(name, str_dict, Ov_EQ);
}

// local_dict comes first, so a thread's first access of any attribute, even one of the class,
// creates its dict and runs a subclass's __init__.
OvObject *local_getattro(OvObject *self, OvObject *name)
{
    OvObject *ldict = local_dict(as_local(self));
    if (ldict == nullptr)
        return nullptr;
    int r = is_dict_name(name);
    if (r == 1) {
        // ldict is borrowed from the map and the caller expects a reference of its own.
        Ov_INCREF(ldict);
        return ldict;
    }
    if (r == -1)
        return nullptr;
    // Shortcut for the plain type, where a value in the dict can be returned directly. A subclass
    // may define data descriptors such as properties, which take precedence over the dict, so it
    // goes through the generic lookup.
    if (Ov_TYPE(self) == &localtype) {
        OvObject *value = OvDict_GetItem(ldict, name);
        if (value != nullptr) {
            Ov_INCREF(value);
            return value;
        }
    }
    // Class attributes and descriptors of subclasses.
    return _OvObject_GenericGetAttrWithDict(self, name, ldict);
}

// Also handles deletion, for which v is null. __dict__ can be neither replaced nor deleted, since
// the dummy and the map must go on naming the same dict.
int local_setattro(OvObject *self, OvObject *name, OvObject *v)
{
    OvObject *ldict = local_dict(as_local(self));
    if (ldict == nullptr)
        return -1;
    int r = is_dict_name(name);
    if (r == 1) {
        OvErr_Format(OvExc_AttributeError, "'%.50s' object attribute '__dict__' is read-only",
                     Ov_TYPE(self)->tp_name);
        return -1;
    }
    if (r == -1)
        return -1;
    return _OvObject_GenericSetAttrWithDict(self, name, v, ldict);
}

// Can be subclassed, and therefore takes part in garbage collection: attributes may refer back to
// the object. tp_free has to be the collector's version to match memory from OvType_GenericAlloc
// for such a type.
OvTypeObject localtype = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "thread._local",
    .tp_basicsize = sizeof(LocalObject),
    .tp_itemsize = 0,
    .tp_dealloc = local_dealloc,
    .tp_getattro = local_getattro,
    .tp_setattro = local_setattro,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE | Ov_TPFLAGS_HAVE_GC,
    .tp_doc = "Thread-local data",
    .tp_traverse = local_traverse,
    .tp_clear = local_clear,
    .tp_weaklistoffset = offsetof(LocalObject, weakreflist),
    .tp_alloc = OvType_GenericAlloc,
    .tp_new = local_new,
    .tp_free = OvObject_GC_Del,
};

// ---- starting threads ----

struct BootState {
    // Allocated by the starter and passed to the new thread, which releases the three references
    // and frees the block. If the thread cannot be started, the starter does that instead.
    OvInterpreterState *interp;
    OvObject *func;
    OvObject *args;
    // Null when no keyword arguments were given.
    OvObject *keyw;
    OvThreadState *tstate;
};

// Expects an exception to be pending and prints it after a line naming func.
void report_unhandled(OvObject *func)
{
    OvObject *t, *v, *tb;
    // The exception is set aside because writing func can run script code, such as its repr, which
    // should not start with an exception pending and may raise one of its own.
    OvErr_Fetch(&t, &v, &tb);
    OvSys_WriteStderr("Unhandled exception in thread started by ");
    OvObject *file = OvSys_GetObject("stderr");
    if (file != nullptr) {
        if (OvFile_WriteObject(func, file, 0) < 0)
            OvErr_Clear();
    } else {
        // sys.stderr can be missing, for example deleted by a script; the C stream is used then.
        _OvObject_InternalPrint(func, stderr, 0, 0);
    }
    OvSys_WriteStderr("\n");
    OvErr_Restore(t, v, tb);
    OvErr_PrintEx(0);
}

void t_bootstrap(void *raw)
{
    BootState *boot = (BootState *)raw;
    OvThreadState *tstate = boot->tstate;
    // The starter made this state before the thread existed, so the identifier has to be filled in
    // here, by the thread itself.
    tstate->thread_id = OvThread_get_thread_ident();
    _OvThreadState_Init(tstate);
    // Before this call no object may be touched. The count below changes after it, so _count()
    // leaves out a thread that was started but has not yet got the interpreter lock.
    OvEval_AcquireThread(tstate);
    nb_threads++;
    OvObject *res = OvEval_CallObjectWithKeywords(boot->func, boot->args, boot->keyw);
    if (res == nullptr) {
        // SystemExit, which exit() raises, ends just this thread and prints nothing.
        if (OvErr_ExceptionMatches(OvExc_SystemExit))
            OvErr_Clear();
        else
            report_unhandled(boot->func);
    } else {
        Ov_DECREF(res);
    }
    // These releases can run destructors, so they come while the thread state is still whole and
    // the interpreter lock is held.
    Ov_DECREF(boot->func);
    Ov_DECREF(boot->args);
    Ov_XDECREF(boot->keyw);
    OvMem_Free(boot);
    nb_threads--;
    // Empties the state's dictionary, which destroys this thread's dummies and so removes its
    // attributes from the thread-local objects. It needs the interpreter lock, which
    // OvThreadState_DeleteCurrent then gives up along with the state; no object may be used after
    // that.
    OvThreadState_Clear(tstate);
    OvThreadState_DeleteCurrent();
    OvThread_exit_thread();
}

// Checks the argument types in the calling thread, where a mistake can still be raised to the
// caller. Errors inside func show up in t_bootstrap instead.
OvObject *thread_start_new_thread(OvObject *, OvObject *fargs)
{
    OvObject *func, *args, *keyw = nullptr;
    if (!OvArg_UnpackTuple(fargs, "start_new_thread", 2, 3, &func, &args, &keyw))
        return nullptr;
    if (!OvCallable_Check(func)) {
        OvErr_SetString(OvExc_TypeError, "first arg must be callable");
        return nullptr;
    }
    if (!OvTuple_Check(args)) {
        OvErr_SetString(OvExc_TypeError, "2nd arg must be a tuple");
        return nullptr;
    }
    if (keyw != nullptr && !OvDict_Check(keyw)) {
        OvErr_SetString(OvExc_TypeError, "optional 3rd arg must be a dictionary");
        return nullptr;
    }
    BootState *boot = (BootState *)OvMem_Malloc(sizeof(BootState));
    if (boot == nullptr)
        return OvErr_NoMemory();
    boot->interp = OvThreadState_GET()->interp;
    boot->func = func;
    boot->args = args;
    boot->keyw = keyw;
    // Allocated here so that running out of memory can be reported to the caller. The references
    // are not taken yet, so this failure just frees the block.
    boot->tstate = _OvThreadState_Prealloc(boot->interp);
    if (boot->tstate == nullptr) {
        OvMem_Free(boot);
        return OvErr_NoMemory();
    }
    // func, args and keyw are borrowed from fargs, which may be gone before the new thread runs,
    // so the thread gets references of its own.
    Ov_INCREF(func);
    Ov_INCREF(args);
    Ov_XINCREF(keyw);
    // The interpreter lock must exist before the new thread tries to take it in t_bootstrap.
    OvEval_InitThreads();
    // Once this succeeds boot belongs to the new thread, which frees it, so the code below uses
    // just ident. On -1 no thread took it over, and everything prepared above is undone.
    Ov_long ident = OvThread_start_new_thread(t_bootstrap, boot);
    if (ident == -1) {
        OvErr_SetString(ThreadError, "can't start new thread");
        Ov_DECREF(func);
        Ov_DECREF(args);
        Ov_XDECREF(keyw);
        OvThreadState_Clear(boot->tstate);
        OvThreadState_Delete(boot->tstate);
        OvMem_Free(boot);
        return nullptr;
    }
    return OvInt_FromLong(ident);
}

OvObject *thread_allocate_lock(OvObject *, OvObject *) { return new_lock(); }

// Ends the thread by way of a normal exception, so finally blocks still run and a handler can
// catch it. t_bootstrap clears it silently if it reaches the top.
OvObject *thread_exit_thread(OvObject *, OvObject *)
{
    OvErr_SetNone(OvExc_SystemExit);
    return nullptr;
}

OvObject *thread_interrupt_main(OvObject *, OvObject *)
{
    OvErr_SetInterrupt();
    Ov_RETURN_NONE;
}

OvObject *thread_get_ident(OvObject *, OvObject *)
{
    Ov_long ident = OvThread_get_thread_ident();
    if (ident == -1) {
        OvErr_SetString(ThreadError, "no current thread ident");
        return nullptr;
    }
    return OvInt_FromLong(ident);
}

// The interpreter lock held by the caller makes the plain read of the counter sound.
OvObject *thread_count(OvObject *, OvObject *) { return OvInt_FromLong(nb_threads); }

// Each successful call sets the size, even one without an argument. After stack_size(65536), a
// bare stack_size() returns 65536 but leaves the setting at 0, the system's default.
OvObject *thread_stack_size(OvObject *, OvObject *args)
{
    Ov_ssize_t new_size = 0;
    if (!OvArg_ParseTuple(args, "|n:stack_size", &new_size))
        return nullptr;
    if (new_size < 0) {
        OvErr_SetString(OvExc_ValueError, "size must be 0 or a positive value");
        return nullptr;
    }
    // Read before the change, since the old value is the result.
    size_t old_size = OvThread_get_stacksize();
    if (OvThread_set_stacksize((size_t)new_size) != 0) {
        OvErr_Format(OvExc_ValueError, "size not valid: %zd bytes", new_size);
        return nullptr;
    }
    return OvInt_FromSsize_t((Ov_ssize_t)old_size);
}

const char start_new_doc[] =
    "start_new_thread(function, args[, kwargs])\n"
    "(start_new() is the same)\n\n"
    "Start a thread that calls function(*args, **kwargs) and return its identifier.\n"
    "The thread ends when the function returns; an exception other than\n"
    "SystemExit that escapes it is printed with its traceback.";
const char allocate_doc[] =
    "allocate_lock() -> lock object\n"
    "(allocate() is the same)\n\n"
    "Create a new lock, free at first.";
const char exit_doc[] =
    "exit()\n"
    "(exit_thread() is the same)\n\n"
    "End the calling thread by raising SystemExit; other threads go on.";
const char interrupt_doc[] =
    "interrupt_main()\n\n"
    "Raise KeyboardInterrupt in the main thread at its next check for signals.";
const char get_ident_doc[] =
    "get_ident() -> integer\n\n"
    "The identifier of the calling thread, a non-zero integer that no other\n"
    "running thread has.  An identifier may be reused once its thread ended.";
const char count_doc[] =
    "_count() -> integer\n\n"
    "How many threads started by this module are still running.";
const char stack_size_doc[] =
    "stack_size([size]) -> size\n\n"
    "Set the stack size of the threads started from now on and return the\n"
    "previous setting.  0 (also the value when size is left out) asks for the\n"
    "system's default; other sizes lie between 32768 (32 KiB) and 268435455 bytes.";

OvMethodDef thread_methods[] = {
    {"start_new_thread", thread_start_new_thread, METH_VARARGS, start_new_doc},
    {"start_new", thread_start_new_thread, METH_VARARGS, start_new_doc},
    {"allocate_lock", thread_allocate_lock, METH_NOARGS, allocate_doc},
    {"allocate", thread_allocate_lock, METH_NOARGS, allocate_doc},
    {"exit_thread", thread_exit_thread, METH_NOARGS, exit_doc},
    {"exit", thread_exit_thread, METH_NOARGS, exit_doc},
    {"interrupt_main", thread_interrupt_main, METH_NOARGS, interrupt_doc},
    {"get_ident", thread_get_ident, METH_NOARGS, get_ident_doc},
    {"_count", thread_count, METH_NOARGS, count_doc},
    {"stack_size", thread_stack_size, METH_VARARGS, stack_size_doc},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Has no return value, so on failure it just returns and leaves the exception pending for the
// importer to find.
extern "C" void initthread(void)
{
    // The local types are readied before the module exists, since their inherited slots, such as
    // the dummy's tp_alloc, are filled in here.
    if (OvType_Ready(&localdummytype) < 0 || OvType_Ready(&localtype) < 0)
        return;
    OvObject *m = Ov_InitModule4_64("thread", thread_methods,
                                    "This module provides primitive operations to write "
                                    "multi-threaded programs.\n"
                                    "The 'threading' module provides a more convenient "
                                    "interface.",
                                    nullptr, ORVANE_API_VERSION);
    if (m == nullptr)
        return;
    OvObject *d = OvModule_GetDict(m);
    OvObject *error = OvErr_NewException("thread.error", nullptr, nullptr);
    if (error == nullptr)
        return;
    // Drops the class left by an earlier initialisation; on the first run the pointer is null. The
    // module's dictionary takes its own reference below.
    Ov_XDECREF(ThreadError);
    ThreadError = error;
    OvDict_SetItemString(d, "error", ThreadError);
    // Must come before OvType_Ready, which builds the type's __doc__ from tp_doc.
    Locktype.tp_doc = lock_doc;
    if (OvType_Ready(&Locktype) < 0)
        return;
    OvDict_SetItemString(d, "LockType", (OvObject *)&Locktype);
    // OvModule_AddObject takes over a reference, so the static type is given an extra one to hand
    // away.
    Ov_INCREF(&localtype);
    if (OvModule_AddObject(m, "_local", (OvObject *)&localtype) < 0)
        return;
    nb_threads = 0;
    if (str_dict == nullptr)
        str_dict = OvString_InternFromString("__dict__");
    if (str_dict != nullptr)
        OvThread_init_thread();
}
