// The byte formats that float packing uses, shared with the tests.
#ifndef OV_INTERNAL_FLOATFORMAT_H
#define OV_INTERNAL_FLOATFORMAT_H

// Sets the current format of "double" or "float" to fmt: "unknown", or the detected one of
// "IEEE, little-endian", "IEEE, big-endian" and "IEEE, ARM mixed-endian" (doubles only).
// 0, or -1 with ValueError.
int _OvFloat_SetFormat(const char *typestr, const char *fmt);

#endif
