// marshal loads: any bytes give a value or an exception.
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::done(OvMarshal_ReadObjectFromString((const char *)data, (Ov_ssize_t)size));
    return 0;
}
