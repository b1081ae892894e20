// The _winreg module: registry keys held in OvHKEY objects, values converted between the
// registry's types and objects, over the platform's registry store.
#include <climits>
#include <string>

#include "internal/core.h"
#include "internal/modinit.h"
#include "include/structmember.h"
#include "platform/errnomap.h"
#include "platform/ovexpand.h"
#include "platform/ovplatform.h"
#include "platform/registry.h"

// Exposes the registry calls of the platform layer to scripts. The usual path of a function is to
// parse its arguments, get a raw handle through key_of, make the call, and turn its return code
// into None, a result or a WindowsError. Keys opened here are wrapped in OvHKEYObject, which owns
// the handle until it is closed, detached or released. Data crosses in two directions:
// value_object builds objects from stored bytes, and value_data builds bytes from objects, so a
// change to the layout in one needs the same change in the other. init_winreg readies the key type
// and publishes the constants.
OV_SOURCE_FILE("windows\\_winreg");

namespace {

// A handle of 0 means closed or detached. Any other value is owned by the object, and each place
// that closes or gives away the handle sets the field to 0.
struct OvHKEYObject {
    OvObject_HEAD
    OvPlat_HKEY hkey;
};

// Declared early because is_hkey and hkey_new need its address, and the definition needs the slot
// functions below.
extern OvTypeObject OvHKEY_Type;

bool is_hkey(OvObject *o) { return Ov_TYPE(o) == &OvHKEY_Type; }

// Registry calls return their error code, so it is passed in here; ExpandEnvironmentStrings, which
// reports through the last error, fetches that code itself before calling.
OvObject *registry_error(Ov_long rc)
{
    return OvErr_SetExcFromWindowsErrWithFilenameObject(OvExc_WindowsError, (int)rc, nullptr);
}

// Returns null with the TypeError set, so that a number slot can return its result directly.
OvObject *bad_operand()
{
    OvErr_SetString(OvExc_TypeError, "bad operand type");
    return nullptr;
}

// Takes over an open handle, which the new object will close. Callers reach this just after the
// registry call reported success.
OvObject *hkey_new(OvPlat_HKEY h)
{
    OvHKEYObject *o = OvObject_New(OvHKEYObject, &OvHKEY_Type);
    if (o == nullptr)
        return nullptr;
    o->hkey = h;
    return (OvObject *)o;
}

// The handle an argument names: an OvHKEY's, or an int or long taken as a pointer.
bool key_of(OvObject *o, OvPlat_HKEY *out)
{
    // None gets its own message rather than the general one at the end. The handle stored in *out
    // is borrowed, and it is not checked for being open: a closed OvHKEY passes its 0 on to the
    // registry call.
    if (o == Ov_None) {
        OvErr_SetString(OvExc_TypeError, "None is not a valid HKEY in this context");
        return false;
    }
    if (is_hkey(o)) {
        *out = ((OvHKEYObject *)o)->hkey;
        return true;
    }
    if (OvInt_Check(o) || OvLong_Check(o)) {
        // Any leftover exception is cleared first, because the test below must see just the
        // failure of this conversion. A null pointer is a possible result, so the pointer itself
        // cannot signal an error.
        OvErr_Clear();
        void *p = OvLong_AsVoidPtr(o);
        if (OvErr_Occurred())
            return false;
        *out = (OvPlat_HKEY)p;
        return true;
    }
    OvErr_SetString(OvExc_TypeError, "The object is not a OvHKEY object");
    return false;
}

// Closes an OvHKEY's handle; the handle is 0 afterwards whatever the close said.
bool close_hkey(OvObject *o)
{
    // An integer handle is refused here although key_of accepts one: closing works through the
    // object, whose field has to be reset.
    if (!is_hkey(o)) {
        bad_operand();
        return false;
    }
    OvHKEYObject *k = (OvHKEYObject *)o;
    Ov_long rc = OvPlat_ERROR_SUCCESS;
    // An object already closed or detached skips the call and succeeds, which makes repeated
    // closing harmless.
    if (k->hkey != 0)
        rc = OvPlat_RegCloseKey(k->hkey);
    // Cleared before the error is raised, so that the deallocator does not try the same handle
    // again after a failed close.
    k->hkey = 0;
    if (rc != OvPlat_ERROR_SUCCESS) {
        registry_error(rc);
        return false;
    }
    return true;
}

// Goes through an unsigned conversion, so a handle with its top bit set, as the predefined keys
// have on Windows, comes out positive. key_of accepts the number again.
OvObject *handle_as_int(OvPlat_HKEY h)
{
    if (h == 0)
        return OvInt_FromLong(0);
    return OvLong_FromUnsignedLongLong((Ov_ulonglong)h);
}

// ---- the OvHKEY type ----

void hkey_dealloc(OvObject *o)
{
    OvHKEYObject *k = (OvHKEYObject *)o;
    // The return code is dropped, since a deallocator has no caller to raise an exception to.
    // Scripts that want to know about a failed close must call Close themselves.
    if (k->hkey != 0)
        OvPlat_RegCloseKey(k->hkey);
    OvObject_Del(o);
}

int hkey_print(OvObject *o, FILE *fp, int)
{
    // Each buffer has room for 16 characters and a NUL. Both texts are finished before the lock is
    // released, so the write to the file touches no object.
    char self[17], handle[17];
    OvPlat_FormatPointer(self, o);
    OvPlat_FormatPointer(handle, (const void *)((OvHKEYObject *)o)->hkey);
    Ov_BEGIN_ALLOW_THREADS
    fprintf(fp, "<OvHKEY at %s (%s)>", self, handle);
    Ov_END_ALLOW_THREADS
    return 0;
}

OvObject *hkey_str(OvObject *o)
{
    char handle[17];
    OvPlat_FormatPointer(handle, (const void *)((OvHKEYObject *)o)->hkey);
    return OvString_FromFormat("<OvHKEY:%s>", handle);
}

// Compares the addresses of the objects, not their handles: two objects holding the same handle
// are unequal. The hash is also built from the address, so equal objects hash alike.
int hkey_compare(OvObject *a, OvObject *b)
{
    return a == b ? 0 : (uintptr_t)a < (uintptr_t)b ? -1 : 1;
}

Ov_long hkey_hash(OvObject *o)
{
    // The shift drops the low address bits, which alignment makes nearly constant. Address
    // 0x7f0012345670 becomes 0x7f001234567 and, cut to 32 bits, 0x01234567. A result of -1 is
    // replaced by -2, because -1 from a hash slot signals an error.
    Ov_long h = (Ov_long)(uint32_t)((uintptr_t)o >> 4);
    return h == -1 ? -2 : h;
}

int hkey_nonzero(OvObject *o) { return ((OvHKEYObject *)o)->hkey != 0; }
OvObject *hkey_int(OvObject *o) { return handle_as_int(((OvHKEYObject *)o)->hkey); }
// These three differ just in the number of operands their slots require; each one raises the same
// TypeError.
OvObject *hkey_unary(OvObject *) { return bad_operand(); }
OvObject *hkey_binary(OvObject *, OvObject *) { return bad_operand(); }
OvObject *hkey_ternary(OvObject *, OvObject *, OvObject *) { return bad_operand(); }

// Truth testing and int() are the two operations that work. The other slots listed refuse,
// including long(), so int(key) is the way to get the number.
OvNumberMethods hkey_as_number = {
    .nb_add = hkey_binary,
    .nb_subtract = hkey_binary,
    .nb_multiply = hkey_binary,
    .nb_divide = hkey_binary,
    .nb_remainder = hkey_binary,
    .nb_divmod = hkey_binary,
    .nb_power = hkey_ternary,
    .nb_negative = hkey_unary,
    .nb_positive = hkey_unary,
    .nb_absolute = hkey_unary,
    .nb_nonzero = hkey_nonzero,
    .nb_invert = hkey_unary,
    .nb_lshift = hkey_binary,
    .nb_rshift = hkey_binary,
    .nb_and = hkey_binary,
    .nb_xor = hkey_binary,
    .nb_or = hkey_binary,
    .nb_int = hkey_int,
    .nb_long = hkey_unary,
    .nb_float = hkey_unary,
    .nb_oct = hkey_unary,
    .nb_hex = hkey_unary,
    .nb_floor_divide = hkey_binary,
    .nb_true_divide = hkey_binary,
};

OvObject *hkey_Close(OvObject *self, OvObject *args)
{
    if (!OvArg_ParseTuple(args, ":Close"))
        return nullptr;
    if (!close_hkey(self))
        return nullptr;
    Ov_RETURN_NONE;
}

// Moves ownership to the caller, who must then close the handle. A closed object gives 0.
OvObject *hkey_Detach(OvObject *self, OvObject *args)
{
    if (!OvArg_ParseTuple(args, ":Detach"))
        return nullptr;
    OvHKEYObject *k = (OvHKEYObject *)self;
    OvObject *result = handle_as_int(k->hkey);
    // The field is cleared just when the number could be made. If it could not, the object still
    // owns the handle and closes it later, so nothing is lost.
    if (result != nullptr)
        k->hkey = 0;
    return result;
}

// Returns the object itself as a new reference, so the name bound by a with statement is the same
// key that __exit__ will close.
OvObject *hkey_enter(OvObject *self, OvObject *)
{
    Ov_INCREF(self);
    return self;
}

// The details of an exception in the with body are ignored. None counts as false, so such an
// exception carries on after the key is closed. A failed close raises its own error.
OvObject *hkey_exit(OvObject *self, OvObject *)
{
    if (!close_hkey(self))
        return nullptr;
    Ov_RETURN_NONE;
}

OvMethodDef hkey_methods[] = {
    {"Close", hkey_Close, METH_VARARGS, "Close() - Closes the key; closing it again does nothing."},
    {"Detach", hkey_Detach, METH_VARARGS,
     "int = key.Detach() - Returns the handle and leaves the object without it, unclosed."},
    {"__enter__", hkey_enter, METH_NOARGS, nullptr},
    {"__exit__", hkey_exit, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// Reads the field in place as a signed size, so a handle with its top bit set shows as negative
// here while int() gives it as positive. The field must stay as wide as Ov_ssize_t.
OvMemberDef hkey_members[] = {
    {(char *)"handle", T_OVSSIZET, offsetof(OvHKEYObject, hkey), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

const char hkey_doc[] =
    "An open registry key, closed when the object is released.\n\n"
    "Methods: Close() closes the key; Detach() returns the handle and leaves the\n"
    "object without it.\n"
    "Property: handle, the key's handle as an integer.\n"
    "Operations: true while open; int() gives the handle; objects compare by\n"
    "identity.";

OvTypeObject OvHKEY_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "OvHKEY",
    .tp_basicsize = sizeof(OvHKEYObject),
    .tp_itemsize = 0,
    .tp_dealloc = hkey_dealloc,
    .tp_print = hkey_print,
    .tp_compare = hkey_compare,
    .tp_as_number = &hkey_as_number,
    .tp_hash = hkey_hash,
    .tp_str = hkey_str,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_CHECKTYPES,
    .tp_methods = hkey_methods,
    .tp_members = hkey_members,
};

// ---- values ----

// Registry data of a type as an object.
OvObject *value_object(const unsigned char *data, Ov_ulong size, Ov_ulong type)
{
    const char *bytes = (const char *)data;
    switch (type) {
    case OvPlat_REG_SZ:
    case OvPlat_REG_EXPAND_SZ:
        // Removes one terminator at most. The bytes "ab" and a NUL give "ab", data without a
        // terminator is kept whole, and a second NUL would stay in the text.
        if (size > 0 && data[size - 1] == '\0')
            size--;
        if (size == 0)
            return OvUnicode_FromUnicode(nullptr, 0);
        return OvUnicode_Decode(bytes, (Ov_ssize_t)size, "mbcs", nullptr);
    case OvPlat_REG_DWORD: {
        uint32_t v = 0;
        // The number is stored lowest byte first: 10 27 00 00 in hex reads as 0x2710, or 10000.
        // Data shorter than four bytes leaves the upper bytes zero, and bytes after the fourth are
        // ignored.
        for (Ov_ulong i = 0; i < 4 && i < size; i++)
            v |= (uint32_t)data[i] << (8 * i);
        // Values up to 2147483647 become an int and larger ones a long, so 0xFFFFFFFF arrives as
        // 4294967295 and not as -1.
        if (v <= (uint32_t)INT32_MAX)
            return OvInt_FromLong((Ov_long)v);
        return OvLong_FromUnsignedLong((Ov_ulong)v);
    }
    case OvPlat_REG_MULTI_SZ: {
        OvObject *list = OvList_New(0);
        if (list == nullptr)
            return nullptr;
        Ov_ulong pos = 0;
        // Strings follow each other, each ended by a NUL, and an empty one ends the list. For "a",
        // NUL, "bc", NUL, NUL the positions are 0, 2 and 5, where the loop stops with two items.
        // The checks against size also end it when the final NUL is absent.
        while (pos < size && data[pos] != '\0') {
            Ov_ulong end = pos;
            while (end < size && data[end] != '\0')
                end++;
            if (end - pos > (Ov_ulong)INT32_MAX) {
                OvErr_SetString(OvExc_OverflowError,
                                "registry string is too long for a Orvane string");
                Ov_DECREF(list);
                return nullptr;
            }
            OvObject *s = OvUnicode_Decode(bytes + pos, (Ov_ssize_t)(end - pos), "mbcs", nullptr);
            if (s == nullptr || OvList_Append(list, s) < 0) {
                // Handles both failures at once: after a failed decoding s is null, after a failed
                // append it still holds our reference.
                Ov_XDECREF(s);
                Ov_DECREF(list);
                return nullptr;
            }
            // The list has taken its own reference, so this one is given back.
            Ov_DECREF(s);
            pos = end + 1;
        }
        return list;
    }
    // Types without a case above, binary data among them, are returned as their raw bytes. Empty
    // data gives None, which value_data turns back into no bytes.
    default:
        if (size == 0)
            Ov_RETURN_NONE;
        return OvString_FromStringAndSize(bytes, (Ov_ssize_t)size);
    }
}

// The bytes of a str or unicode (encoded from the ANSI code page) item, a new reference.
OvObject *text_bytes(OvObject *o)
{
    // A byte string is used as it is, without a check of its encoding. For an object of another
    // type the result is null with no exception set, which reg_SetValueEx later turns into a
    // ValueError.
    if (OvString_Check(o)) {
        Ov_INCREF(o);
        return o;
    }
    if (OvUnicode_Check(o))
        return OvUnicode_AsEncodedString(o, "mbcs", nullptr);
    return nullptr;
}

// An object as registry data of a type, into *out. False when it cannot be converted (an
// exception may or may not be set).
bool value_data(OvObject *value, Ov_ulong type, std::string *out)
{
    out->clear();
    switch (type) {
    case OvPlat_REG_SZ:
    case OvPlat_REG_EXPAND_SZ: {
        // None is stored as an empty string, that is, as the lone NUL added below.
        if (value != Ov_None) {
            OvObject *b = text_bytes(value);
            if (b == nullptr)
                return false;
            const char *s = OvString_AS_STRING(b);
            // Stops at the first NUL inside the string, so that the stored text has one
            // terminator, at its end. A value of "ab", NUL, "cd" is stored as "ab" and a NUL,
            // three bytes.
            out->assign(s, strnlen(s, (size_t)OvString_GET_SIZE(b)));
            Ov_DECREF(b);
        }
        out->push_back('\0');
        return true;
    }
    case OvPlat_REG_DWORD: {
        // Stays 0 for None. Objects other than int and long are refused without an exception,
        // leaving the message to reg_SetValueEx.
        Ov_ulong v = 0;
        if (value != Ov_None) {
            if (OvInt_Check(value)) {
                Ov_long i = OvInt_AS_LONG(value);
                if (i < 0) {
                    OvErr_SetString(OvExc_OverflowError,
                                    "can't convert negative value to unsigned long");
                    return false;
                }
                v = (Ov_ulong)i;
            } else if (OvLong_Check(value)) {
                v = OvLong_AsUnsignedLong(value);
                // The all-ones result is also a proper value, so it counts as a failure just when
                // an exception is pending.
                if (v == (Ov_ulong)-1 && OvErr_Occurred())
                    return false;
            } else {
                return false;
            }
        }
        // Writes the lowest byte first, matching the read in value_object: 1000 is 0x3E8 and
        // becomes E8 03 00 00.
        for (int i = 0; i < 4; i++)
            out->push_back((char)((v >> (8 * i)) & 0xFF));
        return true;
    }
    case OvPlat_REG_MULTI_SZ: {
        if (value != Ov_None) {
            // Other sequences, such as tuples, are refused; the items must be str or unicode.
            if (!OvList_Check(value))
                return false;
            for (Ov_ssize_t i = 0; i < OvList_GET_SIZE(value); i++) {
                OvObject *b = text_bytes(OvList_GET_ITEM(value, i));
                if (b == nullptr)
                    return false;
                const char *s = OvString_AS_STRING(b);
                // Each item is cut at its first NUL, as a NUL is what separates the items in the
                // stored form.
                out->append(s, strnlen(s, (size_t)OvString_GET_SIZE(b)));
                out->push_back('\0');
                Ov_DECREF(b);
            }
        }
        out->push_back('\0');
        // Two NULs alone come from a list holding one empty string. Without the second NUL it is
        // stored like the empty list, and value_object reads either form back as a list with no
        // items.
        if (out->size() == 2 && (*out)[0] == '\0')
            out->pop_back();  // an empty list as a single NUL
        return true;
    }
    default: {
        if (value == Ov_None)
            return true;
        // Other types take whatever offers a readable buffer, and its first segment is copied. The
        // copy in out means the object's memory is not needed once this returns.
        OvBufferProcs *pb = Ov_TYPE(value)->tp_as_buffer;
        if (pb == nullptr || pb->bf_getreadbuffer == nullptr) {
            OvErr_Format(OvExc_TypeError,
                         "Objects of type '%s' can not be used as binary registry values",
                         Ov_TYPE(value)->tp_name);
            return false;
        }
        void *p;
        Ov_ssize_t n = pb->bf_getreadbuffer(value, 0, &p);
        if (n < 0)
            return false;
        out->assign((const char *)p, (size_t)n);
        return true;
    }
    }
}

// ---- module functions ----

OvObject *none_or_error(Ov_long rc)
{
    // Ends the calls that have no result of their own. It creates or raises objects, so it must
    // run after the lock has been taken back.
    if (rc != OvPlat_ERROR_SUCCESS)
        return registry_error(rc);
    Ov_RETURN_NONE;
}

OvObject *reg_CloseKey(OvObject *, OvObject *args)
{
    OvObject *key;
    if (!OvArg_ParseTuple(args, "O:CloseKey", &key))
        return nullptr;
    if (!close_hkey(key))
        return nullptr;
    Ov_RETURN_NONE;
}

OvObject *reg_ConnectRegistry(OvObject *, OvObject *args)
{
    const char *machine;
    OvObject *key_obj;
    OvPlat_HKEY key, result;
    // The order of the two tests matters: key_obj has no value until the arguments are parsed. A
    // machine of None arrives as a null pointer. The key given is not closed; the result is a
    // separate handle with its own object.
    if (!OvArg_ParseTuple(args, "zO:ConnectRegistry", &machine, &key_obj) || !key_of(key_obj, &key))
        return nullptr;
    Ov_long rc;
    Ov_BEGIN_ALLOW_THREADS
    rc = OvPlat_RegConnect(machine, key, &result);
    Ov_END_ALLOW_THREADS
    if (rc != OvPlat_ERROR_SUCCESS)
        return registry_error(rc);
    return hkey_new(result);
}

// Shared by the calls that open or create a key. Each passes a format naming itself, so that
// argument errors show the right function name, and says whether a missing key is created and
// whether other threads may run meanwhile.
OvObject *open_key(OvObject *args, const char *format, bool create, bool release)
{
    OvObject *key_obj;
    const char *sub;
    int reserved = 0, sam = 0;
    OvPlat_HKEY key, result;
    // All four addresses are passed whatever the format. With "Oz" the parser uses the first two,
    // and the optional numbers keep their initial 0.
    if (!OvArg_ParseTuple(args, format, &key_obj, &sub, &reserved, &sam) || !key_of(key_obj, &key))
        return nullptr;
    Ov_long rc;
    if (release) {
        Ov_BEGIN_ALLOW_THREADS
        rc = OvPlat_RegOpenKey(key, sub, create, &result, nullptr);
        Ov_END_ALLOW_THREADS
    } else {
        rc = OvPlat_RegOpenKey(key, sub, create, &result, nullptr);
    }
    if (rc != OvPlat_ERROR_SUCCESS)
        return registry_error(rc);
    return hkey_new(result);
}

OvObject *reg_CreateKey(OvObject *, OvObject *args)
{
    return open_key(args, "Oz:CreateKey", true, false);
}

OvObject *reg_CreateKeyEx(OvObject *, OvObject *args)
{
    return open_key(args, "Oz|ii:CreateKeyEx", true, false);
}

OvObject *reg_OpenKey(OvObject *, OvObject *args)
{
    return open_key(args, "Oz|ii:OpenKey", false, true);
}

// The calls of a key and a name (None for a null name where the format says "z").
OvObject *key_name_call(OvObject *args, const char *format, bool release,
                        Ov_long (*call)(OvPlat_HKEY, const char *))
{
    // The format decides whether None is allowed as the name: "s" refuses it, "z" lets it through
    // as a null pointer. The call must have the plain key and name signature, which is how
    // deleting and saving can share this body.
    OvObject *key_obj;
    const char *name;
    OvPlat_HKEY key;
    if (!OvArg_ParseTuple(args, format, &key_obj, &name) || !key_of(key_obj, &key))
        return nullptr;
    Ov_long rc;
    if (release) {
        Ov_BEGIN_ALLOW_THREADS
        rc = call(key, name);
        Ov_END_ALLOW_THREADS
    } else {
        rc = call(key, name);
    }
    return none_or_error(rc);
}

// Uses "s", so None as the subkey is an argument error. The call runs with the interpreter lock
// held, unlike DeleteKeyEx.
OvObject *reg_DeleteKey(OvObject *, OvObject *args)
{
    return key_name_call(args, "Os:DeleteKey", false, OvPlat_RegDeleteKey);
}

OvObject *reg_DeleteKeyEx(OvObject *, OvObject *args)
{
    OvObject *key_obj;
    const char *sub;
    int sam = 0x100, reserved = 0;
    OvPlat_HKEY key;
    if (!OvArg_ParseTuple(args, "Os|ii:DeleteKeyEx", &key_obj, &sub, &sam, &reserved) ||
        !key_of(key_obj, &key))
        return nullptr;
    Ov_long rc;
    Ov_BEGIN_ALLOW_THREADS
    rc = OvPlat_RegDeleteKey(key, sub);
    Ov_END_ALLOW_THREADS
    return none_or_error(rc);
}

OvObject *reg_DeleteValue(OvObject *, OvObject *args)
{
    return key_name_call(args, "Oz:DeleteValue", true, OvPlat_RegDeleteValue);
}

// The one-key calls: reflection, flushing, saving.
OvObject *key_call(OvObject *args, const char *format, Ov_long (*call)(OvPlat_HKEY))
{
    // Takes a plain function pointer. The reflection functions pass lambdas, which convert to one
    // because they capture nothing; a lambda with captures would not compile here.
    OvObject *key_obj;
    OvPlat_HKEY key;
    if (!OvArg_ParseTuple(args, format, &key_obj) || !key_of(key_obj, &key))
        return nullptr;
    Ov_long rc;
    Ov_BEGIN_ALLOW_THREADS
    rc = call(key);
    Ov_END_ALLOW_THREADS
    return none_or_error(rc);
}

// The flag passed to OvPlat_RegSetReflection is true for off, the same sense as the disabled
// result of the query.
OvObject *reg_DisableReflectionKey(OvObject *, OvObject *args)
{
    return key_call(args, "O:DisableReflectionKey",
                    [](OvPlat_HKEY k) { return OvPlat_RegSetReflection(k, true); });
}

OvObject *reg_EnableReflectionKey(OvObject *, OvObject *args)
{
    return key_call(args, "O:EnableReflectionKey",
                    [](OvPlat_HKEY k) { return OvPlat_RegSetReflection(k, false); });
}

OvObject *reg_FlushKey(OvObject *, OvObject *args)
{
    return key_call(args, "O:FlushKey", OvPlat_RegFlushKey);
}

OvObject *reg_QueryReflectionKey(OvObject *, OvObject *args)
{
    OvObject *key_obj;
    OvPlat_HKEY key;
    if (!OvArg_ParseTuple(args, "O:QueryReflectionKey", &key_obj) || !key_of(key_obj, &key))
        return nullptr;
    bool disabled = false;
    Ov_long rc;
    Ov_BEGIN_ALLOW_THREADS
    rc = OvPlat_RegQueryReflection(key, &disabled);
    Ov_END_ALLOW_THREADS
    if (rc != OvPlat_ERROR_SUCCESS)
        return registry_error(rc);
    // True means that reflection is off, so the result is the opposite of what the function's name
    // may suggest.
    return OvBool_FromLong(disabled);
}

OvObject *reg_EnumKey(OvObject *, OvObject *args)
{
    OvObject *key_obj;
    int index;
    OvPlat_HKEY key;
    if (!OvArg_ParseTuple(args, "Oi:EnumKey", &key_obj, &index) || !key_of(key_obj, &key))
        return nullptr;
    // Holds a name of 256 characters and its NUL; Windows limits key names to 255. On entry len is
    // the size of the buffer, and after success it is the length of the name, which the returned
    // string is built from.
    char name[257];
    Ov_ulong len = sizeof name;
    Ov_long rc;
    Ov_BEGIN_ALLOW_THREADS
    rc = OvPlat_RegEnumKeyEx(key, (Ov_ulong)index, name, &len);
    Ov_END_ALLOW_THREADS
    if (rc != OvPlat_ERROR_SUCCESS)
        return registry_error(rc);
    return OvString_FromStringAndSize(name, (Ov_ssize_t)len);
}

// Sizes its two buffers from what the key reports, then retries with larger ones if the value does
// not fit. Another program may change the key between the two calls, so the reported sizes are a
// first guess. All exits after the allocations go through done, which frees both.
OvObject *reg_EnumValue(OvObject *, OvObject *args)
{
    OvObject *key_obj;
    int index;
    OvPlat_HKEY key;
    if (!OvArg_ParseTuple(args, "Oi:EnumValue", &key_obj, &index) || !key_of(key_obj, &key))
        return nullptr;
    OvPlat_RegKeyInfo info;
    Ov_long rc = OvPlat_RegQueryInfo(key, &info);
    if (rc != OvPlat_ERROR_SUCCESS)
        return registry_error(rc);
    // One extra byte leaves room for the NUL of the name and keeps both requests above zero for a
    // key whose values are empty.
    Ov_ulong name_size = info.max_value_name_len + 1, data_size = info.max_value_len + 1;
    char *name = (char *)OvMem_Malloc(name_size);
    unsigned char *data = (unsigned char *)OvMem_Malloc(data_size);
    OvObject *result = nullptr;
    if (name == nullptr || data == nullptr) {
        OvErr_NoMemory();
        goto done;
    }
    for (;;) {
        // Set afresh on each round, because the call overwrites both lengths with what it found or
        // needs.
        Ov_ulong name_len = name_size, data_len = data_size, type = 0;
        Ov_BEGIN_ALLOW_THREADS
        rc = OvPlat_RegEnumValue(key, (Ov_ulong)index, name, &name_len, &type, data, &data_len);
        Ov_END_ALLOW_THREADS
        if (rc == OvPlat_ERROR_MORE_DATA) {
            // Doubling a size above 2147483647 would overflow 32 bits, so the loop gives up there
            // with a memory error.
            if (data_size > UINT32_MAX / 2) {
                OvErr_NoMemory();
                goto done;
            }
            data_size *= 2;
            // A value made meanwhile may have a longer name than the key reported.
            if (name_len > name_size) {
                char *longer = (char *)OvMem_Realloc(name, name_len);
                if (longer == nullptr) {
                    OvErr_NoMemory();
                    goto done;
                }
                // Stored at once, since the old block may be gone. If the next allocation fails,
                // done then frees the block that is really in use.
                name = longer;
                name_size = name_len;
            }
            unsigned char *grown = (unsigned char *)OvMem_Realloc(data, data_size);
            if (grown == nullptr) {
                OvErr_NoMemory();
                goto done;
            }
            data = grown;
            continue;
        }
        // Covers an index past the last value as well, which is how a script finds the end when it
        // counts upwards.
        if (rc != OvPlat_ERROR_SUCCESS) {
            registry_error(rc);
            goto done;
        }
        OvObject *value = value_object(data, data_len, type);
        if (value == nullptr)
            goto done;
        // The "O" code takes a reference of its own, so ours is released whether or not the tuple
        // could be built.
        result = Ov_BuildValue("sOi", name, value, (int)type);
        Ov_DECREF(value);
        break;
    }
done:
    OvMem_Free(name);
    OvMem_Free(data);
    return result;
}

OvObject *reg_ExpandEnvironmentStrings(OvObject *, OvObject *args)
{
    Ov_UCS2 *src;
    if (!OvArg_ParseTuple(args, "u:ExpandEnvironmentStrings", &src))
        return nullptr;
    // A first call without a buffer asks for the size needed, and the second call fills a buffer
    // of that size.
    Ov_ulong needed = OvPlat_ExpandEnvironmentStrings(src, nullptr, 0);
    if (needed == 0)
        return registry_error((Ov_long)OvPlat_GetLastError());
    Ov_UCS2 *out = (Ov_UCS2 *)OvMem_Malloc(sizeof(Ov_UCS2) * needed);
    if (out == nullptr)
        return OvErr_NoMemory();
    Ov_ulong got = OvPlat_ExpandEnvironmentStrings(src, out, needed);
    // The environment can change between the two calls. A result larger than the buffer means that
    // the text did not fit, and it is reported as ERROR_MORE_DATA instead of being used.
    if (got == 0 || got > needed) {
        OvMem_Free(out);
        return registry_error(got == 0 ? (Ov_long)OvPlat_GetLastError() : OvPlat_ERROR_MORE_DATA);
    }
    Ov_ssize_t n = 0;
    // The length comes from the terminating zero, not from the count returned, and the search
    // stays within the buffer.
    while (n < (Ov_ssize_t)needed && out[n] != 0)
        n++;
    OvObject *result = OvUnicode_FromUnicode(out, n);
    OvMem_Free(out);
    return result;
}

OvObject *reg_LoadKey(OvObject *, OvObject *args)
{
    OvObject *key_obj;
    const char *sub, *file;
    OvPlat_HKEY key;
    if (!OvArg_ParseTuple(args, "Oss:LoadKey", &key_obj, &sub, &file) || !key_of(key_obj, &key))
        return nullptr;
    Ov_long rc;
    Ov_BEGIN_ALLOW_THREADS
    rc = OvPlat_RegLoadKey(key, sub, file);
    Ov_END_ALLOW_THREADS
    return none_or_error(rc);
}

// The name that key_name_call passes along is here the path of the file to write.
OvObject *reg_SaveKey(OvObject *, OvObject *args)
{
    return key_name_call(args, "Os:SaveKey", true, OvPlat_RegSaveKey);
}

OvObject *reg_QueryValue(OvObject *, OvObject *args)
{
    OvObject *key_obj;
    const char *sub;
    OvPlat_HKEY key;
    if (!OvArg_ParseTuple(args, "Oz:QueryValue", &key_obj, &sub) || !key_of(key_obj, &key))
        return nullptr;
    Ov_ulong size = 0;
    // Asks for the size alone, without a buffer. ERROR_MORE_DATA at this point means that no size
    // is known, so the loop starts from 256 bytes and grows: 512, 1024 and so on.
    Ov_long rc = OvPlat_RegQueryValueOfKey(key, sub, nullptr, &size);
    if (rc == OvPlat_ERROR_MORE_DATA)
        size = 256;
    else if (rc != OvPlat_ERROR_SUCCESS)
        return registry_error(rc);
    // A size of 0 would stay 0 when doubled, so the loop could not grow the buffer.
    if (size == 0)
        size = 1;
    char *buf = (char *)OvMem_Malloc(size);
    for (;;) {
        // One test serves the first allocation and each enlargement, as the loop comes back here
        // with the new pointer.
        if (buf == nullptr)
            return OvErr_NoMemory();
        Ov_ulong len = size;
        rc = OvPlat_RegQueryValueOfKey(key, sub, buf, &len);
        // Once doubling could overflow 32 bits this test fails, and the same code is then raised
        // as an error below.
        if (rc == OvPlat_ERROR_MORE_DATA && size <= UINT32_MAX / 2) {
            size *= 2;
            char *grown = (char *)OvMem_Realloc(buf, size);
            // A failed reallocation leaves the old block allocated, so it is freed here before the
            // top of the loop raises the memory error.
            if (grown == nullptr)
                OvMem_Free(buf);
            buf = grown;
            continue;
        }
        if (rc != OvPlat_ERROR_SUCCESS) {
            OvMem_Free(buf);
            return registry_error(rc);
        }
        // Drops the terminator if one was stored. The text is returned as a byte string without
        // decoding, unlike the unicode that QueryValueEx gives for the same data.
        if (len > 0 && buf[len - 1] == '\0')
            len--;
        OvObject *result = OvString_FromStringAndSize(buf, (Ov_ssize_t)len);
        OvMem_Free(buf);
        return result;
    }
}

OvObject *reg_QueryValueEx(OvObject *, OvObject *args)
{
    OvObject *key_obj;
    const char *name;
    OvPlat_HKEY key;
    if (!OvArg_ParseTuple(args, "Oz:QueryValueEx", &key_obj, &name) || !key_of(key_obj, &key))
        return nullptr;
    Ov_ulong size = 0, type = 0;
    Ov_long rc = OvPlat_RegQueryValueEx(key, name, &type, nullptr, &size);
    if (rc == OvPlat_ERROR_MORE_DATA)
        size = 256;
    else if (rc != OvPlat_ERROR_SUCCESS)
        return registry_error(rc);
    // The extra byte keeps the request above zero for a value without data; the call below is told
    // size, not size + 1.
    unsigned char *buf = (unsigned char *)OvMem_Malloc(size + 1);
    for (;;) {
        if (buf == nullptr)
            return OvErr_NoMemory();
        Ov_ulong len = size;
        rc = OvPlat_RegQueryValueEx(key, name, &type, buf, &len);
        // The limit is one lower than in QueryValue because of the added byte: 2147483646 doubled
        // is 4294967292, and one more still fits in 32 bits.
        if (rc == OvPlat_ERROR_MORE_DATA && size <= UINT32_MAX / 2 - 1) {
            size *= 2;
            unsigned char *grown = (unsigned char *)OvMem_Realloc(buf, size + 1);
            if (grown == nullptr)
                OvMem_Free(buf);
            buf = grown;
            continue;
        }
        if (rc != OvPlat_ERROR_SUCCESS) {
            OvMem_Free(buf);
            return registry_error(rc);
        }
        // Converts the len bytes that were delivered, not the whole buffer. The result holds its
        // own data, so the buffer can be freed before the outcome is tested.
        OvObject *value = value_object(buf, len, type);
        OvMem_Free(buf);
        if (value == nullptr)
            return nullptr;
        // The "N" code hands our reference to the tuple, so there is nothing left to release here.
        return Ov_BuildValue("Ni", value, (int)type);
    }
}

OvObject *reg_QueryInfoKey(OvObject *, OvObject *args)
{
    OvObject *key_obj;
    OvPlat_HKEY key;
    if (!OvArg_ParseTuple(args, "O:QueryInfoKey", &key_obj) || !key_of(key_obj, &key))
        return nullptr;
    OvPlat_RegKeyInfo info;
    Ov_long rc = OvPlat_RegQueryInfo(key, &info);
    if (rc != OvPlat_ERROR_SUCCESS)
        return registry_error(rc);
    // The time needs 64 bits and so gets an object of its own, while the two counts go through
    // "i".
    OvObject *when = OvLong_FromUnsignedLongLong((Ov_ulonglong)info.last_write);
    if (when == nullptr)
        return nullptr;
    return Ov_BuildValue("iiN", (int)info.subkeys, (int)info.values, when);
}

// A str (or unicode, encoded with the default encoding) as a C string; a new reference
// keeps the text.
const char *c_string(OvObject *o, OvObject **keep)
{
    *keep = nullptr;
    // Text of a unicode object lives in a new encoded string, which *keep owns. The caller must
    // hold it while it uses the pointer and release it afterwards. For a byte string *keep stays
    // null and the pointer belongs to the argument itself.
    if (OvUnicode_Check(o)) {
        *keep = OvUnicode_AsEncodedString(o, nullptr, nullptr);
        if (*keep == nullptr)
            return nullptr;
        o = *keep;
    }
    const char *s = OvString_AsString(o);
    // After a failure there is nothing for the caller to release. An object that is no string ends
    // up here with the exception set by the conversion.
    if (s == nullptr)
        Ov_CLEAR(*keep);
    return s;
}

OvObject *reg_SetValue(OvObject *, OvObject *args)
{
    OvObject *key_obj, *sub_obj, *value_obj;
    int type;
    OvPlat_HKEY key;
    if (!OvArg_ParseTuple(args, "OOiO:SetValue", &key_obj, &sub_obj, &type, &value_obj) ||
        !key_of(key_obj, &key))
        return nullptr;
    if (type != (int)OvPlat_REG_SZ) {
        OvErr_SetString(OvExc_TypeError, "Type must be _winreg.REG_SZ");
        return nullptr;
    }
    // keep_sub starts as null because c_string is not called for a subkey of None, and the release
    // at the end covers it all the same.
    OvObject *keep_value, *keep_sub = nullptr;
    const char *value = c_string(value_obj, &keep_value);
    if (value == nullptr)
        return nullptr;
    const char *sub = nullptr;
    if (sub_obj != Ov_None) {
        sub = c_string(sub_obj, &keep_sub);
        if (sub == nullptr) {
            // The value was converted first and may own an encoded copy, which has to go when the
            // subkey fails.
            Ov_XDECREF(keep_value);
            return nullptr;
        }
    }
    Ov_long rc;
    Ov_BEGIN_ALLOW_THREADS
    OvPlat_HKEY target = key;
    rc = OvPlat_ERROR_SUCCESS;
    // With no subkey, or an empty one, target stays the caller's key. Otherwise the subkey is
    // opened, or created if missing, for the length of this call.
    if (sub != nullptr && sub[0] != '\0')
        rc = OvPlat_RegOpenKey(key, sub, true, &target, nullptr);
    if (rc == OvPlat_ERROR_SUCCESS) {
        // The length includes the terminator, so "abc" is stored as 4 bytes. The null name selects
        // the unnamed value. Just C strings are used in this stretch, since the lock is not held.
        rc = OvPlat_RegSetValueEx(target, nullptr, OvPlat_REG_SZ, (const unsigned char *)value,
                                  (Ov_ulong)strlen(value) + 1);
        // Closes the subkey opened above, but never the handle that came from the caller.
        if (target != key)
            OvPlat_RegCloseKey(target);
    }
    Ov_END_ALLOW_THREADS
    Ov_XDECREF(keep_value);
    Ov_XDECREF(keep_sub);
    return none_or_error(rc);
}

OvObject *reg_SetValueEx(OvObject *, OvObject *args)
{
    OvObject *key_obj, *reserved, *value;
    const char *name;
    int type;
    OvPlat_HKEY key;
    if (!OvArg_ParseTuple(args, "OzOiO:SetValueEx", &key_obj, &name, &reserved, &type, &value) ||
        !key_of(key_obj, &key))
        return nullptr;
    std::string data;
    // value_data may fail with or without an exception. One that it set, such as the OverflowError
    // for a negative number, is kept; otherwise the general ValueError is raised.
    if (!value_data(value, (Ov_ulong)type, &data)) {
        if (!OvErr_Occurred())
            OvErr_SetString(OvExc_ValueError, "Could not convert the data to the specified type.");
        return nullptr;
    }
    // The length passed to the platform has 32 bits, so longer data is refused instead of being
    // cut.
    if (data.size() > UINT32_MAX) {
        OvErr_NoMemory();
        return nullptr;
    }
    Ov_long rc;
    Ov_BEGIN_ALLOW_THREADS
    rc = OvPlat_RegSetValueEx(key, name, (Ov_ulong)type, (const unsigned char *)data.data(),
                              (Ov_ulong)data.size());
    Ov_END_ALLOW_THREADS
    return none_or_error(rc);
}

// OpenKey and OpenKeyEx are two names for one function, so an argument error in either mentions
// OpenKey.
OvMethodDef winreg_methods[] = {
    {"CloseKey", reg_CloseKey, METH_VARARGS,
     "CloseKey(hkey) - Closes an open registry key; closing it again does nothing."},
    {"ConnectRegistry", reg_ConnectRegistry, METH_VARARGS,
     "key = ConnectRegistry(computer_name, key) - Opens a predefined key of a computer\n"
     "(None: this one)."},
    {"CreateKey", reg_CreateKey, METH_VARARGS,
     "key = CreateKey(key, sub_key) - Opens the specified key, creating it when missing."},
    {"CreateKeyEx", reg_CreateKeyEx, METH_VARARGS,
     "key = CreateKeyEx(key, sub_key, res = 0, sam = KEY_WRITE) - Opens the specified key,\n"
     "creating it when missing."},
    {"DeleteKey", reg_DeleteKey, METH_VARARGS,
     "DeleteKey(key, sub_key) - Deletes the specified key, which must have no subkeys."},
    {"DeleteKeyEx", reg_DeleteKeyEx, METH_VARARGS,
     "DeleteKeyEx(key, sub_key, sam = KEY_WOW64_64KEY, res = 0) - Deletes the specified key,\n"
     "which must have no subkeys, from the view that sam names."},
    {"DeleteValue", reg_DeleteValue, METH_VARARGS,
     "DeleteValue(key, value) - Removes a named value of a key."},
    {"DisableReflectionKey", reg_DisableReflectionKey, METH_VARARGS,
     "DisableReflectionKey(key) - Turns registry reflection off for the key."},
    {"EnableReflectionKey", reg_EnableReflectionKey, METH_VARARGS,
     "EnableReflectionKey(key) - Turns registry reflection back on for the key."},
    {"EnumKey", reg_EnumKey, METH_VARARGS,
     "string = EnumKey(key, index) - The name of subkey number index of an open key;\n"
     "WindowsError past the last one."},
    {"EnumValue", reg_EnumValue, METH_VARARGS,
     "tuple = EnumValue(key, index) - Value number index of an open key, as\n"
     "(name, data, type); WindowsError past the last one."},
    {"ExpandEnvironmentStrings", reg_ExpandEnvironmentStrings, METH_VARARGS,
     "string = ExpandEnvironmentStrings(string) - Replaces each %NAME% by the value of\n"
     "that environment variable."},
    {"FlushKey", reg_FlushKey, METH_VARARGS,
     "FlushKey(key) - Returns once the key and its values are written to the registry."},
    {"LoadKey", reg_LoadKey, METH_VARARGS,
     "LoadKey(key, sub_key, file_name) - Loads a subkey from a file made by SaveKey()."},
    {"OpenKey", reg_OpenKey, METH_VARARGS,
     "key = OpenKey(key, sub_key, res = 0, sam = KEY_READ) - Opens the specified key."},
    {"OpenKeyEx", reg_OpenKey, METH_VARARGS,
     "key = OpenKeyEx(key, sub_key, res = 0, sam = KEY_READ) - Opens the specified key."},
    {"QueryValue", reg_QueryValue, METH_VARARGS,
     "string = QueryValue(key, sub_key) - The unnamed value of a subkey (None: the key\n"
     "itself), as a string."},
    {"QueryValueEx", reg_QueryValueEx, METH_VARARGS,
     "value,type_id = QueryValueEx(key, value_name) - The data and type of a named value."},
    {"QueryInfoKey", reg_QueryInfoKey, METH_VARARGS,
     "tuple = QueryInfoKey(key) - (number of subkeys, number of values, last change in\n"
     "units of 100 ns since 1601)."},
    {"QueryReflectionKey", reg_QueryReflectionKey, METH_VARARGS,
     "bool = QueryReflectionKey(hkey) - True when reflection is turned off for the key."},
    {"SaveKey", reg_SaveKey, METH_VARARGS,
     "SaveKey(key, file_name) - Saves a key and its subkeys to a new file."},
    {"SetValue", reg_SetValue, METH_VARARGS,
     "SetValue(key, sub_key, type, value) - Sets the unnamed value of a subkey (created\n"
     "when missing) to a string; type must be REG_SZ."},
    {"SetValueEx", reg_SetValueEx, METH_VARARGS,
     "SetValueEx(key, value_name, reserved, type, value) - Stores a value of any REG_*\n"
     "type in an open key; reserved is ignored."},
    {nullptr, nullptr, 0, nullptr},
};

const char module_doc[] =
    "This module provides access to the Windows registry API.\n\n"
    "Keys are opened as HKEYType objects, which close themselves when released;\n"
    "the HKEY_* constants name the predefined keys, REG_* the value types, and\n"
    "error is the exception raised when a registry call fails.";

}  // namespace

extern "C" void init_winreg(void)
{
    OvObject *m = Ov_InitModule4_64("_winreg", winreg_methods, module_doc, nullptr,
                                    ORVANE_API_VERSION);
    if (m == nullptr)
        return;
    OvObject *d = OvModule_GetDict(m);
    // The type must be ready before it is published under HKEYType, since scripts can use it from
    // then on.
    if (OvType_Ready(&OvHKEY_Type) < 0)
        return;
    OvHKEY_Type.tp_doc = hkey_doc;
    if (OvDict_SetItemString(d, "HKEYType", (OvObject *)&OvHKEY_Type) != 0)
        return;
    // The name error is WindowsError itself, not a subclass, so catching either one catches the
    // same failures.
    if (OvDict_SetItemString(d, "error", OvExc_WindowsError) != 0)
        return;
    // The position in this array is the index given to OvPlat_RootKey, so the order must match the
    // platform's numbering, and the loop bound of 7 must match the length.
    static const char *const roots[] = {"HKEY_CLASSES_ROOT",     "HKEY_CURRENT_USER",
                                        "HKEY_LOCAL_MACHINE",    "HKEY_USERS",
                                        "HKEY_PERFORMANCE_DATA", "HKEY_CURRENT_CONFIG",
                                        "HKEY_DYN_DATA"};
    for (int i = 0; i < 7; i++) {
        OvObject *v = OvLong_FromUnsignedLongLong((Ov_ulonglong)OvPlat_RootKey(i));
        // A root that cannot be stored is left out and the loop goes on. The dictionary keeps its
        // own reference, so ours is released either way, null included.
        if (v == nullptr || OvDict_SetItemString(d, roots[i], v) != 0)
            OvErr_Clear();
        Ov_XDECREF(v);
    }
    // Some entries combine others: KEY_READ is 131072 + 1 + 8 + 16 = 131097, with the query,
    // enumerate and notify rights, and KEY_WRITE is 131072 + 2 + 4 = 131078. KEY_EXECUTE equals
    // KEY_READ.
    static const struct {
        const char *name;
        Ov_long value;
    } constants[] = {
        {"KEY_QUERY_VALUE", 1},
        {"KEY_SET_VALUE", 2},
        {"KEY_CREATE_SUB_KEY", 4},
        {"KEY_ENUMERATE_SUB_KEYS", 8},
        {"KEY_NOTIFY", 16},
        {"KEY_CREATE_LINK", 32},
        {"KEY_READ", 131097},
        {"KEY_WRITE", 131078},
        {"KEY_EXECUTE", 131097},
        {"KEY_ALL_ACCESS", 983103},
        {"KEY_WOW64_64KEY", 256},
        {"KEY_WOW64_32KEY", 512},
        {"REG_OPTION_RESERVED", 0},
        {"REG_OPTION_NON_VOLATILE", 0},
        {"REG_OPTION_VOLATILE", 1},
        {"REG_OPTION_CREATE_LINK", 2},
        {"REG_OPTION_BACKUP_RESTORE", 4},
        {"REG_OPTION_OPEN_LINK", 8},
        {"REG_LEGAL_OPTION", 31},
        {"REG_CREATED_NEW_KEY", 1},
        {"REG_OPENED_EXISTING_KEY", 2},
        {"REG_WHOLE_HIVE_VOLATILE", 1},
        {"REG_REFRESH_HIVE", 2},
        {"REG_NO_LAZY_FLUSH", 4},
        {"REG_NOTIFY_CHANGE_NAME", 1},
        {"REG_NOTIFY_CHANGE_ATTRIBUTES", 2},
        {"REG_NOTIFY_CHANGE_LAST_SET", 4},
        {"REG_NOTIFY_CHANGE_SECURITY", 8},
        {"REG_LEGAL_CHANGE_FILTER", 268435471},
        {"REG_NONE", 0},
        {"REG_SZ", 1},
        {"REG_EXPAND_SZ", 2},
        {"REG_BINARY", 3},
        {"REG_DWORD", 4},
        {"REG_DWORD_LITTLE_ENDIAN", 4},
        {"REG_DWORD_BIG_ENDIAN", 5},
        {"REG_LINK", 6},
        {"REG_MULTI_SZ", 7},
        {"REG_RESOURCE_LIST", 8},
        {"REG_FULL_RESOURCE_DESCRIPTOR", 9},
        {"REG_RESOURCE_REQUIREMENTS_LIST", 10},
    };
    for (const auto &c : constants)
        if (OvModule_AddIntConstant(m, c.name, c.value) < 0)
            OvErr_Clear();  // the next one is still stored
}
