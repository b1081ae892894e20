// Process-level life cycle: unrecoverable errors.
#include "internal/core.h"
#include "platform/ovplatform.h"

OV_SOURCE_FILE("Orvane\\ovlifecycle");

extern "C" {

// Option flags; the command line and the environment set them before start-up.
int Ov_TabcheckFlag = 0;
int Ov_VerboseFlag = 0;
int Ov_OptimizeFlag = 0;
int Ov_Ov3kWarningFlag = 0;
int Ov_DivisionWarningFlag = 0;
int Ov_BytesWarningFlag = 0;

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
