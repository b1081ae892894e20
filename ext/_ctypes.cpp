// _ctypes: shared libraries and foreign calls through libffi, the native half of the ctypes
// module. The module in the language turns values into (type code, value) pairs; here they
// become C values, the call is made with the interpreter lock released, and the result is
// turned back.
//
// Type codes: i int32, I uint32, q int64, Q uint64, d double, z char pointer (str or None),
// P pointer (None, an address, a str, or a writable buffer such as a bytearray); v for a
// result means void.
#include "internal/core.h"
#include "ext/textarg.h"

#include <dlfcn.h>
#include <ffi.h>

#include <cstdint>
#include <string>
#include <vector>

// Loads shared libraries, finds symbols in them and calls C functions whose signature is known
// only at run time. Library handles and symbol addresses travel through the language as plain
// integers: dlopen yields a handle, dlsym turns a handle and a name into an address, and call
// takes that address. A call checks its codes first, then converts each argument into a shared
// CallArgs, describes the signature to libffi, runs the function and converts the raw result. Each
// failure sets an exception and returns null, and the buffers held for a call are released on
// every way out.
OV_SOURCE_FILE("ext\\_ctypes");

namespace {

// dlopen(name, mode) -> handle; the loader's own text in OSError on failure.
OvObject *mod_dlopen(OvObject *, OvObject *args)
{
    OvObject *nameobj;
    int mode = RTLD_LOCAL;
    if (!OvArg_ParseTuple(args, "O|i:dlopen", &nameobj, &mode))
        return nullptr;
    std::string name;
    if (!ext_text_arg(nameobj, "name", true, name))
        return nullptr;
    // Both variables are declared outside the unlocked region because they carry the outcome past
    // it: the exception can be set only once the interpreter lock is held again.
    void *handle;
    std::string message;
    Ov_BEGIN_ALLOW_THREADS
    handle = dlopen(name.c_str(), (mode & (RTLD_GLOBAL | RTLD_LOCAL)) | RTLD_NOW);
    // The loader's text is copied at once, since a later dl call may overwrite or free it.
    if (handle == nullptr) {
        const char *text = dlerror();
        message = text != nullptr ? text : "cannot load library";
    }
    Ov_END_ALLOW_THREADS
    if (handle == nullptr) {
        OvErr_SetString(OvExc_OSError, message.c_str());
        return nullptr;
    }
    return OvLong_FromVoidPtr(handle);
}

// dlsym(handle, name) -> address; AttributeError when the library has no such symbol.
OvObject *mod_dlsym(OvObject *, OvObject *args)
{
    OvObject *handleobj;
    const char *name;
    if (!OvArg_ParseTuple(args, "Os:dlsym", &handleobj, &name))
        return nullptr;
    void *handle = OvLong_AsVoidPtr(handleobj);
    // Null is both the conversion's error value and the result for a handle of 0, so ValueError is
    // set only when no exception is pending.
    if (handle == nullptr) {
        if (!OvErr_Occurred())
            OvErr_SetString(OvExc_ValueError, "no library handle");
        return nullptr;
    }
    // Clears any error left by an earlier dl call, so the text read after a failed lookup belongs
    // to this one.
    dlerror();
    void *address = dlsym(handle, name);
    // A symbol that resolves to address 0 is also reported as absent; dlerror may then have no
    // text, and the symbol's name serves as the message.
    if (address == nullptr) {
        const char *text = dlerror();
        OvErr_SetString(OvExc_AttributeError, text != nullptr ? text : name);
        return nullptr;
    }
    return OvLong_FromVoidPtr(address);
}

// Storage for one argument. libffi reads it through a pointer, at the width given by the matching
// ffi_type.
union Value {
    int32_t i;
    uint32_t u;
    int64_t q;
    uint64_t uq;
    double d;
    void *p;
};

// The bits of an int or long, cut to the width of the C type.
bool integer_bits(OvObject *obj, uint64_t &out, int index)
{
    if (OvInt_Check(obj)) {
        // Sign extension keeps negative values intact: -1 becomes 64 one bits, which code q reads
        // as -1 and code Q as 18446744073709551615.
        out = (uint64_t)(int64_t)OvInt_AsLong(obj);
        return true;
    }
    if (OvLong_Check(obj)) {
        out = OvLong_AsUnsignedLongLongMask(obj);
        // All one bits is a valid result for -1 as well as the error mark, so only a pending
        // exception means failure.
        return !(out == (uint64_t)-1 && OvErr_Occurred());
    }
    OvErr_Format(OvExc_TypeError, "argument %d: an integer is required, not %.80s", index,
                 Ov_TYPE(obj)->tp_name);
    return false;
}

// Everything one call must keep alive until it returns. Entry i of types, values and pointers
// describes argument i, while views has entries only for buffer arguments. The destructor releases
// the views, so an early return after a failed conversion needs no cleanup of its own.
struct CallArgs {
    std::vector<ffi_type *> types;
    std::vector<Value> values;
    std::vector<void *> pointers;
    std::vector<Ov_buffer> views;

