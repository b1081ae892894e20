// Shared by the tests that run the interpreter from the shared library: starting it once per
// process, and the text of a pending exception.
#ifndef HALVET_TEST_SHARED_INTERPRETER_H
#define HALVET_TEST_SHARED_INTERPRETER_H

#include <string>
#include "Orvane.h"

// Starts the interpreter, without site and the environment, unless it runs already.
inline void start_interpreter()
{
    if (!Ov_IsInitialized()) {
        Ov_NoSiteFlag = 1;
        Ov_IgnoreEnvironmentFlag = 1;
        Ov_Initialize();
    }
}

// "TypeName: message" of the pending exception, which is cleared; "" when none.
inline std::string pending_error()
{
    if (OvErr_Occurred() == nullptr)
        return "";
    OvObject *t, *v, *tb;
    OvErr_Fetch(&t, &v, &tb);
    OvErr_NormalizeException(&t, &v, &tb);
    std::string text = ((OvTypeObject *)t)->tp_name;
    text = text.substr(text.rfind('.') + 1);
    OvObject *s = v != nullptr ? OvObject_Str(v) : nullptr;
    if (s != nullptr && OvString_Check(s))
        text += std::string(": ") + OvString_AS_STRING(s);
    Ov_XDECREF(s);
    Ov_XDECREF(t);
    Ov_XDECREF(v);
    Ov_XDECREF(tb);
    return text;
}

#endif
