/* Threads, binary locks and thread-local storage. Usable without the interpreter lock. */
#ifndef OV_THREAD_H
#define OV_THREAD_H

#include "ovport.h"

/* Declares thread start and exit, locks behind an opaque pointer, and per-thread storage in which
   an int key from OvThread_create_key selects a void pointer. */
OV_BEGIN_DECLS

typedef void *OvThread_type_lock;

OvAPI_FUNC(void) OvThread_init_thread(void);
/* func returns nothing, so a thread's results have to travel through shared memory, such as what
   arg points to. */
OvAPI_FUNC(Ov_long) OvThread_start_new_thread(void (*func)(void *), void *arg);
OvAPI_FUNC(Ov_long) OvThread_get_thread_ident(void);
OvAPI_FUNC(void) OvThread_exit_thread(void);

OvAPI_FUNC(OvThread_type_lock) OvThread_allocate_lock(void);
OvAPI_FUNC(void) OvThread_free_lock(OvThread_type_lock);
/* waitflag takes one of the two constants below. */
OvAPI_FUNC(int) OvThread_acquire_lock(OvThread_type_lock, int waitflag);
#define WAIT_LOCK 1
#define NOWAIT_LOCK 0
OvAPI_FUNC(void) OvThread_release_lock(OvThread_type_lock);

OvAPI_FUNC(size_t) OvThread_get_stacksize(void);
OvAPI_FUNC(int) OvThread_set_stacksize(size_t);

OvAPI_FUNC(int) OvThread_create_key(void);
OvAPI_FUNC(void) OvThread_delete_key(int);
OvAPI_FUNC(int) OvThread_set_key_value(int, void *);
OvAPI_FUNC(void *) OvThread_get_key_value(int);
OvAPI_FUNC(void) OvThread_delete_key_value(int key);
OvAPI_FUNC(void) OvThread_ReInitTLS(void);

OV_END_DECLS

#endif /* OV_THREAD_H */
