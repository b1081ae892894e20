// OvRef: owns one object reference for the length of a scope.
#ifndef OV_INTERNAL_REF_H
#define OV_INTERNAL_REF_H

#include "object.h"

struct OvRef {
    OvObject *p;
    explicit OvRef(OvObject *o = nullptr) : p(o) {}
    ~OvRef() { Ov_XDECREF(p); }
    OvRef(const OvRef &) = delete;
    OvRef &operator=(const OvRef &) = delete;
    operator OvObject *() const { return p; }
    OvObject *get() const { return p; }
    OvObject *release()
    {
        OvObject *o = p;
        p = nullptr;
        return o;
    }
    void reset(OvObject *o)
    {
        Ov_XDECREF(p);
        p = o;
    }
};

#endif  // OV_INTERNAL_REF_H
