/* The string hash secret. */
#ifndef OV_OVHASH_H
#define OV_OVHASH_H

#include "object.h"

OV_BEGIN_DECLS

/* Salt of the string hash: the prefix is mixed into the start value, the suffix into the
 * result. Both are zero unless randomisation is seeded at start-up; once set they never
 * change for the life of the process. */
typedef struct {
    Ov_long prefix;
    Ov_long suffix;
} _Ov_HashSecret_t;

OvAPI_DATA(_Ov_HashSecret_t) _Ov_HashSecret;

/* Seeds the secret once per process: zeros without -R / ORVANEHASHSEED, a fixed sequence for
 * a numeric ORVANEHASHSEED, random bytes otherwise. Later calls do nothing. */
OvAPI_FUNC(void) _OvRandom_Init(void);
/* Releases the random provider; the secret stays. */
OvAPI_FUNC(void) _OvRandom_Fini(void);
/* Fills the buffer with random bytes: 0, or -1 with ValueError (negative size) or
 * WindowsError. */
OvAPI_FUNC(int) _OvOS_URandom(void *buffer, Ov_ssize_t size);
/* Fills from the provider, acquired on first need; a failure raises WindowsError (-1) when
 * `raise` is set, else ends the process. */
OvAPI_FUNC(int) _OvRandom_Win32Fill(unsigned char *buffer, Ov_ssize_t size, int raise);

OV_END_DECLS

#endif /* OV_OVHASH_H */
