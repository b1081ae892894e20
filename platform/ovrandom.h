// The cryptographic random provider: a handle acquired once, then filled from.
#ifndef OV_PLATFORM_OVRANDOM_H
#define OV_PLATFORM_OVRANDOM_H

#include <cstddef>

// Acquires a provider into *handle (non-zero afterwards). False on failure, with the thread's
// last Windows error set.
bool OvPlat_RandomAcquire(long long *handle);
// Fills size bytes (at most 2147483647). False on failure, with the last error set.
bool OvPlat_RandomGenerate(long long handle, unsigned char *buf, size_t size);
void OvPlat_RandomRelease(long long handle);

#endif
