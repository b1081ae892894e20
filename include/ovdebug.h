/* Global option flags, set from the command line and the environment. */
#ifndef OV_DEBUG_H
#define OV_DEBUG_H

#include "ovport.h"

OV_BEGIN_DECLS

/* -d: debug output from the parser. */
OvAPI_DATA(int) Ov_DebugFlag;
/* -v: trace imports (more for each repetition). */
OvAPI_DATA(int) Ov_VerboseFlag;
/* -i: inspect interactively after the run; Ov_InteractiveFlag forces prompts. */
OvAPI_DATA(int) Ov_InteractiveFlag;
OvAPI_DATA(int) Ov_InspectFlag;
/* -O (-OO also strips doc strings). */
OvAPI_DATA(int) Ov_OptimizeFlag;
/* -S: no implicit import of site. */
OvAPI_DATA(int) Ov_NoSiteFlag;
/* -b: warn (1) or fail (2) on comparing bytearray with unicode. */
OvAPI_DATA(int) Ov_BytesWarningFlag;
/* -U: string literals are unicode. */
OvAPI_DATA(int) Ov_UnicodeFlag;
/* -t: warn about (1) or reject (2) inconsistent use of tabs and spaces. */
OvAPI_DATA(int) Ov_TabcheckFlag;
/* -3: porting warnings. */
OvAPI_DATA(int) Ov_Ov3kWarningFlag;
/* -Q: warn about classic division (1 -Qwarn, 2 -Qwarnall); _Ov_QnewFlag for -Qnew. */
OvAPI_DATA(int) Ov_DivisionWarningFlag;
OvAPI_DATA(int) _Ov_QnewFlag;
/* -E: ignore the ORVANE* environment variables. */
OvAPI_DATA(int) Ov_IgnoreEnvironmentFlag;
/* -B: write no compiled files on import. */
OvAPI_DATA(int) Ov_DontWriteBytecodeFlag;
/* -s: no user site directory. */
OvAPI_DATA(int) Ov_NoUserSiteDirectory;
/* -R: salted string hashes. */
OvAPI_DATA(int) Ov_HashRandomizationFlag;

OV_END_DECLS

#endif /* OV_DEBUG_H */
