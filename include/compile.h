/* The compiler's services to the rest of the library. */
#ifndef OV_COMPILE_H
#define OV_COMPILE_H

#include "object.h"

OV_BEGIN_DECLS

/* The private form of `name` inside class `privateobj`: a name that starts with two
 * underscores, does not end with two and has no dot becomes "_" + the class name without
 * its leading underscores + the name. Any other name (and any name when the class name is
 * null, no str, or only underscores) comes back unchanged. New reference, or null with
 * OverflowError when the result would be too long. */
OvAPI_FUNC(OvObject *) _Ov_Mangle(OvObject *privateobj, OvObject *name);

OV_END_DECLS

#endif /* OV_COMPILE_H */
