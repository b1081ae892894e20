// Internal support of the decimal conversion routines.
#ifndef OV_INTERNAL_DTOA_H
#define OV_INTERNAL_DTOA_H

// Test support: from the n-th big-integer allocation on, every allocation fails, as when
// memory runs out; 0 restores normal service.
void _Ov_dg_FailAllocations(int n);

#endif
