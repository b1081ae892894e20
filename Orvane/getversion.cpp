// Version and build information: the texts behind the banner, sys.version and sys.copyright.
#include "internal/core.h"

OV_SOURCE_FILE("Orvane\\getversion");

// The build passes the short revision id of the tree it was built from.
#ifndef HALVET_REVISION
#define HALVET_REVISION "0000000"
#endif

namespace {

constexpr const char version_number[] = "2.8.5+";
constexpr const char branch[] = "heads/master";

char version_line[250];
char build_line[71];

}  // namespace

extern "C" {

const char *Ov_GetCompiler(void) { return "[MSC v.1944 64 bit (AMD64)]"; }

const char *Ov_GetPlatform(void) { return "win32"; }

const char *_Ov_gitidentifier(void) { return branch; }

const char *_Ov_gitversion(void) { return HALVET_REVISION; }

const char *Ov_GetBuildInfo(void)
{
    OvOS_snprintf(build_line, sizeof build_line, "%s%s%s, %.20s, %.9s", branch, ":",
                  HALVET_REVISION, __DATE__, __TIME__);
    return build_line;
}

const char *Ov_GetVersion(void)
{
    OvOS_snprintf(version_line, sizeof version_line, "%.80s (%.80s) %.80s", version_number,
                  Ov_GetBuildInfo(), Ov_GetCompiler());
    return version_line;
}

const char *Ov_GetCopyright(void)
{
    return "Copyright (c) 2024-2026 The Halvet developers.\n"
           "All Rights Reserved.\n"
           "\n"
           "Copyright (c) 2024-2026 The Orvane language working group.\n"
           "All Rights Reserved.\n"
           "\n"
           "Copyright (c) 2024-2026 Contributors to the Orvane standard library.\n"
           "All Rights Reserved.\n"
           "\n"
           "Copyright (c) 2024-2026 Contributors to the Orvane test programs.\n"
           "All Rights Reserved.";
}

}  // extern "C"
