// Booleans: the int subclass with the two static instances False and True.
#include "internal/core.h"

OV_SOURCE_FILE("Objects\\boolobject");

namespace {

// The interned texts "True" and "False", made on first use and kept for the process.
OvObject *true_text = nullptr;
OvObject *false_text = nullptr;

OvObject *bool_repr(OvObject *self)
{
    bool value = OvInt_AS_LONG(self) != 0;
    OvObject **cache = value ? &true_text : &false_text;
    if (*cache == nullptr) {
        OvObject *s = OvString_FromString(value ? "True" : "False");
        if (s == nullptr)
            return nullptr;
        OvString_InternInPlace(&s);
        *cache = s;
    }
    Ov_INCREF(*cache);
    return *cache;
}

int bool_print(OvObject *self, FILE *fp, int flags)
{
    const char *text = OvInt_AS_LONG(self) ? "True" : "False";
    Ov_BEGIN_ALLOW_THREADS
    fputs(text, fp);
    Ov_END_ALLOW_THREADS
    return 0;
}

// bool(x=False): the truth of x. bool has no subclasses, so the type argument is not used.
OvObject *bool_new(OvTypeObject *type, OvObject *args, OvObject *kwds)
{
    static const char *kwlist[] = {"x", nullptr};
    OvObject *x = Ov_False;
    if (!OvArg_ParseTupleAndKeywords(args, kwds, "|O:bool", (char **)kwlist, &x))
        return nullptr;
    int ok = OvObject_IsTrue(x);
    if (ok < 0)
        return nullptr;
    return OvBool_FromLong(ok);
}

// Between two bools the result is a bool; anything else is int arithmetic.
OvObject *bool_and(OvObject *a, OvObject *b)
{
    if (!OvBool_Check(a) || !OvBool_Check(b))
        return OvInt_Type.tp_as_number->nb_and(a, b);
    return OvBool_FromLong(OvInt_AS_LONG(a) & OvInt_AS_LONG(b));
}

OvObject *bool_or(OvObject *a, OvObject *b)
{
    if (!OvBool_Check(a) || !OvBool_Check(b))
        return OvInt_Type.tp_as_number->nb_or(a, b);
    return OvBool_FromLong(OvInt_AS_LONG(a) | OvInt_AS_LONG(b));
}

OvObject *bool_xor(OvObject *a, OvObject *b)
{
    if (!OvBool_Check(a) || !OvBool_Check(b))
        return OvInt_Type.tp_as_number->nb_xor(a, b);
    return OvBool_FromLong(OvInt_AS_LONG(a) != OvInt_AS_LONG(b));
}

OvNumberMethods bool_as_number = {
    .nb_and = bool_and,
    .nb_xor = bool_xor,
    .nb_or = bool_or,
};

}  // namespace

extern "C" {

// The int-subclass flag is added when the type is readied, from its base.
OvTypeObject OvBool_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "bool",
    .tp_basicsize = sizeof(OvIntObject),
    .tp_itemsize = 0,
    .tp_print = bool_print,
    .tp_repr = bool_repr,
    .tp_as_number = &bool_as_number,
    .tp_str = bool_repr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_CHECKTYPES,
    .tp_doc = "bool(x) -> bool\n"
              "\n"
              "Returns True when the argument x is true, False otherwise.\n"
              "The builtins True and False are the only two instances of the class bool.\n"
              "The class bool is a subclass of the class int, and cannot be subclassed.",
    .tp_base = &OvInt_Type,
    .tp_new = bool_new,
};

OvIntObject _Ov_ZeroStruct = {1, &OvBool_Type, 0};
OvIntObject _Ov_TrueStruct = {1, &OvBool_Type, 1};

OvObject *OvBool_FromLong(Ov_long ok)
{
    OvObject *result = ok ? Ov_True : Ov_False;
    Ov_INCREF(result);
    return result;
}

}  // extern "C"
