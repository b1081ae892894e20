/* Global option flags, set from the command line and the environment. */
#ifndef OV_DEBUG_H
#define OV_DEBUG_H

#include "ovport.h"

OV_BEGIN_DECLS

/* -t: warn about (1) or reject (2) inconsistent use of tabs and spaces. */
OvAPI_DATA(int) Ov_TabcheckFlag;
OvAPI_DATA(int) Ov_VerboseFlag;
/* -O: 1 drops asserts and makes __debug__ false; 2 (-OO) also drops doc strings. */
OvAPI_DATA(int) Ov_OptimizeFlag;
OvAPI_DATA(int) Ov_Ov3kWarningFlag;
OvAPI_DATA(int) Ov_DivisionWarningFlag;
OvAPI_DATA(int) Ov_BytesWarningFlag;

OV_END_DECLS

#endif /* OV_DEBUG_H */
