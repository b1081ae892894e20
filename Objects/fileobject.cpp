// Writing objects and text to file-like objects. (File objects themselves are written through
// their C stream; that branch joins here with the file type.)
#include "internal/core.h"

OV_SOURCE_FILE("Objects\\fileobject");

extern "C" {

int OvFile_WriteObject(OvObject *v, OvObject *f, int flags)
{
    if (f == nullptr) {
        OvErr_SetString(OvExc_TypeError, "writeobject with NULL file");
        return -1;
    }
    OvObject *writer = OvObject_GetAttrString(f, "write");
    if (writer == nullptr)
        return -1;
    OvObject *value = (flags & Ov_PRINT_RAW) ? OvObject_Str(v) : OvObject_Repr(v);
    OvObject *args = value != nullptr ? OvTuple_Pack(1, value) : nullptr;
    Ov_XDECREF(value);
    OvObject *result = args != nullptr ? OvObject_Call(writer, args, nullptr) : nullptr;
    Ov_XDECREF(args);
    Ov_DECREF(writer);
    if (result == nullptr)
        return -1;
    Ov_DECREF(result);
    return 0;
}

int OvFile_WriteString(const char *s, OvObject *f)
{
    if (f == nullptr) {
        if (!OvErr_Occurred())
            OvErr_SetString(OvExc_SystemError, "null file for OvFile_WriteString");
        return -1;
    }
    if (OvErr_Occurred())
        return -1;
    OvObject *v = OvString_FromString(s);
    if (v == nullptr)
        return -1;
    int err = OvFile_WriteObject(v, f, Ov_PRINT_RAW);
    Ov_DECREF(v);
    return err;
}

}  // extern "C"
