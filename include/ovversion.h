/* Version and build information. */
#ifndef OV_VERSION_H
#define OV_VERSION_H

#include "ovport.h"

OV_BEGIN_DECLS

/* "2.8.5+ (<build info>) <compiler>"; a static buffer rewritten by every call. */
OvAPI_FUNC(const char *) Ov_GetVersion(void);
/* "<branch>:<revision>, <date>, <time>", at most 70 characters; static, rewritten per call. */
OvAPI_FUNC(const char *) Ov_GetBuildInfo(void);
OvAPI_FUNC(const char *) Ov_GetCompiler(void);
OvAPI_FUNC(const char *) Ov_GetPlatform(void);
OvAPI_FUNC(const char *) Ov_GetCopyright(void);
/* The source-control branch ("heads/master") and revision of the build. */
OvAPI_FUNC(const char *) _Ov_gitidentifier(void);
OvAPI_FUNC(const char *) _Ov_gitversion(void);

OV_END_DECLS

#endif /* OV_VERSION_H */
