// Reading and writing object fields described by member records.
#include "internal/core.h"

// Converts between raw C fields inside an object and script-level objects, driven by records that
// give a type code, a byte offset and flags. OvMember_GetOne and OvMember_SetOne do the work for
// one record: check the flags, add the offset to the object's address, then switch on the type
// code to pick the width and the conversion. OvMember_Get and OvMember_Set first find the record
// by name in a table that ends at a null name. A failure is reported as null or -1 with an
// exception pending.
OV_SOURCE_FILE("Orvane\\structmember");

namespace {

// Issues a truncation or sign warning after a store (which stands either way): 0, or -1
// when the warning was turned into an error.
inline int store_warning(const char *message)
{
    return OvErr_WarnEx(OvExc_RuntimeWarning, message, 1) < 0 ? -1 : 0;
}

bool restricted() { return OvEval_GetRestricted() != 0; }

// Reads a converter result: -1 is a failure only with an exception pending.
template <typename T>
bool failed(T v)
{
    // The pending exception decides, since -1 is also a valid field value. For an unsigned T the
    // cast makes the marker the type's largest value, and for double it is -1.0, so the same test
    // serves all the converters used below.
    return v == (T)-1 && OvErr_Occurred() != nullptr;
}

}  // namespace

extern "C" {

OvObject *OvMember_GetOne(const char *addr, OvMemberDef *l)
{
    if ((l->flags & READ_RESTRICTED) && restricted()) {
        OvErr_SetString(OvExc_RuntimeError, "restricted attribute");
        return nullptr;
    }
    const char *p = addr + l->offset;
    switch (l->type) {
    case T_BOOL:
        return OvBool_FromLong(*(const char *)p);
    case T_BYTE:
        return OvInt_FromLong(*(const signed char *)p);
    case T_UBYTE:
        return OvLong_FromUnsignedLong(*(const unsigned char *)p);
    case T_SHORT:
        return OvInt_FromLong(*(const int16_t *)p);
    case T_USHORT:
        return OvLong_FromUnsignedLong(*(const uint16_t *)p);
    case T_INT:
        return OvInt_FromLong(*(const int32_t *)p);
    case T_UINT:
        return OvLong_FromUnsignedLong(*(const uint32_t *)p);
    case T_LONG:
        return OvInt_FromLong(*(const Ov_long *)p);
    case T_ULONG:
        return OvLong_FromUnsignedLong(*(const Ov_ulong *)p);
    case T_OVSSIZET:
        return OvInt_FromSsize_t(*(const Ov_ssize_t *)p);
    case T_FLOAT:
        return OvFloat_FromDouble(*(const float *)p);
    case T_DOUBLE:
        return OvFloat_FromDouble(*(const double *)p);
    case T_STRING:
        if (*(char *const *)p == nullptr)
            Ov_RETURN_NONE;
        return OvString_FromString(*(char *const *)p);
    case T_STRING_INPLACE:
        // The characters lie inside the object itself, so p is already the text and no pointer is
        // loaded. It is read up to its terminating zero.
        return OvString_FromString(p);
    case T_CHAR:
        return OvString_FromStringAndSize(p, 1);
    case T_OBJECT: {
        OvObject *v = *(OvObject *const *)p;
        // An unset T_OBJECT field reads as None, while the strict kind below raises AttributeError
        // with the member's name. Both return a new reference that the caller must release.
        if (v == nullptr)
            v = Ov_None;
        Ov_INCREF(v);
        return v;
    }
    case T_OBJECT_STRICT: {
        OvObject *v = *(OvObject *const *)p;
        if (v == nullptr) {
            OvErr_SetString(OvExc_AttributeError, l->name);
            return nullptr;
        }
        Ov_INCREF(v);
        return v;
    }
    case T_LONGLONG:
        return OvLong_FromLongLong(*(const Ov_longlong *)p);
    case T_ULONGLONG:
        return OvLong_FromUnsignedLongLong(*(const Ov_ulonglong *)p);
    default:
        OvErr_SetString(OvExc_SystemError, "bad memberdescr type");
        return nullptr;
    }
}

// Returns 0 or -1 with an exception set. A null v means delete, which only the two object kinds
// accept. Each numeric case converts into a local first and stores only after the failure test, so
// a value of the wrong type leaves the field as it was.
int OvMember_SetOne(char *addr, OvMemberDef *l, OvObject *v)
{
    if (l->flags & READONLY) {
        OvErr_SetString(OvExc_TypeError, "readonly attribute");
        return -1;
    }
    if ((l->flags & WRITE_RESTRICTED) && restricted()) {
        OvErr_SetString(OvExc_RuntimeError, "restricted attribute");
        return -1;
    }
    char *p = addr + l->offset;
    // This block must stay ahead of the switch, because the other cases hand v to converters or
    // type checks. After it, a null v can reach only the shared object case, where it clears the
    // field. Deleting a strict field that is already empty is an AttributeError; deleting an empty
    // T_OBJECT field succeeds.
    if (v == nullptr) {
        if (l->type == T_OBJECT_STRICT && *(OvObject **)p == nullptr) {
            OvErr_SetString(OvExc_AttributeError, l->name);
            return -1;
        }
        if (l->type != T_OBJECT && l->type != T_OBJECT_STRICT) {
            OvErr_SetString(OvExc_TypeError, "can't delete numeric/char attribute");
            return -1;
        }
    }
    switch (l->type) {
    case T_BOOL:
        if (!OvBool_Check(v)) {
            OvErr_SetString(OvExc_TypeError, "attribute value type must be bool");
            return -1;
        }
        *(char *)p = v == Ov_True ? 1 : 0;
        return 0;
    case T_BYTE: {
        Ov_long x = OvInt_AsLong(v);
        if (failed(x))
            return -1;
        *(signed char *)p = (signed char)x;
        // The range test looks at the full value, not the stored one: 300 is stored as 44 (300 -
        // 256) and then reported. The -1 that comes back when the warning is an error therefore
        // does not mean the field is unchanged.
        if (x > 127 || x < -128)
            return store_warning("Truncation of value to char");
        return 0;
    }
    case T_UBYTE: {
        Ov_long x = OvInt_AsLong(v);
        if (failed(x))
            return -1;
        *(unsigned char *)p = (unsigned char)x;
        // Negative values count as truncation too: -1 is stored as 255 and reported.
        if (x > 255 || x < 0)
            return store_warning("Truncation of value to unsigned char");
        return 0;
    }
    case T_SHORT: {
        Ov_long x = OvInt_AsLong(v);
        if (failed(x))
            return -1;
        *(int16_t *)p = (int16_t)x;
        if (x > 32767 || x < -32768)
            return store_warning("Truncation of value to short");
        return 0;
    }
    case T_USHORT: {
        Ov_long x = OvInt_AsLong(v);
        if (failed(x))
            return -1;
        *(uint16_t *)p = (uint16_t)x;
        if (x > 65535 || x < 0)
            return store_warning("Truncation of value to unsigned short");
        return 0;
    }
    case T_INT: {
        Ov_long x = OvInt_AsLong(v);
        if (failed(x))
            return -1;
        *(int32_t *)p = x;
        return 0;
    }
    case T_LONG: {
        // Stored only on success, so a failed conversion leaves the field unchanged.
        Ov_long x = OvLong_AsLong(v);
        if (failed(x))
            return -1;
        *(Ov_long *)p = x;
        return 0;
    }
    case T_UINT:
    case T_ULONG: {
        Ov_ulong x = OvLong_AsUnsignedLong(v);
        // Every failure of the unsigned conversion is retried as signed, so the first exception
        // has to be cleared before the second call. If the signed conversion fails as well, its
        // own exception is the one the caller sees and nothing is stored.
        if (failed(x)) {
            // A negative value is stored with its bits, and warned about.
            OvErr_Clear();
            Ov_long s = OvLong_AsLong(v);
            if (failed(s))
                return -1;
            *(Ov_ulong *)p = (Ov_ulong)s;
            return store_warning("Writing negative value into unsigned field");
        }
        *(Ov_ulong *)p = x;
        return 0;
    }
    case T_OVSSIZET: {
        Ov_ssize_t x = OvInt_AsSsize_t(v);
        if (failed(x))
            return -1;
        *(Ov_ssize_t *)p = x;
        return 0;
    }
    case T_FLOAT: {
        double x = OvFloat_AsDouble(v);
        if (failed(x))
            return -1;
        *(float *)p = (float)x;
        return 0;
    }
    case T_DOUBLE: {
        double x = OvFloat_AsDouble(v);
        if (failed(x))
            return -1;
        *(double *)p = x;
        return 0;
    }
    case T_OBJECT:
    case T_OBJECT_STRICT: {
        // The new reference is taken before the old one is dropped, so assigning the object
        // already held cannot free it. The field is updated before the release as well, because
        // releasing the old object may run code that reads this field again.
        OvObject *old = *(OvObject **)p;
        Ov_XINCREF(v);
        *(OvObject **)p = v;
        Ov_XDECREF(old);
        return 0;
    }
    case T_CHAR:
        if (OvString_Check(v) && OvString_GET_SIZE(v) == 1) {
            *p = OvString_AS_STRING(v)[0];
            return 0;
        }
        OvErr_BadArgument();
        return -1;
    case T_STRING:
    case T_STRING_INPLACE:
        OvErr_SetString(OvExc_TypeError, "readonly attribute");
        return -1;
    case T_LONGLONG: {
        Ov_longlong x = OvLong_AsLongLong(v);
        if (failed(x))
            return -1;
        *(Ov_longlong *)p = x;
        return 0;
    }
    case T_ULONGLONG: {
        // A long converts unsigned; anything else is read as an int and widened with its
        // sign, so a negative int stores a large unsigned value.
        Ov_ulonglong x;
        if (OvLong_Check(v)) {
            x = OvLong_AsUnsignedLongLong(v);
            if (failed(x))
                return -1;
        } else {
            Ov_long s = OvInt_AsLong(v);
            if (failed(s))
                return -1;
            // Widening through the signed type copies the sign bit upward, so an int of -1 becomes
            // 18446744073709551615.
            x = (Ov_ulonglong)(Ov_longlong)s;
        }
        *(Ov_ulonglong *)p = x;
        return 0;
    }
    default:
        OvErr_Format(OvExc_SystemError, "bad memberdescr type for %s", l->name);
        return -1;
    }
}

OvObject *OvMember_Get(const char *addr, OvMemberList *mlist, const char *name)
{
    // This name is answered before the table is searched, with a sorted list of the names in the
    // table. OvMember_Set has no such case, so there the name is looked up like any other.
    if (strcmp(name, "__members__") == 0) {
        Ov_ssize_t n = 0;
        while (mlist[n].name != nullptr)
            n++;
        OvObject *v = OvList_New(n);
        if (v == nullptr)
            return nullptr;
        for (Ov_ssize_t i = 0; i < n; i++) {
            OvObject *s = OvString_FromString(mlist[i].name);
            if (s == nullptr) {
                Ov_DECREF(v);
                return nullptr;
            }
            // The list takes over the reference to s, which is why s is not released here and why
            // dropping v on a later failure is enough.
            OvList_SET_ITEM(v, i, s);
        }
        if (OvList_Sort(v) < 0) {
            Ov_DECREF(v);
            return nullptr;
        }
        return v;
    }
    for (OvMemberList *l = mlist; l->name != nullptr; l++) {
        if (strcmp(l->name, name) == 0) {
            // The list record is repackaged as the record type that OvMember_GetOne expects, with
            // no doc text. The copy lives on the stack and is valid only during the call.
            OvMemberDef copy = {l->name, l->type, l->offset, l->flags, nullptr};
            return OvMember_GetOne(addr, &copy);
        }
    }
    OvErr_SetString(OvExc_AttributeError, name);
    return nullptr;
}

int OvMember_Set(char *addr, OvMemberList *mlist, const char *name, OvObject *v)
{
    for (OvMemberList *l = mlist; l->name != nullptr; l++) {
        if (strcmp(l->name, name) == 0) {
            OvMemberDef copy = {l->name, l->type, l->offset, l->flags, nullptr};
            return OvMember_SetOne(addr, &copy, v);
        }
    }
    OvErr_SetString(OvExc_AttributeError, name);
    return -1;
}

}  // extern "C"
