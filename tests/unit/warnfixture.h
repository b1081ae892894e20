// What a warning needs in a test: readied exception classes, a modules dict, a sys.stderr
// that collects the printed warnings, and optionally a `warnings` module whose one filter
// applies an action to every warning ("error" turns them into exceptions).
#ifndef HALVET_TEST_WARNFIXTURE_H
#define HALVET_TEST_WARNFIXTURE_H

#include "gcfixture.h"
#include "internal/exceptions.h"
#include <string>

namespace warnfix {

class Capture {
public:
    explicit Capture(OvInterpreterState *interp, const char *action = "always")
        : interp_(interp), err_(nullptr)
    {
        _Ov_ReadyTypes();
        _OvExc_ReadyClasses();
        saved_modules_ = interp->modules;
        interp->modules = OvDict_New();
        err_ = new gcfix::StderrCapture(interp);
        OvObject *name = OvString_FromString("sys");
        OvDict_SetItemString(interp->sysdict, "__name__", name);
        Ov_DECREF(name);
        set_action(action);
    }
    ~Capture()
    {
        delete err_;
        Ov_XDECREF(interp_->modules);
        interp_->modules = saved_modules_;
    }
    Capture(const Capture &) = delete;
    Capture &operator=(const Capture &) = delete;

    // Every warning from now on gets this action.
    void set_action(const char *action)
    {
        OvObject *filters = Ov_BuildValue("[(sOOOi)]", action, Ov_None, OvExc_Warning, Ov_None, 0);
        OvObject *module = gcfix::attrs("filters", filters);
        OvDict_SetItemString(interp_->modules, "warnings", module);
        Ov_DECREF(module);
    }
    // The text printed so far, which is then forgotten.
    std::string take()
    {
        std::string t = err_->text;
        err_->text.clear();
        return t;
    }

private:
    OvInterpreterState *interp_;
    OvObject *saved_modules_;
    gcfix::StderrCapture *err_;
};

}  // namespace warnfix

#endif
