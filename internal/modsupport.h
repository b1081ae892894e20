// The value builder over an argument list, for the library's own formatted calls.
#ifndef OV_INTERNAL_MODSUPPORT_H
#define OV_INTERNAL_MODSUPPORT_H

#include "Orvane.h"

// Flag of the builder and the parser: every "#" length is an Ov_ssize_t (else an int).
constexpr int OV_FLAG_SIZE_T = 2;

// No unit gives None, one unit its value, several a tuple; null on failure. The list is
// copied, so the caller's va_list is not advanced.
OvObject *_Ov_VaBuildValueWithFlags(const char *format, va_list va, int flags);

#endif
