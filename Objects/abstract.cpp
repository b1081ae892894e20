// The abstract object protocols.
#include "internal/core.h"

OV_SOURCE_FILE("Objects\\abstract");

// ---- Number protocol ----



// ---- Sequence and mapping protocols ----



// ---- Object, call and iteration protocols ----



// ---- Buffer protocol ----

