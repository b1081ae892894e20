// The signal state shared by the signal check and the signal module: per signal number its
// tripped flag and handler, the wake-up descriptor and the main thread.
#ifndef OV_INTERNAL_SIGNAL_H
#define OV_INTERNAL_SIGNAL_H

#include "internal/core.h"

// Signal numbers as programs see them.
enum : int {
    OvSIG_INT = 2,
    OvSIG_ILL = 4,
    OvSIG_FPE = 8,
    OvSIG_SEGV = 11,
    OvSIG_TERM = 15,
    OvSIG_BREAK = 21,
    OvSIG_ABRT = 22,
    OvSIG_NSIG = 23,  // one past the largest
};

// The host's number for a signal number programs see, or -1 when the C runtime has none.
int _OvSignal_HostNumber(int sig);

// Records that signal `sig` arrived: sets its flag and the any-tripped flag, and writes one
// zero byte to the wake-up descriptor for the first signal of a batch. Safe in a C-level
// signal handler and from any thread.
void _OvSignal_Trip(int sig);

// Records the calling thread as the main thread, the only one that runs handlers.
void _OvSignal_SetMainThread(void);
int _OvSignal_IsMainThread(void);

// Stores `func` (a reference is taken over; may be null) as the handler of `sig` and returns
// the previous one (the reference moves to the caller; null when none was stored).
OvObject *_OvSignal_SwapHandler(int sig, OvObject *func);
// The stored handler of `sig` (borrowed), or null.
OvObject *_OvSignal_GetHandler(int sig);

// Sets the wake-up descriptor (-1 for none) and returns the previous one.
int _OvSignal_SetWakeupFd(int fd);

// Forgets every signal that has arrived and not been handled yet.
void _OvSignal_ClearTripped(void);

#endif
