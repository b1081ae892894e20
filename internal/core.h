// Shared inside the library: conventions every source file follows.
#ifndef OV_INTERNAL_CORE_H
#define OV_INTERNAL_CORE_H

#include "Orvane.h"

// Each source file names itself once, in the form its messages carry:
//     OV_SOURCE_FILE("Objects\\dictobject");
// OvErr_BadInternalCallHere() then raises "<name>:<line>: bad argument to internal function".
#define OV_SOURCE_FILE(name) static const char ov_source_file_[] = name
#define OvErr_BadInternalCallHere() _OvErr_BadInternalCall(ov_source_file_, __LINE__)

#define Ov_LIKELY(x) __builtin_expect(!!(x), 1)
#define Ov_UNLIKELY(x) __builtin_expect(!!(x), 0)

// Size in bytes of a variable-size object of n items plus `extra` bytes in front (a collector
// header), rounded up to a multiple of 8. False when the size cannot be represented.
static inline bool _OvObject_VarSize(const OvTypeObject *tp, Ov_ssize_t n, size_t extra, size_t *out)
{
    if (n < 0 || tp->tp_basicsize < 0 || tp->tp_itemsize < 0)
        return false;
    size_t size;
    if (__builtin_mul_overflow((size_t)n, (size_t)tp->tp_itemsize, &size) ||
        __builtin_add_overflow(size, (size_t)tp->tp_basicsize + 7, &size))
        return false;
    size &= ~(size_t)7;
    if (size > (size_t)OV_SSIZE_T_MAX - extra)
        return false;
    *out = size + extra;
    return true;
}

// True when an exception is pending and it is `exc` or a subclass of it.
static inline bool _OvErr_PendingIs(OvObject *exc)
{
    OvObject *t = OvErr_Occurred();
    if (t == nullptr)
        return false;
    if (t == exc)
        return true;
    return OvType_Check(t) && OvType_Check(exc) &&
           OvType_IsSubtype((OvTypeObject *)t, (OvTypeObject *)exc);
}

// The native stack guard. Each thread that runs code knows how low its stack may go: below
// _OvThread_StackLimit (null while unknown) a guarded call fails with the recursion error as
// if the recursion limit had been reached, whatever the limit. Inside the library the
// recursion guard checks both; the check is one comparison with a thread-local bound.
extern __thread char *_OvThread_StackLimit __attribute__((tls_model("initial-exec")));
// Sets the calling thread's bound from its stack's extent, once per thread.
void _OvThread_InitStackGuard(void);

__attribute__((always_inline)) static inline bool _OvThread_StackLow(void)
{
    uintptr_t sp;
#if defined(__x86_64__)
    __asm__("movq %%rsp, %0" : "=r"(sp));  // no frame pointer needed for it
#else
    sp = (uintptr_t)__builtin_frame_address(0);
#endif
    return Ov_UNLIKELY(sp < (uintptr_t)_OvThread_StackLimit);
}

#undef Ov_EnterRecursiveCall
#define Ov_EnterRecursiveCall(where)                                             \
    ((++_OvThreadState_Current->recursion_depth > _Ov_CheckRecursionLimit ||      \
      _OvThread_StackLow()) &&                                                   \
     _Ov_CheckRecursiveCall(where))

// Internal type records shared between files.
extern "C" OvTypeObject _OvNone_Type;
extern "C" OvTypeObject _OvNotImplemented_Type;

// OvOS_strtol as the C runtime reads base 0: 0x for hexadecimal and a leading 0 for octal are
// the only prefixes.
Ov_long _OvOS_strtol_crt(const char *str, char **end, int base);

#endif
