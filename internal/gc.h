// The cyclic collector's state, shared with the gc module and the tests.
#ifndef OV_INTERNAL_GC_H
#define OV_INTERNAL_GC_H

#include "internal/core.h"

namespace ovgc {

struct State {
    gc_generation generations[NUM_GENERATIONS];
    int enabled;
    int collecting;
    int debug;
    Ov_ssize_t long_lived_pending;
    Ov_ssize_t long_lived_total;
};

State &state();

// Number of headers in a generation list.
Ov_ssize_t list_size(OvGC_Head *head);

}  // namespace ovgc

// One collection of `generation` and every younger one; the number of unreachable objects.
Ov_ssize_t _OvGC_CollectGeneration(int generation);

#endif
