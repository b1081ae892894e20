// _ssl: TLS contexts over the system's OpenSSL, the native half of the ssl module. A context
// is the settings a connection would use; nothing here opens a connection. A client context
// verifies its peer and its host name from the start, and verification can only be turned
// off once the host-name check is.
#include "internal/core.h"
#include "ext/textarg.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <string>

// Each context object owns one OpenSSL SSL_CTX, and its settings live there instead of in fields
// of the object. The verify_mode and check_hostname attributes read and write that state, and
// their setters together keep one rule: host-name checking is never on while the mode is
// CERT_NONE. The two loading methods add trusted certificates with the interpreter lock released.
// OpenSSL failures are taken from its error queue and raised as SSLError. init_ssl must reserve
// the host-name slot before a context can be made.
OV_SOURCE_FILE("ext\\_ssl");

namespace {

OvObject *SSLError;

// Callers see these numbers through the module's constants and the verify_mode attribute, so they
// are part of the interface.
enum { CERT_NONE = 0, CERT_OPTIONAL = 1, CERT_REQUIRED = 2 };
enum { PROTOCOL_TLS_CLIENT = 16 };

// The host-name check is kept with the context's own data inside OpenSSL.
int hostname_index = -1;

// The SSL_CTX is owned by the object and freed in context_dealloc; it is null only when creating
// it failed.
struct Context {
    OvObject_HEAD
    SSL_CTX *ctx;
};

// SSLError (an IOError) from the first error on OpenSSL's queue, which is emptied.
OvObject *raise_ssl_error(const char *fallback)
{
    unsigned long code = ERR_get_error();
    char text[256];
    if (code != 0)
        ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    OvObject *value = Ov_BuildValue("(is)", code != 0 ? ERR_GET_REASON(code) : 0,
                                    code != 0 ? text : fallback);
    if (value != nullptr) {
        OvErr_SetObject(SSLError, value);
        Ov_DECREF(value);
    }
    return nullptr;
}

bool check_hostname(Context *self)
{
    return SSL_CTX_get_ex_data(self->ctx, hostname_index) != nullptr;
}

void set_check_hostname(Context *self, bool on)
{
    // Only null or not null matters. The context's own address is simply a handy non-null pointer,
    // and nothing follows it.
    SSL_CTX_set_ex_data(self->ctx, hostname_index, on ? (void *)self->ctx : nullptr);
}

int verify_mode(Context *self)
{
    // The inverse of set_verify: no peer flag reads as CERT_NONE, the peer flag alone as
    // CERT_OPTIONAL, both flags as CERT_REQUIRED. OpenSSL ignores the second flag on the client
    // side, so for these contexts it serves to tell the last two modes apart.
    int mode = SSL_CTX_get_verify_mode(self->ctx);
    if (!(mode & SSL_VERIFY_PEER))
        return CERT_NONE;
    return (mode & SSL_VERIFY_FAIL_IF_NO_PEER_CERT) ? CERT_REQUIRED : CERT_OPTIONAL;
}

void set_verify(Context *self, int mode)
{
    int flags = SSL_VERIFY_NONE;
    if (mode == CERT_OPTIONAL)
        flags = SSL_VERIFY_PEER;
    else if (mode == CERT_REQUIRED)
        flags = SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
    SSL_CTX_set_verify(self->ctx, flags, nullptr);
}

OvObject *context_new(OvTypeObject *type, OvObject *args, OvObject *kwds)
{
    static const char *keywords[] = {"protocol", nullptr};
    int protocol = PROTOCOL_TLS_CLIENT;
    if (!OvArg_ParseTupleAndKeywords(args, kwds, "|i:_SSLContext", (char **)keywords, &protocol))
        return nullptr;
    if (protocol != PROTOCOL_TLS_CLIENT) {
        OvErr_SetString(OvExc_ValueError, "invalid protocol version");
        return nullptr;
    }
    Context *self = (Context *)type->tp_alloc(type, 0);
    if (self == nullptr)
        return nullptr;
    self->ctx = SSL_CTX_new(TLS_client_method());
    // The failed allocation left ctx null, so releasing the object here skips SSL_CTX_free.
    if (self->ctx == nullptr) {
        Ov_DECREF(self);
        return raise_ssl_error("failed to allocate SSL context");
    }
    SSL_CTX_set_min_proto_version(self->ctx, TLS1_2_VERSION);
    // These internal setters skip the checks made by the attribute setters, so the pair set here
    // has to satisfy the rule itself: CERT_REQUIRED together with host-name checking.
    set_verify(self, CERT_REQUIRED);
    set_check_hostname(self, true);
    return (OvObject *)self;
}

void context_dealloc(OvObject *obj)
{
    Context *self = (Context *)obj;
    if (self->ctx != nullptr)
        SSL_CTX_free(self->ctx);
    Ov_TYPE(obj)->tp_free(obj);
}

// True, with TypeError, when an attribute of the context is being deleted.
bool refuse_delete(OvObject *value, const char *name)
{
    if (value != nullptr)
        return false;
    OvErr_Format(OvExc_TypeError, "cannot delete %s", name);
    return true;
}

OvObject *get_verify_mode(OvObject *obj, void *)
{
    return OvInt_FromLong(verify_mode((Context *)obj));
}

int set_verify_mode(OvObject *obj, OvObject *value, void *)
{
    Context *self = (Context *)obj;
    if (refuse_delete(value, "verify_mode"))
        return -1;
    Ov_long mode = OvInt_AsLong(value);
    // -1 alone is ambiguous. With an exception pending the conversion failed; without one the
    // caller really passed -1, which the range test below rejects.
    if (mode == -1 && OvErr_Occurred())
        return -1;
    if (mode != CERT_NONE && mode != CERT_OPTIONAL && mode != CERT_REQUIRED) {
        OvErr_SetString(OvExc_ValueError, "invalid value for verify_mode");
        return -1;
    }
    // To turn verification off, check_hostname must be set to false first and verify_mode to
    // CERT_NONE second; the other order ends here with the mode unchanged.
    if (mode == CERT_NONE && check_hostname(self)) {
        OvErr_SetString(OvExc_ValueError,
                        "Cannot set verify_mode to CERT_NONE when check_hostname is enabled.");
        return -1;
    }
    set_verify(self, (int)mode);
    return 0;
}

OvObject *get_check_hostname(OvObject *obj, void *)
{
    OvObject *r = check_hostname((Context *)obj) ? Ov_True : Ov_False;
    // True and False are shared objects, and the caller receives a reference of its own.
    Ov_INCREF(r);
    return r;
}

int set_check_hostname_attr(OvObject *obj, OvObject *value, void *)
{
    Context *self = (Context *)obj;
    if (refuse_delete(value, "check_hostname"))
        return -1;
    int on = OvObject_IsTrue(value);
    if (on < 0)
        return -1;
    // The other half of the rule: from CERT_NONE, verify_mode has to be raised before host-name
    // checking can be switched on. Turning it off is allowed in any mode.
    if (on && verify_mode(self) == CERT_NONE) {
        OvErr_SetString(OvExc_ValueError,
                        "check_hostname needs a SSL context with either CERT_OPTIONAL or "
                        "CERT_REQUIRED");
        return -1;
    }
    set_check_hostname(self, on != 0);
    return 0;
}

// A path argument, or None (not given).
bool path_arg(OvObject *obj, const char *what, std::string &out, bool &given)
{
    given = obj != nullptr && obj != Ov_None;
    // An argument left out or None succeeds with given false and out untouched. False is returned
    // only when a given value could not be converted, with the exception set.
    return !given || ext_text_arg(obj, what, true, out);
}

OvObject *context_load_verify_locations(OvObject *obj, OvObject *args, OvObject *kwds)
{
    Context *self = (Context *)obj;
    static const char *keywords[] = {"cafile", "capath", nullptr};
    OvObject *cafile_obj = nullptr, *capath_obj = nullptr;
    if (!OvArg_ParseTupleAndKeywords(args, kwds, "|OO:load_verify_locations", (char **)keywords,
                                     &cafile_obj, &capath_obj))
        return nullptr;
    std::string cafile, capath;
    bool have_file, have_path;
    if (!path_arg(cafile_obj, "cafile", cafile, have_file) ||
        !path_arg(capath_obj, "capath", capath, have_path))
        return nullptr;
    if (!have_file && !have_path) {
        OvErr_SetString(OvExc_TypeError, "cafile and capath cannot be both omitted");
        return nullptr;
    }
    int ok;
    // Emptied first, so that an error found afterwards belongs to this call. The queue is kept per
    // thread, so what other threads do while the lock is released does not mix with it.
    ERR_clear_error();
    Ov_BEGIN_ALLOW_THREADS
    ok = SSL_CTX_load_verify_locations(self->ctx, have_file ? cafile.c_str() : nullptr,
                                       have_path ? capath.c_str() : nullptr);
    Ov_END_ALLOW_THREADS
    if (ok != 1)
        return raise_ssl_error("cannot load verify locations");
    Ov_RETURN_NONE;
}

OvObject *context_set_default_verify_paths(OvObject *obj, OvObject *)
{
    Context *self = (Context *)obj;
    int ok;
    ERR_clear_error();
    Ov_BEGIN_ALLOW_THREADS
    ok = SSL_CTX_set_default_verify_paths(self->ctx);
    Ov_END_ALLOW_THREADS
    if (ok != 1)
        return raise_ssl_error("cannot load the default verify paths");
    Ov_RETURN_NONE;
}

OvGetSetDef context_getset[] = {
    {"verify_mode", get_verify_mode, set_verify_mode, "CERT_NONE, CERT_OPTIONAL or CERT_REQUIRED",
     nullptr},
    {"check_hostname", get_check_hostname, set_check_hostname_attr,
     "whether a peer's certificate must match the host name", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The keyword form takes a third argument, so its pointer is cast to the table's type, and
// METH_KEYWORDS tells the caller to pass that argument. The flag and the signature must change
// together.
OvMethodDef context_methods[] = {
    {"load_verify_locations", (OvCFunction)(void *)context_load_verify_locations,
     METH_VARARGS | METH_KEYWORDS,
     "load_verify_locations(cafile=None, capath=None)\n\nTrusts the certificates of a PEM "
     "file or a directory of them."},
    {"set_default_verify_paths", context_set_default_verify_paths, METH_NOARGS,
     "set_default_verify_paths()\n\nTrusts the system's certificate authorities."},
    {nullptr, nullptr, 0, nullptr},
};

// Subclassing is allowed, which is why context_new allocates through the given type and
// context_dealloc frees through the object's own type.
OvTypeObject ContextType = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "_ssl._SSLContext",
    .tp_basicsize = sizeof(Context),
    .tp_itemsize = 0,
    .tp_dealloc = context_dealloc,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_setattro = OvObject_GenericSetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE,
    .tp_doc = "_SSLContext(protocol=PROTOCOL_TLS_CLIENT): TLS settings",
    .tp_methods = context_methods,
    .tp_getset = context_getset,
    .tp_alloc = OvType_GenericAlloc,
    .tp_new = context_new,
    .tp_free = OvObject_Free,
};

OvMethodDef module_methods[] = {
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

extern "C" __attribute__((visibility("default"))) void init_ssl(void)
{
    // Reserved once per process. If init ran again and took a new index, existing contexts would
    // read an empty slot and appear to have host-name checking off.
    if (hostname_index < 0)
        hostname_index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    if (hostname_index < 0 || OvType_Ready(&ContextType) < 0)
        return;
    OvObject *m = Ov_InitModule4_64("_ssl", module_methods, "TLS contexts over OpenSSL",
                                    nullptr, ORVANE_API_VERSION);
    if (m == nullptr)
        return;
    SSLError = OvErr_NewException("ssl.SSLError", OvExc_IOError, nullptr);
    if (SSLError == nullptr)
        return;
    // One reference stays with the global that raise_ssl_error uses, the other is for the module.
    Ov_INCREF(SSLError);
    OvModule_AddObject(m, "SSLError", SSLError);
    Ov_INCREF(&ContextType);
    OvModule_AddObject(m, "_SSLContext", (OvObject *)&ContextType);
    OvModule_AddIntConstant(m, "CERT_NONE", CERT_NONE);
    OvModule_AddIntConstant(m, "CERT_OPTIONAL", CERT_OPTIONAL);
    OvModule_AddIntConstant(m, "CERT_REQUIRED", CERT_REQUIRED);
    OvModule_AddIntConstant(m, "PROTOCOL_TLS_CLIENT", PROTOCOL_TLS_CLIENT);
    OvModule_AddStringConstant(m, "OPENSSL_VERSION", OpenSSL_version(OPENSSL_VERSION));
    OvModule_AddObject(m, "OPENSSL_VERSION_NUMBER",
                       OvLong_FromUnsignedLongLong(OpenSSL_version_num()));
}
