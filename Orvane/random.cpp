// The hash secret and the random source that seeds it.
#include "internal/core.h"

OV_SOURCE_FILE("Orvane\\random");

extern "C" {

// Zero (no salt) until start-up seeds it.
_Ov_HashSecret_t _Ov_HashSecret = {0, 0};

}  // extern "C"
