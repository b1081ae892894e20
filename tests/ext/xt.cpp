// Test extension module: makes module "xt" and records the package context its init saw.
#include "Orvane.h"

namespace {
int init_count = 0;

OvObject *xt_count(OvObject *, OvObject *) { return OvInt_FromLong(init_count); }

OvMethodDef xt_methods[] = {
    {"count", xt_count, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};
}  // namespace

extern "C" __attribute__((visibility("default"))) void initxt(void)
{
    const char *context = _Ov_PackageContext;
    OvObject *m = Ov_InitModule4("xt", xt_methods, "test extension", nullptr, ORVANE_API_VERSION);
    if (m == nullptr)
        return;
    ++init_count;
    OvModule_AddIntConstant(m, "answer", 42);
    if (context != nullptr)
        OvModule_AddStringConstant(m, "context", context);
}
