// Test extension module that imports a library: the build names which one.
#include "Orvane.h"
extern "C" int halvet_test_stub(void);

extern "C" __attribute__((visibility("default"))) void INITNAME(void)
{
    if (halvet_test_stub() == 0)
        Ov_InitModule4(MODNAME, nullptr, nullptr, nullptr, ORVANE_API_VERSION);
}
