// The import system: the modules dictionary and its entries.
#include "internal/core.h"

OV_SOURCE_FILE("Orvane\\import");

extern "C" {

OvObject *OvImport_AddModule(const char *name)
{
    OvObject *modules = OvThreadState_GET()->interp->modules;
    if (modules == nullptr)
        Ov_FatalError("OvImport_GetModuleDict: no module dictionary!");
    OvObject *key = OvString_FromString(name);
    if (key == nullptr)
        return nullptr;
    OvObject *m = _OvDict_GetItemWithError(modules, key);
    if (m != nullptr && OvModule_Check(m)) {
        Ov_DECREF(key);
        return m;
    }
    if (m == nullptr && OvErr_Occurred()) {
        Ov_DECREF(key);
        return nullptr;
    }
    m = OvModule_New(name);
    if (m == nullptr || OvDict_SetItem(modules, key, m) != 0) {
        Ov_XDECREF(m);
        Ov_DECREF(key);
        return nullptr;
    }
    Ov_DECREF(key);
    // sys.modules holds the module now; the caller borrows it from there.
    Ov_DECREF(m);
    return m;
}

}  // extern "C"
