// Interpreter and thread states: creation, clearing, deletion and the list walkers.
#include "internal/core.h"

// Keeps interpreters in one linked list, each heading its own list of thread states, with newest
// entries first. Creating a state links it in; clearing drops the objects it holds but leaves it
// linked; deleting unlinks and frees it without dropping those objects, so clearing has to come
// first. The current thread's state is a single global pointer, exchanged by OvThreadState_Swap.
// The GIL-state functions add a thread-local key, so that a thread can find or create its own
// state, and a counter that decides when that state is destroyed. They need _OvGILState_Setup to
// have run.
OV_SOURCE_FILE("Orvane\\ovstate");

namespace {

// Guards the interpreter list and every thread list; made by the first interpreter.
OvThread_type_lock head_mutex = nullptr;
OvInterpreterState *interp_head = nullptr;

// GIL-state interface: the thread-local key holding each thread's state, and the
// interpreter it serves; the key is 0 and the interpreter null while it is inactive.
int autoTLSkey = 0;
OvInterpreterState *autoInterpreterState = nullptr;

// Holds the head lock for the enclosing scope, so early returns release it too. It does nothing
// while head_mutex is null.
struct HeadLock {
    HeadLock()
    {
        if (head_mutex)
            OvThread_acquire_lock(head_mutex, WAIT_LOCK);
    }
    ~HeadLock()
    {
        if (head_mutex)
            OvThread_release_lock(head_mutex);
    }
};

struct _ovframe *threadstate_getframe(OvThreadState *self) { return self->frame; }

void tstate_delete_common(OvThreadState *tstate)
{
    if (tstate == nullptr)
        Ov_FatalError("OvThreadState_Delete: NULL tstate");
    OvInterpreterState *interp = tstate->interp;
    if (interp == nullptr)
        Ov_FatalError("OvThreadState_Delete: NULL interp");
    {
        HeadLock guard;
        // p points at the link rather than the node, so removing the first state and a later one
        // is the same assignment.
        OvThreadState **p = &interp->thread_head;
        OvThreadState *prev_p = nullptr;
        for (;;) {
            if (*p == nullptr)
                Ov_FatalError("OvThreadState_Delete: invalid tstate");
            if (*p == tstate)
                break;
            // Catches a state whose next is itself: the walk meets the same pointer twice running.
            // The check on next below catches a list that leads back to its head. Either loop
            // would otherwise never end when tstate is not in the list.
            if (*p == prev_p)
                Ov_FatalError("OvThreadState_Delete: small circular list(!) and tstate not found.");
            prev_p = *p;
            if ((*p)->next == interp->thread_head)
                Ov_FatalError("OvThreadState_Delete: circular list(!) and tstate not found.");
            p = &(*p)->next;
        }
        *p = tstate->next;
    }
    // Frees only the memory, after the lock is given up. References still in the state would be
    // lost, so OvThreadState_Clear must already have run.
    free(tstate);
}

OvThreadState *new_threadstate(OvInterpreterState *interp, int init)
{
    // Zeroed memory matters: the object fields must start null for Ov_CLEAR and the lazy dict, and
    // gilstate_counter must start at 0.
    OvThreadState *tstate = (OvThreadState *)calloc(1, sizeof(OvThreadState));
    if (tstate == nullptr)
        return nullptr;
    // Installed only if empty, so a getter set earlier stays in place.
    if (_OvThreadState_GetFrame == nullptr)
        _OvThreadState_GetFrame = threadstate_getframe;
    tstate->interp = interp;
    tstate->thread_id = OvThread_get_thread_ident();
    _OvThread_InitStackGuard();  // a state is made on the thread that uses it
    // _OvThreadState_Prealloc skips this step, so its caller has to run _OvThreadState_Init itself
    // if the state is to be found through the key.
    if (init)
        _OvThreadState_Init(tstate);
    // The state is linked last, once its fields are filled in, so a list walker holding the lock
    // does not meet a half-made one.
    HeadLock guard;
    tstate->next = interp->thread_head;
    interp->thread_head = tstate;
    return tstate;
}

}  // namespace

