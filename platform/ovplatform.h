// The small platform layer beneath the library: what the interpreter would ask of its
// specified host, written over the facilities of this one.
#ifndef OV_PLATFORM_H
#define OV_PLATFORM_H

#include <time.h>

#include "ovport.h"

// Writes p as the specified host's C runtime prints "%p": 16 upper-case hex digits, zero
// padded (null is all zeros). buf receives 17 bytes including the NUL.
void OvPlat_FormatPointer(char *buf, const void *p);

// Hook called with each fatal-error message, where the specified host hands the text to an
// attached debugger. Nothing listens here, so it does nothing.
void OvPlat_DebuggerOutput(const char *text);

// Auto-reset event, initially unsignalled; signalling is async-signal-safe. A wait that
// returns signalled consumes the signal.
typedef struct OvPlat_Event OvPlat_Event;
OvPlat_Event *OvPlat_EventNew(void);
void OvPlat_EventFree(OvPlat_Event *);
void OvPlat_EventSignal(OvPlat_Event *);
int OvPlat_EventWait(OvPlat_Event *);  // 1 on success
// Waits at most ms milliseconds: 1 when signalled, 0 when the time ran out, -1 on failure.
// Signals that arrive meanwhile do not shorten the wait.
int OvPlat_EventTimedWait(OvPlat_Event *, Ov_ulong ms);
// Back to unsignalled.
void OvPlat_EventReset(OvPlat_Event *);

// The monotonic clock's time ms milliseconds from now, for waits up to a deadline.
struct timespec OvPlat_MonotonicDeadline(Ov_ulong ms);

// Asks the host to provide, in one go, the pages of [p, p + n) (page-aligned) that are about
// to be written, instead of one fault per page; a host that cannot leaves them to the faults.
void OvPlat_PrepareWrite(void *p, size_t n);

// The calling thread's 32-bit id (never 0). Ids are handed out in order, starting at 1.
Ov_long OvPlat_ThreadId(void);
// Reserves the id of a thread about to start; the thread adopts it with OvPlat_AdoptThreadId.
Ov_long OvPlat_ReserveThreadId(void);
void OvPlat_AdoptThreadId(Ov_long id);

#endif
