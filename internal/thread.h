// Shared by the two halves of the thread layer (Orvane/thread.cpp, windows/thread.cpp) and
// read by the tests.
#ifndef OV_INTERNAL_THREAD_H
#define OV_INTERNAL_THREAD_H

#include "Orvane.h"

struct OvPlat_Event;

// A binary lock: `owned` is -1 when free, else the number of threads waiting for it; every
// change is one atomic operation on it, and waiters block on an auto-reset event.
struct OvThreadLock {
    Ov_long owned;
    Ov_long owner;  // id of the holder, 0 when free (informational)
    OvPlat_Event *event;
};

// Set by the functions that start using threads; decides only how a thread exits.
void _OvThread_SetInitialized(void);
bool _OvThread_Initialized(void);
// Stack size for new threads, 0 for the system's.
size_t _OvThread_StackSize(void);

// The most the stack guard keeps free below its bound (see _OvThread_InitStackGuard).
constexpr size_t OV_STACK_MARGIN_MAX = (size_t)1 << 20;
// The stack of a thread the library starts while no size is configured: room for the default
// recursion limit with deep native frames between two guarded calls.
constexpr size_t OV_THREAD_STACK_DEFAULT = (size_t)16 << 20;

#endif