extern "C" {

// Null means that no thread state is current. OvThreadState_Get treats that as fatal, while
// OvThreadState_GetDict just returns null.
OvThreadState *_OvThreadState_Current = nullptr;
OvThreadFrameGetter _OvThreadState_GetFrame = nullptr;

OvInterpreterState *OvInterpreterState_New(void)
{
    OvInterpreterState *interp = (OvInterpreterState *)calloc(1, sizeof(OvInterpreterState));
    if (interp == nullptr)
        return nullptr;
    // The mutex must exist before the guard below is built, since HeadLock takes nothing while it
    // is null.
    if (head_mutex == nullptr) {
        head_mutex = OvThread_allocate_lock();
        if (head_mutex == nullptr)
            Ov_FatalError("Can't initialize threads for interpreter");
    }
    HeadLock guard;
    interp->next = interp_head;
    interp_head = interp;
    return interp;
}

// Empties the interpreter and its thread states but frees none of them; OvInterpreterState_Delete
// does that afterwards.
void OvInterpreterState_Clear(OvInterpreterState *interp)
{
    {
        HeadLock guard;
        for (OvThreadState *p = interp->thread_head; p != nullptr; p = p->next)
            OvThreadState_Clear(p);
    }
    Ov_CLEAR(interp->codec_search_path);
    Ov_CLEAR(interp->codec_search_cache);
    Ov_CLEAR(interp->codec_error_registry);
    Ov_CLEAR(interp->modules);
    Ov_CLEAR(interp->modules_reloading);
    Ov_CLEAR(interp->sysdict);
    Ov_CLEAR(interp->builtins);
}

void OvInterpreterState_Delete(OvInterpreterState *interp)
{
    // Each pass deletes the first state, and unlinking it moves thread_head on, so the loop ends
    // when the list is empty. The current state must be swapped out beforehand.
    while (interp->thread_head != nullptr) {
        OvThreadState *tstate = interp->thread_head;
        if (tstate == _OvThreadState_Current)
            Ov_FatalError("OvThreadState_Delete: tstate is still current");
        tstate_delete_common(tstate);
        // The key must not go on holding a deleted state, or this thread would later find it
        // through the GIL-state functions. The first test skips the lookup while the interface is
        // inactive and there is no key.
        if (autoInterpreterState && OvThread_get_key_value(autoTLSkey) == tstate)
            OvThread_delete_key_value(autoTLSkey);
    }
    {
        HeadLock guard;
        OvInterpreterState **p;
        for (p = &interp_head;; p = &(*p)->next) {
            if (*p == nullptr)
                Ov_FatalError("OvInterpreterState_Delete: invalid interp");
            if (*p == interp)
                break;
        }
        // Checked again under the lock, because the loop above takes and releases it separately
        // for each state.
        if (interp->thread_head != nullptr)
            Ov_FatalError("OvInterpreterState_Delete: remaining threads");
        *p = interp->next;
    }
    free(interp);
}

OvThreadState *OvThreadState_New(OvInterpreterState *interp) { return new_threadstate(interp, 1); }

OvThreadState *_OvThreadState_Prealloc(OvInterpreterState *interp)
{
    return new_threadstate(interp, 0);
}

void _OvThreadState_Init(OvThreadState *tstate)
{
    // While the interface is inactive the state is left unregistered, with its counter at 0.
    if (autoInterpreterState == nullptr)
        return;
    // The first state registered on a thread keeps the key. A second one made there is not
    // recorded, yet its counter is still set to 1.
    if (OvThread_get_key_value(autoTLSkey) == nullptr) {
        if (OvThread_set_key_value(autoTLSkey, tstate) < 0)
            Ov_FatalError("Couldn't create autoTLSkey mapping");
    }
    // This starting count stands for the state's creator, so balanced Ensure and Release calls
    // bring it back to 1 and never destroy the state.
    tstate->gilstate_counter = 1;
}

void OvThreadState_Clear(OvThreadState *tstate)
{
    if (Ov_VerboseFlag && tstate->frame != nullptr)
        fprintf(stderr, "OvThreadState_Clear: warning: thread still has a frame\n");
    Ov_CLEAR(tstate->frame);
    Ov_CLEAR(tstate->dict);
    Ov_CLEAR(tstate->async_exc);
    Ov_CLEAR(tstate->pending_type);
    Ov_CLEAR(tstate->pending_value);
    Ov_CLEAR(tstate->pending_traceback);
    Ov_CLEAR(tstate->exc_type);
    Ov_CLEAR(tstate->exc_value);
    Ov_CLEAR(tstate->exc_traceback);
    // The hooks are reset before their objects are dropped, so no hook stays set with its object
    // already gone.
    tstate->profile_func = nullptr;
    tstate->trace_func = nullptr;
    Ov_CLEAR(tstate->profile_obj);
    Ov_CLEAR(tstate->trace_obj);
    Ov_CLEAR(tstate->coroutine_wrapper);
}

// For a state that is not current; it leaves the interpreter lock alone. A thread removing its own
// current state uses OvThreadState_DeleteCurrent.
void OvThreadState_Delete(OvThreadState *tstate)
{
    if (tstate == _OvThreadState_Current)
        Ov_FatalError("OvThreadState_Delete: tstate is still current");
    tstate_delete_common(tstate);
    if (autoInterpreterState && OvThread_get_key_value(autoTLSkey) == tstate)
        OvThread_delete_key_value(autoTLSkey);
}

void OvThreadState_DeleteCurrent(void)
{
    OvThreadState *tstate = _OvThreadState_Current;
    if (tstate == nullptr)
        Ov_FatalError("OvThreadState_DeleteCurrent: no current tstate");
    // Clears the current pointer and the key before the memory is freed, so neither is left
    // dangling. The interpreter lock is released last, so all of this happens while the caller
    // still holds it.
    _OvThreadState_Current = nullptr;
    if (autoInterpreterState && OvThread_get_key_value(autoTLSkey) == tstate)
        OvThread_delete_key_value(autoTLSkey);
    tstate_delete_common(tstate);
    OvEval_ReleaseLock();
}

OvThreadState *OvThreadState_Get(void)
{
    OvThreadState *tstate = _OvThreadState_Current;
    if (tstate == nullptr)
        Ov_FatalError("OvThreadState_Get: no current thread");
    return tstate;
}

// Only exchanges the pointer and takes no lock. newts may be null, which leaves no state current.
OvThreadState *OvThreadState_Swap(OvThreadState *newts)
{
    OvThreadState *old = _OvThreadState_Current;
    _OvThreadState_Current = newts;
    return old;
}

OvObject *OvThreadState_GetDict(void)
{
    OvThreadState *tstate = _OvThreadState_Current;
    if (tstate == nullptr)
        return nullptr;
    // Made on first use. The result is borrowed: the state keeps the reference until it is
    // cleared. If creation fails the error is cleared, so the caller gets null with no exception
    // set, and the next call tries again.
    if (tstate->dict == nullptr) {
        tstate->dict = OvDict_New();
        if (tstate->dict == nullptr)
            OvErr_Clear();
    }
    return tstate->dict;
}

// Looks only at threads of the current interpreter, so a state must be current. Returns 1 if the
// id was found and 0 if not. A null exc withdraws a pending exception.
int OvThreadState_SetAsyncExc(Ov_long id, OvObject *exc)
{
    OvThreadState *tstate = _OvThreadState_Current;
    OvInterpreterState *interp = tstate->interp;
    OvObject *old_exc = nullptr;
    bool found = false;
    {
        HeadLock guard;
        for (OvThreadState *p = interp->thread_head; p != nullptr; p = p->next) {
            if (p->thread_id == id) {
                old_exc = p->async_exc;
                // The state takes its own reference, and takes it only on a match, so an unknown
                // id leaves exc's count unchanged.
                Ov_XINCREF(exc);
                p->async_exc = exc;
                found = true;
                break;
            }
        }
    }
    // Released outside the head lock: it may run code that comes back here.
    Ov_XDECREF(old_exc);
    return found ? 1 : 0;
}

// Builds a new dict from thread id to frame across all interpreters. Threads without a frame are
// left out, and if two states share an id, the one visited later replaces the other. Any failure
// drops the partial dict and returns null.
OvObject *_OvThread_CurrentFrames(void)
{
    OvObject *result = OvDict_New();
    if (result == nullptr)
        return nullptr;
    HeadLock guard;
    for (OvInterpreterState *i = interp_head; i != nullptr; i = i->next) {
        for (OvThreadState *t = i->thread_head; t != nullptr; t = t->next) {
            struct _ovframe *frame = t->frame;
            if (frame == nullptr)
                continue;
            OvObject *id = OvInt_FromLong(t->thread_id);
            if (id == nullptr) {
                Ov_DECREF(result);
                return nullptr;
            }
            int stat = OvDict_SetItem(result, id, (OvObject *)frame);
            Ov_DECREF(id);
            if (stat < 0) {
                Ov_DECREF(result);
                return nullptr;
            }
        }
    }
    return result;
}

// ---- the GIL-state interface ----

void _OvGILState_Setup(OvInterpreterState *interp, OvThreadState *tstate)
{
    // The key and the interpreter must be set before _OvThreadState_Init, which returns at once
    // while autoInterpreterState is null and would leave tstate unregistered.
    autoTLSkey = OvThread_create_key();
    autoInterpreterState = interp;
    _OvThreadState_Init(tstate);
}

void _OvGILState_Teardown(void)
{
    OvThread_delete_key(autoTLSkey);
    autoTLSkey = 0;
    autoInterpreterState = nullptr;
}

// Null means either that the interface is inactive or that this thread has no registered state.
OvThreadState *OvGILState_GetThisThreadState(void)
{
    if (autoInterpreterState == nullptr)
        return nullptr;
    return (OvThreadState *)OvThread_get_key_value(autoTLSkey);
}

OvGILStateToken OvGILState_Ensure(void)
{
    OvThreadState *tcur = (OvThreadState *)OvThread_get_key_value(autoTLSkey);
    bool created = false, current;
    if (tcur == nullptr) {
        // OvThreadState_New also registers the state under the key, which is how the matching
        // OvGILState_Release finds it.
        tcur = OvThreadState_New(autoInterpreterState);
        if (tcur == nullptr)
            Ov_FatalError("Couldn't create thread-state for new thread");
        // Takes back the creator's count of 1. The increment below then makes it 1 for this call
        // alone, so the matching release reaches 0 and destroys the state.
        tcur->gilstate_counter = 0;
        created = true;
        current = false;
    } else {
        current = tcur == _OvThreadState_Current;
    }
    // The counter is changed only once this thread's state is current.
    if (!current)
        OvEval_RestoreThread(tcur);
    ++tcur->gilstate_counter;
    if (created)
        OvEval_InitThreads();
    return current ? OVGIL_ALREADY_HELD : OVGIL_ACQUIRED;
}

// Calls must nest, each passing back its own token. On a thread with no state, an outer Ensure
// gives OVGIL_ACQUIRED and count 1, an inner one OVGIL_ALREADY_HELD and count 2. The inner Release
// drops to 1 and does nothing more; the outer one reaches 0 and deletes the state.
void OvGILState_Release(OvGILStateToken oldstate)
{
    OvThreadState *tcur = (OvThreadState *)OvThread_get_key_value(autoTLSkey);
    if (tcur == nullptr)
        Ov_FatalError("auto-releasing thread-state, but no thread-state for this thread");
    if (tcur != _OvThreadState_Current)
        Ov_FatalError("This thread state must be current when releasing");
    --tcur->gilstate_counter;
    if (tcur->gilstate_counter == 0) {
        // Cleared while the lock is still held: releasing objects may run code.
        OvThreadState_Clear(tcur);
        // This also gives up the interpreter lock, so the branch needs no OvEval_SaveThread.
        OvThreadState_DeleteCurrent();
    } else if (oldstate == OVGIL_ACQUIRED) {
        // The state outlives this call, but the matching Ensure had to take the lock, so it is
        // handed back here.
        OvEval_SaveThread();
    }
}

// This and the walkers below take no head lock, so the caller must make sure that no state is
// added or deleted during a walk.
OvInterpreterState *OvInterpreterState_Head(void) { return interp_head; }

OvInterpreterState *OvInterpreterState_Next(OvInterpreterState *interp) { return interp->next; }

OvThreadState *OvInterpreterState_ThreadHead(OvInterpreterState *interp)
{
    return interp->thread_head;
}

OvThreadState *OvThreadState_Next(OvThreadState *tstate) { return tstate->next; }

}  // extern "C"
