// Porting-warning mode (-3) for a test, with the warnings filters as a stand-in module
// `warnings` would hold them.
#ifndef HALVET_TEST_PORTINGFIXTURE_H
#define HALVET_TEST_PORTINGFIXTURE_H

#include "fixture.h"
#include "internal/exceptions.h"

// Sets the porting flag while it lives. With as_errors, warnings.filters holds one filter
// that turns every DeprecationWarning into an error; otherwise the default filters apply
// (they ignore DeprecationWarning). Needs the exception classes readied.
class PortingWarnings {
public:
    PortingWarnings(OvInterpreterState *interp, bool as_errors)
        : interp_(interp), modules_(interp->modules), sysdict_(interp->sysdict)
    {
        interp->modules = OvDict_New();
        interp->sysdict = OvDict_New();
        OvObject *name = OvString_FromString("sys");
        OvDict_SetItemString(interp->sysdict, "__name__", name);
        Ov_DECREF(name);
        if (as_errors) {
            OvObject *mod = OvModule_New("warnings");
            OvObject *filters = Ov_BuildValue("[(sOOOi)]", "error", Ov_None,
                                              OvExc_DeprecationWarning, Ov_None, 0);
            OvModule_AddObject(mod, "filters", filters);
            OvDict_SetItemString(interp->modules, "warnings", mod);
            Ov_DECREF(mod);
        }
        Ov_Ov3kWarningFlag = 1;
    }
    ~PortingWarnings()
    {
        Ov_Ov3kWarningFlag = 0;
        Ov_XDECREF(interp_->modules);
        Ov_XDECREF(interp_->sysdict);
        interp_->modules = modules_;
        interp_->sysdict = sysdict_;
    }
    PortingWarnings(const PortingWarnings &) = delete;
    PortingWarnings &operator=(const PortingWarnings &) = delete;

    // "Class: str(value)" of the pending exception, which is cleared; "" with none pending.
    static std::string raised()
    {
        OvObject *t, *v, *tb;
        OvErr_Fetch(&t, &v, &tb);
        if (t == nullptr)
            return "";
        std::string text = ((OvTypeObject *)t)->tp_name;
        OvObject *s = v != nullptr ? OvObject_Str(v) : nullptr;
        if (s != nullptr && OvString_Check(s))
            text += std::string(": ") + OvString_AS_STRING(s);
        OvErr_Clear();
        Ov_XDECREF(s);
        Ov_XDECREF(t);
        Ov_XDECREF(v);
        Ov_XDECREF(tb);
        return text;
    }

private:
    OvInterpreterState *interp_;
    OvObject *modules_, *sysdict_;
};

#endif
