// Fixture helpers for the type-machinery tests: static type records made on the spot, and
// the pending exception's type and message.
#ifndef HALVET_TEST_TYPEFIXTURE_H
#define HALVET_TEST_TYPEFIXTURE_H

#include "fixture.h"
#include <string>
#include <vector>

namespace typefix {

// A static type record: live for the whole process, as readied types must be (their bases
// keep weak references to them).
inline OvTypeObject static_type(const char *name, Ov_ulong flags = Ov_TPFLAGS_DEFAULT,
                                Ov_ssize_t basicsize = sizeof(OvObject))
{
    OvTypeObject t{};
    t.ob_refcnt = 1;
    t.ob_type = &OvType_Type;
    t.tp_name = name;
    t.tp_basicsize = basicsize;
    t.tp_flags = flags;
    return t;
}

// The pending exception's message; expects the given type and clears it.
inline std::string take_error(OvObject *expected_type)
{
    OvObject *t, *v, *tb;
    OvErr_Fetch(&t, &v, &tb);
    EXPECT_EQ(t, expected_type);
    std::string msg = v != nullptr && OvString_Check(v) ? std::string(OvString_AS_STRING(v))
                                                        : std::string("<no message>");
    Ov_XDECREF(t);
    Ov_XDECREF(v);
    Ov_XDECREF(tb);
    return msg;
}

// The items of a tuple, as type pointers.
inline std::vector<OvObject *> items_of(OvObject *tuple)
{
    std::vector<OvObject *> out;
    for (Ov_ssize_t i = 0; i < OvTuple_GET_SIZE(tuple); i++)
        out.push_back(OvTuple_GET_ITEM(tuple, i));
    return out;
}

inline OvObject *obj(OvTypeObject *t) { return (OvObject *)t; }

}  // namespace typefix

#endif
