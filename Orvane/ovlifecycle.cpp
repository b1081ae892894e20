// Process-level life cycle: unrecoverable errors.
#include "internal/core.h"
#include "platform/ovplatform.h"

OV_SOURCE_FILE("Orvane\\ovlifecycle");

extern "C" {

int Ov_VerboseFlag = 0;

void Ov_FatalError(const char *msg)
{
    fprintf(stderr, "Fatal Orvane error: %s\n", msg);
    fflush(stderr);
    OvPlat_DebuggerOutput("Fatal Orvane error: ");
    OvPlat_DebuggerOutput(msg);
    OvPlat_DebuggerOutput("\n");
    abort();
}

}  // extern "C"
