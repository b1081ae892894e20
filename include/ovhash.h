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

OV_END_DECLS

#endif /* OV_OVHASH_H */
