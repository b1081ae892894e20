// The thread layer's process-wide part: its initialised flag, thread ids and the stack size
// of new threads. Threads, locks and thread-local storage are in windows/thread.
#include "internal/core.h"
#include "internal/thread.h"
#include "platform/ovplatform.h"
#include "platform/ovthreads.h"

#include <atomic>

OV_SOURCE_FILE("Orvane\\thread");

namespace {

std::atomic<bool> initialized{false};
std::atomic<size_t> stacksize{0};

}  // namespace

void _OvThread_SetInitialized(void) { initialized.store(true, std::memory_order_relaxed); }

bool _OvThread_Initialized(void) { return initialized.load(std::memory_order_relaxed); }

size_t _OvThread_StackSize(void) { return stacksize.load(std::memory_order_relaxed); }

extern "C" {

void OvThread_init_thread(void) { _OvThread_SetInitialized(); }

// 32-bit and never 0; a started thread's id is fixed before its creator's start returns.
Ov_long OvThread_get_thread_ident(void)
{
    _OvThread_SetInitialized();
    return OvPlat_ThreadId();
}

size_t OvThread_get_stacksize(void) { return _OvThread_StackSize(); }

int OvThread_set_stacksize(size_t size)
{
    if (size != 0 && (size < 0x8000 || size > 0xFFFFFFF))
        return -1;
    stacksize.store(size, std::memory_order_relaxed);
    return 0;
}

void OvThread_ReInitTLS(void) {}

}  // extern "C"

// ---- the native stack guard ----

__thread char *_OvThread_StackLimit = nullptr;

void _OvThread_InitStackGuard(void)
{
    if (_OvThread_StackLimit != nullptr)
        return;
    char *low;
    size_t size;
    if (!OvPlat_ThreadStack(&low, &size))
        return;
    // What runs once the guard has tripped (raising, unwinding, the handlers that catch it)
    // and the frames between two guarded calls fit in the margin kept below the bound.
    size_t margin = size / 8;
    if (margin > OV_STACK_MARGIN_MAX)
        margin = OV_STACK_MARGIN_MAX;
    _OvThread_StackLimit = low + margin;
}
