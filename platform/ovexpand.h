// ExpandEnvironmentStringsW: each %NAME% of a text replaced by the value of that environment
// variable (a name that is not set stays as it is written, its "%" signs included).
#ifndef OV_PLATFORM_OVEXPAND_H
#define OV_PLATFORM_OVEXPAND_H

#include "ovport.h"

// Expands the NUL-terminated UTF-16 text src into dst of size units. Returns the units the
// whole result needs with its NUL; dst is filled only when that fits. 0 with the last error
// when memory runs out.
Ov_ulong OvPlat_ExpandEnvironmentStrings(const Ov_UCS2 *src, Ov_UCS2 *dst, Ov_ulong size);

#endif
