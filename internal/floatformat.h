// The byte formats that float packing uses, shared with the tests, and the narrowing of a
// double to single precision.
#ifndef OV_INTERNAL_FLOATFORMAT_H
#define OV_INTERNAL_FLOATFORMAT_H

#include <cfloat>
#include <cmath>

// Sets the current format of "double" or "float" to fmt: "unknown", or the detected one of
// "IEEE, little-endian", "IEEE, big-endian" and "IEEE, ARM mixed-endian" (doubles only).
// 0, or -1 with ValueError.
int _OvFloat_SetFormat(const char *typestr, const char *fmt);

// A double narrowed to a float as IEEE round-to-nearest does it: beyond the float range the
// result is an infinity of the same sign. A plain conversion is undefined there.
static inline float _OvFloat_Narrow(double x)
{
    // From here on the value is nearer to (or halfway to) the next power of two than to FLT_MAX.
    constexpr double overflow_bound = 0x1.ffffffp127;
    if (x >= overflow_bound)
        return HUGE_VALF;
    if (x <= -overflow_bound)
        return -HUGE_VALF;
    if (x > FLT_MAX)
        return FLT_MAX;
    if (x < -FLT_MAX)
        return -FLT_MAX;
    return (float)x;
}

#endif
