// Threads, thread-local slots and interlocked operations of the platform layer, in the shape
// the thread layer of the library expects of its specified host.
#ifndef OV_PLATFORM_THREADS_H
#define OV_PLATFORM_THREADS_H

#include "ovport.h"

// Starts a detached thread running entry(arg) with every signal blocked (signals reach the
// main thread) and the given stack size (0: the system's; sizes below
// OvPlat_MIN_THREAD_STACK get that much). False when it cannot be started.
constexpr size_t OvPlat_MIN_THREAD_STACK = (size_t)1 << 20;
bool OvPlat_ThreadStart(void (*entry)(void *), void *arg, size_t stacksize);
// Ends the calling thread.
[[noreturn]] void OvPlat_ThreadExit(void);
// The calling thread's stack: its lowest address and its size (the main thread's as the
// process limits let it grow). False when the host cannot tell.
bool OvPlat_ThreadStack(char **low, size_t *size);

// Thread-local slots: an index, or -1 when none is left. Reading a slot keeps errno and the
// thread's last error as they were.
int OvPlat_TlsAlloc(void);
void OvPlat_TlsFree(int slot);
bool OvPlat_TlsSetValue(int slot, void *value);
void *OvPlat_TlsGetValue(int slot);

// Single atomic read-modify-write operations on plain 32-bit fields, each a full barrier.
// Increment and Decrement return the new value, CompareExchange the value found (stored
// `exchange` only when it equalled `comparand`).
inline Ov_long OvPlat_InterlockedIncrement(Ov_long *p)
{
    return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST);
}
inline Ov_long OvPlat_InterlockedDecrement(Ov_long *p)
{
    return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST);
}
inline Ov_long OvPlat_InterlockedCompareExchange(Ov_long *p, Ov_long exchange, Ov_long comparand)
{
    __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return comparand;
}
inline Ov_long OvPlat_InterlockedRead(Ov_long *p) { return __atomic_load_n(p, __ATOMIC_SEQ_CST); }

#endif