    ~CallArgs()
    {
        for (Ov_buffer &view : views)
            OvBuffer_Release(&view);
    }
};

// Converts one argument and appends it to call; index counts from 1 and is used only in messages.
// Types and values grow together at the end, so a failure adds to neither.
bool convert(char code, OvObject *obj, int index, CallArgs &call)
{
    Value v{};
    ffi_type *type;
    uint64_t bits;
    switch (code) {
    case 'i':
    case 'I':
        if (!integer_bits(obj, bits, index))
            return false;
        v.u = (uint32_t)bits;
        type = code == 'i' ? &ffi_type_sint32 : &ffi_type_uint32;
        break;
    case 'q':
    case 'Q':
        if (!integer_bits(obj, bits, index))
            return false;
        v.uq = bits;
        type = code == 'q' ? &ffi_type_sint64 : &ffi_type_uint64;
        break;
    case 'd':
        if (!OvFloat_Check(obj) && !OvInt_Check(obj) && !OvLong_Check(obj)) {
            OvErr_Format(OvExc_TypeError, "argument %d: a float is required, not %.80s", index,
                         Ov_TYPE(obj)->tp_name);
            return false;
        }
        v.d = OvFloat_AsDouble(obj);
        if (v.d == -1.0 && OvErr_Occurred())
            return false;
        type = &ffi_type_double;
        break;
    case 'z':
    case 'P':
        type = &ffi_type_pointer;
        if (obj == Ov_None) {
            v.p = nullptr;
        } else if (OvString_Check(obj)) {
            // Points into the string object itself, which the argument tuple keeps alive during
            // the call.
            v.p = OvString_AS_STRING(obj);
        } else if (code == 'P' && (OvInt_Check(obj) || OvLong_Check(obj))) {
            v.p = OvLong_AsVoidPtr(obj);
            if (v.p == nullptr && OvErr_Occurred())
                return false;
        } else if (code == 'P' && Ov_TYPE(obj)->tp_as_buffer != nullptr &&
                   !OvUnicode_Check(obj)) {
            // The view pins the memory until the call has returned.
            call.views.emplace_back();
            if (OvObject_GetBuffer(obj, &call.views.back(), OvBUF_WRITABLE) < 0) {
                // The request failed, so the entry is dropped before the destructor could release
                // a view that was never obtained.
                call.views.pop_back();
                return false;
            }
            v.p = call.views.back().buf;
        } else {
            OvErr_Format(OvExc_TypeError, "argument %d: wrong type %.80s", index,
                         Ov_TYPE(obj)->tp_name);
            return false;
        }
        break;
    default:
        OvErr_Format(OvExc_ValueError, "unknown type code '%c'", code);
        return false;
    }
    call.types.push_back(type);
    call.values.push_back(v);
    return true;
}

// Returns null for an unknown code, which mod_call reports before converting any argument.
ffi_type *result_type(char code)
{
    switch (code) {
    case 'v':
        return &ffi_type_void;
    case 'i':
        return &ffi_type_sint32;
    case 'I':
        return &ffi_type_uint32;
    case 'q':
        return &ffi_type_sint64;
    case 'Q':
        return &ffi_type_uint64;
    case 'd':
        return &ffi_type_double;
    case 'z':
    case 'P':
        return &ffi_type_pointer;
    default:
        return nullptr;
    }
}

// Needs the interpreter lock, as it creates objects. The code has already passed result_type, so
// the default branch handles only P.
OvObject *make_result(char code, const void *raw)
{
    // Integer results of libffi fill a whole ffi_arg; narrow ones are read from it.
    ffi_arg word = *(const ffi_arg *)raw;
    switch (code) {
    case 'v':
        Ov_RETURN_NONE;
    case 'i':
        // Cutting to 32 bits first restores the sign: a low half of 0xFFFFFFFF gives -1 here and
        // 4294967295 under code I.
        return OvInt_FromLong((Ov_long)(int32_t)word);
    case 'I':
        return OvLong_FromUnsignedLongLong((uint32_t)word);
    case 'q':
        return OvLong_FromLongLong((int64_t)word);
    case 'Q':
        return OvLong_FromUnsignedLongLong((uint64_t)word);
    case 'd':
        return OvFloat_FromDouble(*(const double *)raw);
    case 'z': {
        const char *s = (const char *)(uintptr_t)word;
        if (s == nullptr)
            Ov_RETURN_NONE;
        return OvString_FromString(s);
    }
    default: {
        void *p = (void *)(uintptr_t)word;
        if (p == nullptr)
            Ov_RETURN_NONE;
        return OvLong_FromVoidPtr(p);
    }
    }
}

// call(address, args, codes, restype, nfixed) -> result. nfixed is -1 for a function of
// fixed arguments, else the count of fixed arguments of a variadic function.
OvObject *mod_call(OvObject *, OvObject *args)
{
    OvObject *addressobj, *argtuple;
    const char *codes, *restype;
    int ncodes;
    int nfixed;
    if (!OvArg_ParseTuple(args, "OO!s#si:call", &addressobj, &OvTuple_Type, &argtuple, &codes,
                          &ncodes, &restype, &nfixed))
        return nullptr;
    void *address = OvLong_AsVoidPtr(addressobj);
    if (address == nullptr) {
        if (!OvErr_Occurred())
            OvErr_SetString(OvExc_ValueError, "NULL function pointer");
        return nullptr;
    }
    Ov_ssize_t nargs = Ov_SIZE(argtuple);
    // The length check keeps codes[i] in range in the loop below. With three arguments nfixed may
    // be -1, 1, 2 or 3; 0 is refused, so a function without arguments must use -1.
    if (ncodes != nargs || nargs > 1024 || nfixed < -1 || nfixed > nargs || nfixed == 0) {
        OvErr_SetString(OvExc_ValueError, "type codes do not match the arguments");
        return nullptr;
    }
    // Accepts exactly one character; testing the first before the second avoids reading past the
    // terminator.
    ffi_type *rtype = restype[0] != '\0' && restype[1] == '\0' ? result_type(restype[0]) : nullptr;
    if (rtype == nullptr) {
        OvErr_Format(OvExc_ValueError, "unknown result type code '%.10s'", restype);
        return nullptr;
    }
    CallArgs call;
    call.types.reserve((size_t)nargs);
    call.values.reserve((size_t)nargs);
    // Space for the worst case, every argument a buffer, so that no view moves after it has been
    // filled.
    call.views.reserve((size_t)nargs);
    for (Ov_ssize_t i = 0; i < nargs; i++)
        if (!convert(codes[i], OvTuple_GET_ITEM(argtuple, i), (int)i + 1, call))
            return nullptr;
    // Addresses are taken only after all values are stored, because growth of the vector would
    // leave earlier pointers dangling.
    for (Value &v : call.values)
        call.pointers.push_back(&v);

    ffi_cif cif;
    ffi_status status =
        nfixed < 0 ? ffi_prep_cif(&cif, FFI_DEFAULT_ABI, (unsigned)nargs, rtype, call.types.data())
                   : ffi_prep_cif_var(&cif, FFI_DEFAULT_ABI, (unsigned)nfixed, (unsigned)nargs,
                                      rtype, call.types.data());
    if (status != FFI_OK) {
        OvErr_SetString(OvExc_TypeError, "cannot prepare a call with these argument types");
        return nullptr;
    }
    // Wide enough for either kind of result and zeroed, since a void function writes nothing and
    // make_result still reads the word.
    union {
        ffi_arg word;
        double d;
    } result{};
    Ov_BEGIN_ALLOW_THREADS
    ffi_call(&cif, FFI_FN(address), &result, call.pointers.data());
    Ov_END_ALLOW_THREADS
    return make_result(restype[0], &result);
}

OvMethodDef module_methods[] = {
    {"dlopen", mod_dlopen, METH_VARARGS, "dlopen(name, mode=RTLD_LOCAL) -> handle"},
    {"dlsym", mod_dlsym, METH_VARARGS, "dlsym(handle, name) -> address"},
    {"call", mod_call, METH_VARARGS,
     "call(address, args, codes, restype, nfixed) -> result\n\nCalls a C function; nfixed "
     "is -1, or the count of fixed arguments of a variadic one."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

extern "C" __attribute__((visibility("default"))) void init_ctypes(void)
{
    OvObject *m = Ov_InitModule4_64("_ctypes", module_methods, "foreign functions", nullptr,
                                    ORVANE_API_VERSION);
    if (m == nullptr)
        return;
    OvModule_AddIntConstant(m, "RTLD_LOCAL", RTLD_LOCAL);
    OvModule_AddIntConstant(m, "RTLD_GLOBAL", RTLD_GLOBAL);
}
