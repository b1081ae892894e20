/* Start-up, shut-down and unrecoverable errors. */
#ifndef OV_LIFECYCLE_H
#define OV_LIFECYCLE_H

#include "ovport.h"

OV_BEGIN_DECLS

OvAPI_FUNC(void) Ov_FatalError(const char *message) Ov_NO_RETURN;

OV_END_DECLS

#endif /* OV_LIFECYCLE_H */
