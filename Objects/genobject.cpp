// Generators and coroutines: resuming the suspended frame with next, send, throw and close,
// delegation through yield from and await, finalisation, and the awaitable lookup.
#include "internal/core.h"
#include "internal/exceptions.h"
#include "internal/genobject.h"

#include <cstddef>

OV_SOURCE_FILE("Objects\\genobject");

namespace {

// Unchecked cast: the caller must already know that op is a generator or a coroutine. One cast
// serves both because both types use the OvGenObject layout.
inline OvGenObject *as_gen(OvObject *op) { return (OvGenObject *)op; }

inline OvCodeObject *code_of(OvGenObject *gen) { return (OvCodeObject *)gen->gi_code; }

// Tests the exact type and is used here only to word error messages. Behaviour that differs for
// coroutines is decided by the CO_COROUTINE flag of the code object instead.
inline bool is_coroutine(OvGenObject *gen) { return Ov_TYPE(gen) == &OvCoro_Type; }

// The objects that `await` drives directly: coroutines, and generators marked as
// iterable coroutines.
inline bool awaitable_itself(OvObject *o)
{
    return OvCoro_CheckExact(o) ||
           (OvGen_CheckExact(o) && (code_of(as_gen(o))->co_flags & CO_ITERABLE_COROUTINE));
}

// Takes over the caller's reference to f: it ends up in gi_frame on success and is released on
// failure, so the caller must not release it either way.
OvObject *new_gen(OvTypeObject *type, OvFrameObject *f)
{
    OvGenObject *gen = OvObject_GC_New(OvGenObject, type);
    if (gen == nullptr) {
        Ov_DECREF(f);
        return nullptr;
    }
    gen->gi_frame = f;
    // The code object gets its own reference because gi_frame is dropped when the body ends, while
    // the name, the repr and the flags are still read from gi_code afterwards.
    Ov_INCREF(f->f_code);
    gen->gi_code = (OvObject *)f->f_code;
    gen->gi_running = 0;
    gen->gi_weaklist = nullptr;
    // Tracking comes last, so that a collection cannot traverse the object before its fields are
    // set.
    OvObject_GC_Track(gen);
    return (OvObject *)gen;
}

// Resumes the frame with arg as the value of the suspended yield (null: none, as for the
// next slot), or with the pending exception raised there when exc is set. The next value,
// or null when the frame ended: StopIteration carries its return value.
OvObject *gen_send_ex(OvGenObject *gen, OvObject *arg, int exc)
{
    OvThreadState *tstate = _OvThreadState_Current;
    OvFrameObject *f = gen->gi_frame;
    // The flag is also raised while a delegate is being closed or thrown into, so a delegate that
    // calls back into this generator gets ValueError instead of resuming the frame a second time.
    if (gen->gi_running) {
        OvErr_SetString(OvExc_ValueError, is_coroutine(gen) ? "coroutine already executing"
                                                            : "generator already executing");
        return nullptr;
    }
    // Finished. With a null arg, as from the next slot, null is returned with no exception set,
    // which the iterator protocol reads as plain exhaustion.
    if (f == nullptr || f->f_stack_top == nullptr) {
        // A send into a finished generator ends it again; a throw leaves its own exception.
        if (arg != nullptr && !exc)
            OvErr_SetNone(OvExc_StopIteration);
        return nullptr;
    }
    // Nothing has run yet, so no yield is waiting for a value and nothing is pushed. Callers that
    // raise an exception pass Ov_None, which gets through this check and lets the exception
    // surface at the very start of the body.
    if (f->f_lasti == -1) {
        if (arg != nullptr && arg != Ov_None) {
            OvErr_SetString(OvExc_TypeError,
                            is_coroutine(gen)
                                ? "can't send non-None value to a just-started coroutine"
                                : "can't send non-None value to a just-started generator");
            return nullptr;
        }
    } else {
        // The pushed reference belongs to the frame's stack and becomes the result of the
        // suspended yield expression. The stack expects that slot even when an exception is about
        // to be raised there.
        OvObject *v = arg != nullptr ? arg : Ov_None;
        Ov_INCREF(v);
        *(f->f_stack_top++) = v;
    }

    // The frame runs on top of the resuming thread's current frame.
    f->f_thread = tstate;
    // f_back owns a reference to the resuming frame, balanced by the clear after the run.
    Ov_XINCREF(tstate->frame);
    f->f_back = tstate->frame;

    gen->gi_running = 1;
    OvObject *result = _OvEval_RunFrame(f, exc != 0);
    gen->gi_running = 0;

    // The next resume may come from a different caller. Keeping the link would also hold the whole
    // calling chain alive for as long as the generator stays suspended.
    Ov_CLEAR(f->f_back);
    f->f_thread = nullptr;

    // A yield and a return both hand back a non-null result; only the null stack top tells that
    // the frame has finished.
    if (result != nullptr && f->f_stack_top == nullptr) {
        // A return: its value travels in the StopIteration (an instance, so that a tuple
        // stays one value).
        if (result == Ov_None) {
            OvErr_SetNone(OvExc_StopIteration);
        } else {
            OvObject *e = OvStopIteration_Create(result);
            if (e != nullptr) {
                OvErr_SetObject(OvExc_StopIteration, e);
                Ov_DECREF(e);
            }
        }
        // Done even when the exception instance could not be created: the caller then sees null
        // with that creation error pending.
        Ov_CLEAR(result);
    } else if (result == nullptr && (code_of(gen)->co_flags & CO_COROUTINE) &&
               OvErr_ExceptionMatches(OvExc_StopIteration)) {
        // Without this replacement, an escaping StopIteration would look to the awaiting code like
        // a normal return.
        OvErr_SetString(OvExc_RuntimeError, "coroutine raised StopIteration");
    }

    // Ended by return or by exception. The field is nulled before the reference is dropped,
    // because freeing the frame can run code that looks at this generator and must find it
    // finished.
    if (result == nullptr || f->f_stack_top == nullptr) {
        gen->gi_frame = nullptr;
        Ov_DECREF(f);
    }
    return result;
}

// The object a suspended `yield from` or `await` delegates to (new reference), or null.
OvObject *gen_yf(OvGenObject *gen)
{
    OvFrameObject *f = gen->gi_frame;
    // A frame that has not started has f_lasti -1, and the lookup below would then inspect its
    // first instruction although nothing is being delegated to.
    if (f == nullptr || f->f_stack_top == nullptr || f->f_lasti < 0)
        return nullptr;
    OvObject *code = f->f_code->co_code;
    // While delegating, f_lasti rests just before YIELD_FROM so that each resume executes it
    // again. With YIELD_FROM at offset 20, f_lasti is 19 and next is 20.
    Ov_ssize_t next = (Ov_ssize_t)f->f_lasti + 1;
    if (next >= OvString_GET_SIZE(code) ||
        (unsigned char)OvString_AS_STRING(code)[next] != YIELD_FROM)
        return nullptr;
    // The delegate sits on top of the suspended stack. The caller gets its own reference because
    // resuming the frame may pop it.
    OvObject *yf = f->f_stack_top[-1];
    Ov_INCREF(yf);
    return yf;
}

OvObject *gen_close(OvGenObject *gen);

// Closes a delegate: a generator by the close below, anything else through its close
// method when it has one. 0, or -1 with the failure pending.
int gen_close_iter(OvObject *yf)
{
    OvObject *retval;
    if (OvGen_CheckExact(yf)) {
        // Recursion through gen_close makes a chain of generators unwind from the innermost
        // outwards.
        retval = gen_close(as_gen(yf));
    } else {
        OvObject *meth = OvObject_GetAttrString(yf, "close");
        if (meth == nullptr) {
            // Having no close method is normal and silent. Any other lookup error is reported and
            // then dropped, so it does not keep the outer generator from closing.
            if (!OvErr_ExceptionMatches(OvExc_AttributeError))
                OvErr_WriteUnraisable(yf);
            OvErr_Clear();
            return 0;
        }
        retval = OvObject_CallFunctionObjArgs(meth, nullptr);
        Ov_DECREF(meth);
    }
    if (retval == nullptr)
        return -1;
    Ov_DECREF(retval);
    return 0;
}

// Closes the delegate first, then raises the pending exception inside the frame and judges how the
// body reacts. Returns None on success, or null with an exception pending.
OvObject *gen_close(OvGenObject *gen)
{
    int err = 0;
    if (OvObject *yf = gen_yf(gen)) {
        // Marks this generator as busy while the delegate's cleanup code runs.
        gen->gi_running = 1;
        err = gen_close_iter(yf);
        gen->gi_running = 0;
        Ov_DECREF(yf);
    }
    // A delegate that failed to close throws its own exception in.
    if (err == 0)
        OvErr_SetNone(OvExc_GeneratorExit);
    OvObject *retval = gen_send_ex(gen, Ov_None, 1);
    // A value came back, so the body caught the exception and yielded again instead of ending.
    if (retval != nullptr) {
        Ov_DECREF(retval);
        OvErr_SetString(OvExc_RuntimeError, is_coroutine(gen) ? "coroutine ignored GeneratorExit"
                                                              : "generator ignored GeneratorExit");
        return nullptr;
    }
    // StopIteration means the body caught the exception and returned; GeneratorExit means it let
    // it through. A generator that had already finished also lands here, since gen_send_ex leaves
    // the GeneratorExit set above in place, so closing twice still gives None.
    if (OvErr_ExceptionMatches(OvExc_StopIteration) ||
        OvErr_ExceptionMatches(OvExc_GeneratorExit)) {
        OvErr_Clear();
        Ov_RETURN_NONE;
    }
    return nullptr;
}

// throw(typ[, val[, tb]]) with a delegate handed the exception first.
OvObject *gen_throw_ex(OvGenObject *gen, OvObject *typ, OvObject *val, OvObject *tb)
{
    if (OvObject *yf = gen_yf(gen)) {
        OvObject *ret;
        // Asking the delegate to throw would let it answer with a value, so GeneratorExit takes
        // the close path instead.
        if (OvErr_GivenExceptionMatches(typ, OvExc_GeneratorExit)) {
            // GeneratorExit closes the delegate, then reaches this generator.
            gen->gi_running = 1;
            int err = gen_close_iter(yf);
            gen->gi_running = 0;
            Ov_DECREF(yf);
            // The failure from closing is already pending and is raised in this frame in place of
            // the GeneratorExit that was passed in.
            if (err < 0)
                return gen_send_ex(gen, Ov_None, 1);
            goto throw_here;
        }
        if (OvGen_CheckExact(yf)) {
            gen->gi_running = 1;
            // Called directly, without a method lookup; a chain of delegating generators is
            // followed down to the innermost one.
            ret = gen_throw_ex(as_gen(yf), typ, val, tb);
            gen->gi_running = 0;
        } else {
            OvObject *meth = OvObject_GetAttrString(yf, "throw");
            if (meth == nullptr) {
                Ov_DECREF(yf);
                // A delegate without a throw method cannot take the exception, so it is raised in
                // this generator at the yield from. Other lookup errors go straight to the caller
                // and leave the frame suspended.
                if (!OvErr_ExceptionMatches(OvExc_AttributeError))
                    return nullptr;
                OvErr_Clear();
                goto throw_here;
            }
            gen->gi_running = 1;
            // The argument list ends at the first null, so an omitted val or tb simply shortens
            // the call: throw(typ) reaches the delegate with one argument.
            ret = OvObject_CallFunctionObjArgs(meth, typ, val, tb, nullptr);
            gen->gi_running = 0;
            Ov_DECREF(meth);
        }
        Ov_DECREF(yf);
        if (ret == nullptr) {
            // The delegate is done: pop it and resume after the YIELD_FROM with its result,
            // or with its exception raised there.
            OvFrameObject *f = gen->gi_frame;
            // The stack's own reference to the delegate; the one from gen_yf was released above.
            OvObject *popped = *(--f->f_stack_top);
            Ov_DECREF(popped);
            // Steps onto YIELD_FROM so that it is not executed again. With the opcode at offset
            // 20, f_lasti goes from 19 to 20 and execution continues at 21.
            f->f_lasti++;
            OvObject *value = nullptr;
            // If the delegate ended with StopIteration carrying 7, value is 7 and the yield from
            // expression evaluates to 7. For any other exception the call returns -1 with it still
            // pending, and the else branch raises it in this frame.
            if (OvGen_FetchStopIterationValue(&value) == 0) {
                ret = gen_send_ex(gen, value, 0);
                Ov_DECREF(value);
            } else {
                ret = gen_send_ex(gen, Ov_None, 1);
            }
        }
        // A non-null result straight from the delegate is a value it yielded. It goes to the
        // caller while this frame stays suspended on the same delegate.
        return ret;
    }

throw_here:
    // An explicit None counts as no traceback.
    if (tb == Ov_None) {
        tb = nullptr;
    } else if (tb != nullptr && !OvTraceBack_Check(tb)) {
        OvErr_SetString(OvExc_TypeError, "throw() third argument must be a traceback object");
        return nullptr;
    }
    // The arguments are borrowed. Own references are needed because normalising may replace all
    // three and OvErr_Restore consumes them; the failure path releases them instead.
    Ov_INCREF(typ);
    Ov_XINCREF(val);
    Ov_XINCREF(tb);
    if (_OvExceptionClass_Check(typ)) {
        OvErr_NormalizeException(&typ, &val, &tb);
    } else if (OvObject *cls = _OvExceptionInstance_Class(typ)) {
        // An instance already holds its value, so only an omitted or None val may come with it.
        if (val != nullptr && val != Ov_None) {
            OvErr_SetString(OvExc_TypeError, "instance exception may not have a separate value");
            goto failed;
        }
        Ov_XDECREF(val);
        // For throw(ValueError("x")), val becomes the instance and typ becomes ValueError. The
        // reference held on the instance moves along to val, so only the class needs a new one.
        val = typ;
        typ = cls;
        Ov_INCREF(typ);
    } else {
        OvErr_Format(OvExc_TypeError, "exceptions must be classes, or instances, not %s",
                     Ov_TYPE(typ)->tp_name);
        goto failed;
    }
    OvErr_Restore(typ, val, tb);
    // The exception is pending at this point; the flag makes the frame raise it at its suspended
    // position. On a finished generator it goes back to the caller unchanged.
    return gen_send_ex(gen, Ov_None, 1);

failed:
    Ov_DECREF(typ);
    Ov_XDECREF(val);
    Ov_XDECREF(tb);
    return nullptr;
}

// ---- methods, shared by generators, coroutines and the coroutine wrapper ----

OvObject *gen_send(OvObject *self, OvObject *arg) { return gen_send_ex(as_gen(self), arg, 0); }

// Needs at least the type. The unpacked objects stay borrowed from args, and omitted ones remain
// null.
OvObject *gen_throw(OvObject *self, OvObject *args)
{
    OvObject *typ, *val = nullptr, *tb = nullptr;
    if (!OvArg_UnpackTuple(args, "throw", 1, 3, &typ, &val, &tb))
        return nullptr;
    return gen_throw_ex(as_gen(self), typ, val, tb);
}

OvObject *gen_close_meth(OvObject *self, OvObject *) { return gen_close(as_gen(self)); }

// Passes null rather than None, so that exhausting a finished generator sets no StopIteration.
OvObject *gen_iternext(OvObject *self) { return gen_send_ex(as_gen(self), nullptr, 0); }

// ---- the type slots ----

// Runs close() on a suspended generator about to be freed. A coroutine that never started
// first warns that it was never awaited.
void gen_del(OvObject *self)
{
    OvGenObject *gen = as_gen(self);
    OvFrameObject *f = gen->gi_frame;
    // Alive again while code runs on its behalf.
    Ov_REFCNT(self) = 1;
    // An f_lasti of -1 means the body has not executed a single instruction. The warning is
    // skipped while an exception is pending, since issuing it could disturb that exception.
    if ((code_of(gen)->co_flags & CO_COROUTINE) && f != nullptr && f->f_lasti == -1 &&
        OvErr_Occurred() == nullptr) {
        if (OvErr_WarnFormat(OvExc_RuntimeWarning, 1, "coroutine '%.50s' was never awaited",
                             OvString_AsString(code_of(gen)->co_name)) < 0) {
            // The warning was turned into an exception. A finaliser has no caller to raise it to,
            // so it is reported here and the close step is skipped.
            OvErr_WriteUnraisable(self);
            --Ov_REFCNT(self);
            return;
        }
    }
    if (f != nullptr && f->f_stack_top != nullptr) {
        OvObject *error_type, *error_value, *error_traceback;
        // Deallocation can happen in the middle of exception handling, and gen_close sets and
        // clears the error indicator. The pending exception is put aside and restored afterwards.
        OvErr_Fetch(&error_type, &error_value, &error_traceback);
        OvObject *res = gen_close(gen);
        if (res == nullptr)
            OvErr_WriteUnraisable(self);
        else
            Ov_DECREF(res);
        OvErr_Restore(error_type, error_value, error_traceback);
    }
    // A reference stored meanwhile keeps it alive; the caller then stops.
    --Ov_REFCNT(self);
}

// Frees the object, but first lets tp_del run the remaining cleanup of a frame that can still be
// resumed. That code may store a new reference to the object, in which case deallocation is
// abandoned.
void gen_dealloc(OvObject *self)
{
    OvGenObject *gen = as_gen(self);
    OvObject_GC_UnTrack(gen);
    // Weak references are cleared before any finalising code runs, so that code cannot reach the
    // dying object through them.
    if (gen->gi_weaklist != nullptr)
        OvObject_ClearWeakRefs(self);
    if (gen->gi_frame != nullptr && gen->gi_frame->f_stack_top != nullptr) {
        // Tracked again while arbitrary code runs: if the object survives, it must already be
        // visible to the collector.
        OvObject_GC_Track(gen);
        Ov_TYPE(gen)->tp_del(self);
        // Something kept a reference. The object stays alive and tracked, with its fields intact,
        // and is deallocated again when that reference goes.
        if (Ov_REFCNT(self) > 0)
            return;
        OvObject_GC_UnTrack(gen);
    }
    Ov_CLEAR(gen->gi_frame);
    Ov_CLEAR(gen->gi_code);
    OvObject_GC_Del(gen);
}

// Visits the owned references. A suspended frame can refer back to its own generator, and the
// collector finds such a cycle through gi_frame.
int gen_traverse(OvObject *self, OvVisitProc visit, void *arg)
{
    Ov_VISIT(as_gen(self)->gi_frame);
    Ov_VISIT(as_gen(self)->gi_code);
    return 0;
}

OvObject *gen_repr(OvObject *self)
{
    return OvString_FromFormat("<generator object %.200s at %p>",
                               OvString_AsString(code_of(as_gen(self))->co_name), (void *)self);
}

OvObject *coro_repr(OvObject *self)
{
    return OvUnicode_FromFormat("<coroutine object %S at %p>", code_of(as_gen(self))->co_name,
                                (void *)self);
}

OvObject *gen_get_name(OvObject *self, void *)
{
    OvObject *name = code_of(as_gen(self))->co_name;
    Ov_INCREF(name);
    return name;
}

// gen_yf already returns a new reference, so it can be handed on as it is.
OvObject *gen_get_yieldfrom(OvObject *self, void *)
{
    OvObject *yf = gen_yf(as_gen(self));
    if (yf == nullptr)
        Ov_RETURN_NONE;
    return yf;
}

const char send_doc[] =
    "send(arg) -> send 'arg' into generator,\nreturn next yielded value or raise StopIteration.";
const char throw_doc[] =
    "throw(typ[,val[,tb]]) -> raise exception in generator,\nreturn next yielded value or raise "
    "StopIteration.";
const char close_doc[] = "close() -> raise GeneratorExit inside generator.";
const char coro_send_doc[] =
    "send(arg) -> send 'arg' into coroutine,\nreturn next iterated value or raise StopIteration.";
const char coro_throw_doc[] =
    "throw(typ[,val[,tb]]) -> raise exception in coroutine,\nreturn next iterated value or raise "
    "StopIteration.";
const char coro_close_doc[] = "close() -> raise GeneratorExit inside coroutine.";

OvMethodDef gen_methods[] = {
    {"send", gen_send, METH_ONEARG, send_doc},
    {"throw", gen_throw, METH_VARARGS, throw_doc},
    {"close", gen_close_meth, METH_NOARGS, close_doc},
    {nullptr, nullptr, 0, nullptr},
};

OvMemberDef gen_memberlist[] = {
    {"gi_frame", T_OBJECT, offsetof(OvGenObject, gi_frame), READONLY, nullptr},
    {"gi_running", T_INT, offsetof(OvGenObject, gi_running), READONLY, nullptr},
    {"gi_code", T_OBJECT, offsetof(OvGenObject, gi_code), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

OvGetSetDef gen_getsetlist[] = {
    {"__name__", gen_get_name, nullptr, "Return the name of the generator's associated code object.",
     nullptr},
    {"gi_yieldfrom", gen_get_yieldfrom, nullptr, "object being iterated by yield from, or None",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

OvMethodDef coro_methods[] = {
    {"send", gen_send, METH_ONEARG, coro_send_doc},
    {"throw", gen_throw, METH_VARARGS, coro_throw_doc},
    {"close", gen_close_meth, METH_NOARGS, coro_close_doc},
    {nullptr, nullptr, 0, nullptr},
};

// The same struct fields as for generators, exposed under cr_ names.
OvMemberDef coro_memberlist[] = {
    {"cr_frame", T_OBJECT, offsetof(OvGenObject, gi_frame), READONLY, nullptr},
    {"cr_running", T_INT, offsetof(OvGenObject, gi_running), READONLY, nullptr},
    {"cr_code", T_OBJECT, offsetof(OvGenObject, gi_code), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

OvGetSetDef coro_getsetlist[] = {
    {"__name__", gen_get_name, nullptr, "name of the coroutine", nullptr},
    {"cr_await", gen_get_yieldfrom, nullptr, "object being awaited on, or None", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- the coroutine wrapper: what a coroutine's __await__ returns ----

struct CoroWrapper {
    OvObject_HEAD
    OvGenObject *cw_coroutine;
};

// Borrowed reference; the wrapper keeps the coroutine alive.
inline OvGenObject *wrapped(OvObject *self) { return ((CoroWrapper *)self)->cw_coroutine; }

// The coroutine type has no next slot of its own, so this wrapper supplies one and forwards each
// operation to the coroutine. It holds no progress of its own: two wrappers of one coroutine
// advance the same frame.
OvObject *coro_await(OvObject *coro)
{
    CoroWrapper *cw = OvObject_GC_New(CoroWrapper, &_OvCoroWrapper_Type);
    if (cw == nullptr)
        return nullptr;
    Ov_INCREF(coro);
    cw->cw_coroutine = as_gen(coro);
    OvObject_GC_Track(cw);
    return (OvObject *)cw;
}

// Releases only the wrapper's reference. If it was the last one, the coroutine goes through
// gen_dealloc and its finalisation.
void cw_dealloc(OvObject *self)
{
    OvObject_GC_UnTrack(self);
    Ov_CLEAR(((CoroWrapper *)self)->cw_coroutine);
    OvObject_GC_Del(self);
}

int cw_traverse(OvObject *self, OvVisitProc visit, void *arg)
{
    Ov_VISIT(wrapped(self));
    return 0;
}

// Starts or resumes the coroutine as next does for a generator, with no value sent.
OvObject *cw_iternext(OvObject *self) { return gen_send_ex(wrapped(self), nullptr, 0); }

OvObject *cw_send(OvObject *self, OvObject *arg) { return gen_send_ex(wrapped(self), arg, 0); }

// Goes through gen_throw so that the arguments are unpacked and checked in the same way.
OvObject *cw_throw(OvObject *self, OvObject *args)
{
    return gen_throw((OvObject *)wrapped(self), args);
}

OvObject *cw_close(OvObject *self, OvObject *) { return gen_close(wrapped(self)); }

OvMethodDef cw_methods[] = {
    {"send", cw_send, METH_ONEARG, coro_send_doc},
    {"throw", cw_throw, METH_VARARGS, coro_throw_doc},
    {"close", cw_close, METH_NOARGS, coro_close_doc},
    {nullptr, nullptr, 0, nullptr},
};

OvAsyncMethods coro_as_async = {
    .am_await = coro_await,
    .am_aiter = nullptr,
    .am_anext = nullptr,
};

// An iterator by its type: the iteration flag and a real next slot.
inline bool is_iterator(OvObject *o)
{
    OvTypeObject *tp = Ov_TYPE(o);
    // The flag is tested first because it tells whether the type has the tp_iternext field at all.
    // The placeholder slot is excluded since it only reports that iteration is not implemented.
    return (tp->tp_flags & Ov_TPFLAGS_HAVE_ITER) && tp->tp_iternext != nullptr &&
           tp->tp_iternext != _OvObject_NextNotImplemented;
}

}  // namespace

extern "C" {

OvTypeObject OvGen_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "generator",
    .tp_basicsize = sizeof(OvGenObject),
    .tp_itemsize = 0,
    .tp_dealloc = gen_dealloc,
    .tp_repr = gen_repr,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC,
    .tp_traverse = gen_traverse,
    .tp_weaklistoffset = offsetof(OvGenObject, gi_weaklist),
    .tp_iter = OvObject_SelfIter,
    .tp_iternext = gen_iternext,
    .tp_methods = gen_methods,
    .tp_members = gen_memberlist,
    .tp_getset = gen_getsetlist,
    .tp_del = gen_del,
};

// Shares the deallocator, traversal and finaliser with generators but fills no iteration slots, so
// a coroutine is driven by await, by its methods or through the wrapper.
OvTypeObject OvCoro_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "coroutine",
    .tp_basicsize = sizeof(OvGenObject),
    .tp_itemsize = 0,
    .tp_dealloc = gen_dealloc,
    .tp_repr = coro_repr,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC,
    .tp_traverse = gen_traverse,
    .tp_weaklistoffset = offsetof(OvGenObject, gi_weaklist),
    .tp_methods = coro_methods,
    .tp_members = coro_memberlist,
    .tp_getset = coro_getsetlist,
    .tp_del = gen_del,
    .tp_as_async = &coro_as_async,
};

OvTypeObject _OvCoroWrapper_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "coroutine_wrapper",
    .tp_basicsize = sizeof(CoroWrapper),
    .tp_itemsize = 0,
    .tp_dealloc = cw_dealloc,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC,
    .tp_doc = "A wrapper object implementing __await__ for coroutines.",
    .tp_traverse = cw_traverse,
    .tp_iter = OvObject_SelfIter,
    .tp_iternext = cw_iternext,
    .tp_methods = cw_methods,
};

// Consumes the reference to f, even when creation fails.
OvObject *OvGen_New(OvFrameObject *f) { return new_gen(&OvGen_Type, f); }

OvObject *OvCoro_New(OvFrameObject *f) { return new_gen(&OvCoro_Type, f); }

// Tells whether a suspended frame still has cleanup that closing would run. Returns 0 for a
// finished generator.
int OvGen_NeedsFinalizing(OvGenObject *gen)
{
    OvFrameObject *f = gen->gi_frame;
    if (f == nullptr || f->f_stack_top == nullptr)
        return 0;
    // Scans from the innermost block outwards. A plain loop has nothing to run on exit, while any
    // other block may hold a handler: a yield inside a for loop alone gives 0, and a try around
    // that loop gives 1.
    for (int i = f->f_block_count; --i >= 0;) {
        if (f->f_blocks[i].type != BLOCK_LOOP)
            return 1;
    }
    return 0;
}

// Turns the end of an iterator into its result. On 0, *pvalue is a new reference and no exception
// is pending; on -1, an exception is pending and *pvalue is untouched. Having no exception at all
// counts as a normal end with the value None.
int OvGen_FetchStopIterationValue(OvObject **pvalue)
{
    OvObject *value = nullptr;
    if (OvErr_ExceptionMatches(OvExc_StopIteration)) {
        OvObject *et, *ev, *tb;
        OvErr_Fetch(&et, &ev, &tb);
        OvTypeObject *stop = (OvTypeObject *)OvExc_StopIteration;
        if (ev != nullptr && !OvObject_TypeCheck(ev, stop)) {
            // A value set through the C interface (a str, a tuple...) is made an instance
            // first, so that its value field can be read.
            OvErr_NormalizeException(&et, &ev, &tb);
            // Normalising can itself fail and yield a different exception, which is then left
            // pending for the caller.
            if (ev == nullptr || !OvObject_TypeCheck(ev, stop)) {
                OvErr_Restore(et, ev, tb);
                return -1;
            }
        }
        Ov_XDECREF(et);
        Ov_XDECREF(tb);
        if (ev != nullptr) {
            // Takes a reference to the value before the exception instance that holds it is
            // released. The field may be null, which the fallback below turns into None.
            value = ((OvStopIterationObject *)ev)->value;
            Ov_XINCREF(value);
            Ov_DECREF(ev);
        }
    } else if (OvErr_Occurred() != nullptr) {
        return -1;
    }
    if (value == nullptr) {
        value = Ov_None;
        Ov_INCREF(value);
    }
    *pvalue = value;
    return 0;
}

// Returns a new reference to the object that await will drive, or null with an exception set.
// Coroutines and marked generators are returned as they are, without going through the wrapper;
// other types must supply an iterator through am_await.
OvObject *_OvCoro_GetAwaitableIter(OvObject *o)
{
    if (awaitable_itself(o)) {
        Ov_INCREF(o);
        return o;
    }
    OvAsyncMethods *am = Ov_TYPE(o)->tp_as_async;
    if (am != nullptr && am->am_await != nullptr) {
        OvObject *res = am->am_await(o);
        if (res == nullptr)
            return nullptr;
        // Checked before the iterator test: a marked generator would pass that test, and a
        // coroutine would get the less precise message.
        if (awaitable_itself(res)) {
            OvErr_SetString(OvExc_TypeError, "__await__() returned a coroutine");
            Ov_DECREF(res);
            return nullptr;
        }
        if (!is_iterator(res)) {
            OvErr_Format(OvExc_TypeError, "__await__() returned non-iterator of type '%.100s'",
                         Ov_TYPE(res)->tp_name);
            Ov_DECREF(res);
            return nullptr;
        }
        return res;
    }
    OvErr_Format(OvExc_TypeError, "object %.100s can't be used in 'await' expression",
                 Ov_TYPE(o)->tp_name);
    return nullptr;
}

}  // extern "C"

// Gives code outside this file access to the internal resume function. A null arg acts like next,
// so a finished generator returns null with no exception set.
OvObject *_OvGen_Send(OvGenObject *gen, OvObject *arg) { return gen_send_ex(gen, arg, 0); }
