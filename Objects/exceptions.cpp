// The built-in exception classes: static type records with their slots, methods, members and
// attributes, the exported OvExc_* pointers, the Unicode error helpers, and the start-up that
// readies and publishes the classes and makes the two shared instances.
#include "internal/core.h"
#include "internal/exceptions.h"
#include "internal/warnings.h"

// Each built-in exception is a static type record generated from one table, whose rows name the
// class, its base and a family that picks the record layout, slots and members. One constructor
// makes the instances; family init functions call BaseException_init first and then fill their own
// fields, and the clear and traverse functions chain to their base in the same way. Start-up
// readies the classes, publishes them in the exceptions module and __builtin__, and then builds
// the two shared instances, an order that matters because a class can't allocate until it is
// ready. The exported Unicode functions give C code checked access to those records.
OV_SOURCE_FILE("Objects\\exceptions");

// One row per class below BaseException: name, base, record family (below), doc string.
#define OV_EXCEPTION_TABLE(X)                                                                   \
    X(Exception, BaseException, Base,                                           \
      "Common base class for all non-exit exceptions.")                                          \
    X(StandardError, Exception, Base,                                           \
      "Base class for all standard Orvane exceptions that do not represent\ninterpreter exiting.") \
    X(ArithmeticError, StandardError, Base, "Base class for arithmetic errors.") \
    X(FloatingPointError, ArithmeticError, Base, "Floating point operation failed.") \
    X(OverflowError, ArithmeticError, Base, "Result too large to be represented.") \
    X(ZeroDivisionError, ArithmeticError, Base,                                 \
      "Second argument to a division or modulo operation was zero.")                             \
    X(AssertionError, StandardError, Base, "Assertion failed.")                 \
    X(AttributeError, StandardError, Base, "Attribute not found.")              \
    X(BufferError, StandardError, Base, "Buffer error.")                        \
    X(EOFError, StandardError, Base, "Read beyond end of file.")                \
    X(EnvironmentError, StandardError, Environment, "Base class for I/O related errors.") \
    X(IOError, EnvironmentError, EnvironmentSub, "I/O operation failed.")             \
    X(OSError, EnvironmentError, EnvironmentSub, "OS system call failed.")            \
    X(WindowsError, OSError, Windows, "MS-Windows OS system call failed.")         \
    X(ImportError, StandardError, Base,                                         \
      "Import can't find module, or can't find name in module.")                                 \
    X(LookupError, StandardError, Base, "Base class for lookup errors.")        \
    X(IndexError, LookupError, Base, "Sequence index out of range.")            \
    X(KeyError, LookupError, KeyError, "Mapping key not found.")                    \
    X(MemoryError, StandardError, Base, "Out of memory.")                       \
    X(NameError, StandardError, Base, "Name not found globally.")               \
    X(UnboundLocalError, NameError, Base,                                       \
      "Local name referenced but not bound to a value.")                                         \
    X(ReferenceError, StandardError, Base,                                      \
      "Weak ref proxy used after referent went away.")                                           \
    X(RuntimeError, StandardError, Base, "Unspecified run-time error.")         \
    X(NotImplementedError, RuntimeError, Base,                                  \
      "Method or function hasn't been implemented yet.")                                         \
    X(SyntaxError, StandardError, Syntax, "Invalid syntax.")                        \
    X(IndentationError, SyntaxError, SyntaxSub, "Improper indentation.")               \
    X(TabError, IndentationError, SyntaxSub, "Improper mixture of spaces and tabs.")   \
    X(SystemError, StandardError, Base,                                         \
      "Internal error in the Orvane interpreter.\n\nPlease report this to the Orvane "           \
      "maintainer, along with the traceback,\nthe Orvane version, and the hardware/OS "          \
      "platform and version.")                                                                   \
    X(TypeError, StandardError, Base, "Inappropriate argument type.")           \
    X(ValueError, StandardError, Base,                                          \
      "Inappropriate argument value (of correct type).")                                         \
    X(UnicodeError, ValueError, Base, "Unicode related error.")                 \
    X(UnicodeDecodeError, UnicodeError, UnicodeDecode, "Unicode decoding error.")         \
    X(UnicodeEncodeError, UnicodeError, UnicodeEncode, "Unicode encoding error.")        \
    X(UnicodeTranslateError, UnicodeError, UnicodeTranslate, "Unicode translation error.") \
    X(StopAsyncIteration, Exception, Base,                                      \
      "Signal the end from iterator.__anext__().")                                               \
    X(StopIteration, Exception, StopIteration, "Signal the end from iterator.__next__().") \
    X(Warning, Exception, Base, "Base class for warning categories.")           \
    X(BytesWarning, Warning, Base,                                              \
      "Base class for warnings about bytes and bytearray related problems, \nmostly related "    \
      "to comparing to str.")                                                                    \
    X(DeprecationWarning, Warning, Base,                                        \
      "Base class for warnings about deprecated features.")                                      \
    X(FutureWarning, Warning, Base,                                             \
      "Base class for warnings about constructs that will change semantically\nin the future.")  \
    X(ImportWarning, Warning, Base,                                             \
      "Base class for warnings about probable mistakes in module imports")                       \
    X(PendingDeprecationWarning, Warning, Base,                                 \
      "Base class for warnings about features which will be deprecated\nin the future.")         \
    X(RuntimeWarning, Warning, Base,                                            \
      "Base class for warnings about dubious runtime behavior.")                                 \
    X(SyntaxWarning, Warning, Base, "Base class for warnings about dubious syntax.") \
    X(UnicodeWarning, Warning, Base,                                            \
      "Base class for warnings about Unicode related problems, mostly\nrelated to conversion "   \
      "problems.")                                                                               \
    X(UserWarning, Warning, Base,                                               \
      "Base class for warnings generated by user code.")                                         \
    X(GeneratorExit, BaseException, Base, "Request that a generator exit.")     \
    X(KeyboardInterrupt, BaseException, Base, "Program interrupted by user.")   \
    X(SystemExit, BaseException, SystemExit, "Request to exit from the interpreter.")

namespace {

// ---- BaseException: the record every class starts with ----

OvBaseExceptionObject *as_base(OvObject *self) { return (OvBaseExceptionObject *)self; }

// Replaces a field with a new reference to v, installing it before releasing the old value.
void set_field(OvObject **field, OvObject *v)
{
    // Releasing the old value can run arbitrary code, such as a destructor that reads this same
    // exception, so the field must hold the new value by then. Taking the reference on v first
    // also keeps an assignment of the value already stored from freeing it.
    OvObject *old = *field;
    Ov_XINCREF(v);
    *field = v;
    Ov_XDECREF(old);
}

// The tp_new of every class here. It doesn't read args or kwds, which are left to tp_init, so an
// object whose init was skipped still has an empty args tuple and an empty message. Fields that a
// family adds must come zeroed from tp_alloc, since set_field releases whatever it finds in them.
OvObject *BaseException_new(OvTypeObject *type, OvObject *args, OvObject *kwds)
{
    OvBaseExceptionObject *self = (OvBaseExceptionObject *)type->tp_alloc(type, 0);
    if (self == nullptr)
        return nullptr;
    // The dict is made on first use.
    self->dict = nullptr;
    self->args = OvTuple_New(0);
    // A failed tuple leaves message null too, so the one check below covers both allocations.
    self->message = self->args != nullptr ? OvString_FromString("") : nullptr;
    if (self->message == nullptr) {
        Ov_DECREF(self);
        return nullptr;
    }
    return (OvObject *)self;
}

// args must be a real tuple, as the size macro doesn't check. message follows the argument only
// when there is exactly one: E('a') has message 'a', while E('a', 'b') leaves it as it was, empty
// on a new object. The other init functions run this first, so args is in place before they pick
// their fields out of it.
int BaseException_init(OvObject *op, OvObject *args, OvObject *kwds)
{
    if (!_OvArg_NoKeywords(Ov_TYPE(op)->tp_name, kwds))
        return -1;
    OvBaseExceptionObject *self = as_base(op);
    set_field(&self->args, args);
    if (OvTuple_GET_SIZE(args) == 1)
        set_field(&self->message, OvTuple_GET_ITEM(args, 0));
    return 0;
}

// Runs both from the collector, to break a cycle, and from the dealloc. Ov_CLEAR nulls each field,
// so a second run does nothing, but it also means args can be null in an object still in use,
// which is why the readers below test it.
int BaseException_clear(OvObject *op)
{
    OvBaseExceptionObject *self = as_base(op);
    Ov_CLEAR(self->dict);
    Ov_CLEAR(self->args);
    Ov_CLEAR(self->message);
    return 0;
}

// A reference the record owns but doesn't visit would hide any cycle through it from the
// collector. Families with more fields visit those and then call this.
int BaseException_traverse(OvObject *op, OvVisitProc visit, void *arg)
{
    OvBaseExceptionObject *self = as_base(op);
    Ov_VISIT(self->dict);
    Ov_VISIT(self->args);
    Ov_VISIT(self->message);
    return 0;
}

// Untracking comes before the clearing because a release can start a collection, which must not
// walk an object being torn down. tp_free is read from the actual type, so a subclass is freed in
// its own way. The other deallocs take the same three steps with their own clear function.
void BaseException_dealloc(OvObject *op)
{
    OvObject_GC_UnTrack(op);
    BaseException_clear(op);
    Ov_TYPE(op)->tp_free(op);
}

// One argument is shown alone and several as a tuple: E('a') prints a, and E('a', 'b') prints the
// pair. The address of this function also serves as a marker, which BaseException_unicode compares
// with tp_str to find classes that override it.
OvObject *BaseException_str(OvObject *op)
{
    OvObject *args = as_base(op)->args;
    Ov_ssize_t n = args != nullptr ? OvTuple_GET_SIZE(args) : 0;
    if (n == 0)
        return OvString_FromString("");
    if (n == 1)
        return OvObject_Str(OvTuple_GET_ITEM(args, 0));
    return OvObject_Str(args);
}

// The class name after its last dot.
const char *short_name(OvObject *op)
{
    const char *name = Ov_TYPE(op)->tp_name;
    // "exceptions.KeyError" gives "KeyError". The result points into tp_name and must not be
    // freed.
    const char *dot = strrchr(name, '.');
    return dot != nullptr ? dot + 1 : name;
}

// The tuple's repr brings the parentheses, so the name only has to go in front: a ValueError with
// args (1, 2) reads ValueError(1, 2).
OvObject *BaseException_repr(OvObject *op)
{
    OvObject *args = as_base(op)->args;
    OvObject *repr = args != nullptr ? OvObject_Repr(args) : OvString_FromString("()");
    if (repr == nullptr)
        return nullptr;
    OvObject *result = OvString_FromString(short_name(op));
    OvString_ConcatAndDel(&result, repr);
    return result;
}

// Used for pickling and copying: calling the class with args rebuilds the object, and the instance
// dict, if there is one, is the state passed to __setstate__. A family field survives only if init
// can derive it again from args, which is why EnvironmentError has its own version.
OvObject *BaseException_reduce(OvObject *op, OvObject *)
{
    OvBaseExceptionObject *self = as_base(op);
    if (self->args != nullptr && self->dict != nullptr)
        return Ov_BuildValue("(OOO)", Ov_TYPE(op), self->args, self->dict);
    return Ov_BuildValue("(OO)", Ov_TYPE(op), self->args);
}

// Entries are set as attributes and not put straight into the dict, so a key such as args reaches
// its setter. None means no state. A failure part way leaves the entries already set in place.
OvObject *BaseException_setstate(OvObject *op, OvObject *state)
{
    if (state != Ov_None) {
        if (!OvDict_Check(state)) {
            OvErr_SetString(OvExc_TypeError, "state is not a dictionary");
            return nullptr;
        }
        Ov_ssize_t pos = 0;
        OvObject *key, *value;
        while (OvDict_Next(state, &pos, &key, &value)) {
            if (OvObject_SetAttr(op, key, value) < 0)
                return nullptr;
        }
    }
    Ov_RETURN_NONE;
}

// unicode(e): from the arguments as str() does, unless the class has a __str__ of its own,
// whose result is then made unicode.
OvObject *BaseException_unicode(OvObject *op, OvObject *)
{
    // Families with their own str slot, such as KeyError, take this branch, so unicode() and str()
    // agree on the text. On the other path the arguments go to unicode directly, so a unicode
    // argument isn't forced through str first.
    OvReprFunc own_str = Ov_TYPE(op)->tp_str;
    if (own_str != BaseException_str) {
        OvObject *text = own_str(op);
        if (text == nullptr)
            return nullptr;
        OvObject *result = OvObject_Unicode(text);
        Ov_DECREF(text);
        return result;
    }
    OvObject *args = as_base(op)->args;
    Ov_ssize_t n = args != nullptr ? OvTuple_GET_SIZE(args) : 0;
    if (n == 0)
        return OvUnicode_FromUnicode(nullptr, 0);
    if (n == 1)
        return OvObject_Unicode(OvTuple_GET_ITEM(args, 0));
    return OvObject_Unicode(args);
}

OvMethodDef BaseException_methods[] = {
    {"__reduce__", BaseException_reduce, METH_NOARGS, nullptr},
    {"__setstate__", BaseException_setstate, METH_O, nullptr},
    {"__unicode__", BaseException_unicode, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// e[i] and e[i:j] read the arguments; under -3 they warn first.
OvObject *BaseException_getitem(OvObject *op, Ov_ssize_t index)
{
    // A negative result means the warning was turned into an error, and the access is given up.
    if (_OvWarnings_Porting("__getitem__ not supported for exception classes in 3.x; "
                            "use args attribute") < 0)
        return nullptr;
    OvObject *args = as_base(op)->args;
    if (args == nullptr) {
        OvErr_SetString(OvExc_IndexError, "tuple index out of range");
        return nullptr;
    }
    return OvSequence_GetItem(args, index);
}

OvObject *BaseException_getslice(OvObject *op, Ov_ssize_t lo, Ov_ssize_t hi)
{
    if (_OvWarnings_Porting("__getslice__ not supported for exception classes in 3.x; "
                            "use args attribute") < 0)
        return nullptr;
    OvObject *args = as_base(op)->args;
    // A cleared args acts as an empty tuple, whose slices are empty, whereas the index version
    // raises IndexError.
    if (args == nullptr)
        return OvTuple_New(0);
    return OvTuple_GetSlice(args, lo, hi);
}

// Only the record of BaseException names this table. The generated records leave the slot null and
// depend on OvType_Ready to inherit it.
OvSequenceMethods BaseException_as_sequence = {
    .sq_item = BaseException_getitem,
    .sq_slice = BaseException_getslice,
};

// Reading creates the dict and keeps it, because the caller may write into what it gets and those
// entries must show up as attributes.
OvObject *BaseException_get_dict(OvObject *op, void *)
{
    OvBaseExceptionObject *self = as_base(op);
    if (self->dict == nullptr) {
        self->dict = OvDict_New();
        if (self->dict == nullptr)
            return nullptr;
    }
    Ov_INCREF(self->dict);
    return self->dict;
}

// A null value is how a setter is told of a deletion. The dict is shared with the caller and not
// copied, so later changes to it appear as attributes here.
int BaseException_set_dict(OvObject *op, OvObject *value, void *)
{
    if (value == nullptr) {
        OvErr_SetString(OvExc_TypeError, "__dict__ may not be deleted");
        return -1;
    }
    if (!OvDict_Check(value)) {
        OvErr_SetString(OvExc_TypeError, "__dict__ must be a dictionary");
        return -1;
    }
    set_field(&as_base(op)->dict, value);
    return 0;
}

OvObject *BaseException_get_args(OvObject *op, void *)
{
    OvObject *args = as_base(op)->args;
    if (args == nullptr)
        Ov_RETURN_NONE;
    Ov_INCREF(args);
    return args;
}

// The value is turned into a tuple because other functions read args with unchecked tuple macros.
// set_field takes a reference of its own, so the one from OvSequence_Tuple is dropped afterwards.
// message and the family fields are not recomputed from the new args.
int BaseException_set_args(OvObject *op, OvObject *value, void *)
{
    if (value == nullptr) {
        OvErr_SetString(OvExc_TypeError, "args may not be deleted");
        return -1;
    }
    OvObject *seq = OvSequence_Tuple(value);
    if (seq == nullptr)
        return -1;
    set_field(&as_base(op)->args, seq);
    Ov_DECREF(seq);
    return 0;
}

// A "message" entry of the instance dict wins over the deprecated field, whose reading warns.
OvObject *BaseException_get_message(OvObject *op, void *)
{
    OvBaseExceptionObject *self = as_base(op);
    if (self->dict != nullptr) {
        // The lookup gives a borrowed reference, hence the increment before returning it. There is
        // no warning on this path: the entry was assigned by the program and isn't the value taken
        // from the constructor.
        OvObject *msg = OvDict_GetItemString(self->dict, "message");
        if (msg != nullptr) {
            Ov_INCREF(msg);
            return msg;
        }
    }
    if (self->message == nullptr) {
        OvErr_SetString(OvExc_AttributeError, "message attribute was deleted");
        return nullptr;
    }
    if (OvErr_WarnEx(OvExc_DeprecationWarning,
                     "BaseException.message has been deprecated as of Orvane 2.6", 1) < 0)
        return nullptr;
    Ov_INCREF(self->message);
    return self->message;
}

// Assignment writes to the dict and leaves the field alone, so later reads find the dict entry
// first and don't warn. Deletion has to remove both, or a read after it would fall back to the
// constructor's value; with both gone the getter raises AttributeError.
int BaseException_set_message(OvObject *op, OvObject *value, void *)
{
    OvBaseExceptionObject *self = as_base(op);
    if (value == nullptr) {
        if (self->dict != nullptr && OvDict_GetItemString(self->dict, "message") != nullptr) {
            if (OvDict_DelItemString(self->dict, "message") < 0)
                return -1;
        }
        Ov_CLEAR(self->message);
        return 0;
    }
    if (self->dict == nullptr) {
        self->dict = OvDict_New();
        if (self->dict == nullptr)
            return -1;
    }
    return OvDict_SetItemString(self->dict, "message", value);
}

OvGetSetDef BaseException_getset[] = {
    {"__dict__", BaseException_get_dict, BaseException_set_dict, nullptr, nullptr},
    {"args", BaseException_get_args, BaseException_set_args, nullptr, nullptr},
    {"message", BaseException_get_message, BaseException_set_message, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- KeyError ----

OvObject *KeyError_str(OvObject *op)
{
    // A single key shows as its repr, so that an empty-string key is visible.
    OvObject *args = as_base(op)->args;
    if (args != nullptr && OvTuple_GET_SIZE(args) == 1)
        return OvObject_Repr(OvTuple_GET_ITEM(args, 0));
    return BaseException_str(op);
}

// ---- StopIteration ----

int StopIteration_init(OvObject *op, OvObject *args, OvObject *kwds)
{
    if (BaseException_init(op, args, kwds) == -1)
        return -1;
    // Later arguments don't affect value: StopIteration(1, 2) has value 1 and args (1, 2). With no
    // arguments it is None, so value is never null after a successful init.
    set_field(&((OvStopIterationObject *)op)->value,
              OvTuple_GET_SIZE(args) > 0 ? OvTuple_GET_ITEM(args, 0) : Ov_None);
    return 0;
}

// A field added to the record has to appear both here and in the traverse function: here so that
// it is released, there so that the collector can see it. The same pairing holds for each family
// below.
int StopIteration_clear(OvObject *op)
{
    Ov_CLEAR(((OvStopIterationObject *)op)->value);
    return BaseException_clear(op);
}

void StopIteration_dealloc(OvObject *op)
{
    OvObject_GC_UnTrack(op);
    StopIteration_clear(op);
    Ov_TYPE(op)->tp_free(op);
}

int StopIteration_traverse(OvObject *op, OvVisitProc visit, void *arg)
{
    Ov_VISIT(((OvStopIterationObject *)op)->value);
    return BaseException_traverse(op, visit, arg);
}

// Each entry exposes the record field at its offset as an attribute. Flags of 0 leave it writable,
// so C code that reads such a field must be ready for an object of any type.
OvMemberDef StopIteration_members[] = {
    {"value", T_OBJECT, offsetof(OvStopIterationObject, value), 0, "generator return value"},
    {nullptr, 0, 0, 0, nullptr},
};

// ---- SystemExit ----

int SystemExit_init(OvObject *op, OvObject *args, OvObject *kwds)
{
    if (BaseException_init(op, args, kwds) == -1)
        return -1;
    // code takes a single argument as it is, or the whole tuple when there are several:
    // SystemExit(3) gives 3 and SystemExit(1, 2) gives (1, 2). With no arguments it isn't touched,
    // so it is null on a new object.
    Ov_ssize_t n = OvTuple_GET_SIZE(args);
    if (n == 1)
        set_field(&((OvSystemExitObject *)op)->code, OvTuple_GET_ITEM(args, 0));
    else if (n > 1)
        set_field(&((OvSystemExitObject *)op)->code, args);
    return 0;
}

int SystemExit_clear(OvObject *op)
{
    Ov_CLEAR(((OvSystemExitObject *)op)->code);
    return BaseException_clear(op);
}

void SystemExit_dealloc(OvObject *op)
{
    OvObject_GC_UnTrack(op);
    SystemExit_clear(op);
    Ov_TYPE(op)->tp_free(op);
}

int SystemExit_traverse(OvObject *op, OvVisitProc visit, void *arg)
{
    Ov_VISIT(((OvSystemExitObject *)op)->code);
    return BaseException_traverse(op, visit, arg);
}

OvMemberDef SystemExit_members[] = {
    {"code", T_OBJECT, offsetof(OvSystemExitObject, code), 0, "exception code"},
    {nullptr, 0, 0, 0, nullptr},
};

// ---- EnvironmentError, IOError, OSError ----

OvEnvironmentErrorObject *as_env(OvObject *op) { return (OvEnvironmentErrorObject *)op; }

int EnvironmentError_init(OvObject *op, OvObject *args, OvObject *kwds)
{
    if (BaseException_init(op, args, kwds) == -1)
        return -1;
    // Only two or three arguments are read as errno, strerror and an optional filename. With
    // another count they stay in args alone, so IOError('x') prints just x, by way of
    // BaseException_str.
    Ov_ssize_t n = OvTuple_GET_SIZE(args);
    if (n < 2 || n > 3)
        return 0;
    OvObject *myerrno = nullptr, *strerror = nullptr, *filename = nullptr;
    if (!OvArg_UnpackTuple(args, "EnvironmentError", 2, 3, &myerrno, &strerror, &filename))
        return -1;
    OvEnvironmentErrorObject *self = as_env(op);
    set_field(&self->myerrno, myerrno);
    set_field(&self->strerror, strerror);
    if (filename != nullptr) {
        // The filename leaves args, which keeps (errno, strerror).
        set_field(&self->filename, filename);
        // After IOError(2, 'No such file', 'a.txt') args is (2, 'No such file') and filename is
        // 'a.txt'. EnvironmentError_reduce counts on this split when it puts the name back.
        OvObject *pair = OvTuple_GetSlice(args, 0, 2);
        if (pair == nullptr)
            return -1;
        set_field(&self->args, pair);
        Ov_DECREF(pair);
    }
    return 0;
}

int EnvironmentError_clear(OvObject *op)
{
    OvEnvironmentErrorObject *self = as_env(op);
    Ov_CLEAR(self->myerrno);
    Ov_CLEAR(self->strerror);
    Ov_CLEAR(self->filename);
    return BaseException_clear(op);
}

void EnvironmentError_dealloc(OvObject *op)
{
    OvObject_GC_UnTrack(op);
    EnvironmentError_clear(op);
    Ov_TYPE(op)->tp_free(op);
}

int EnvironmentError_traverse(OvObject *op, OvVisitProc visit, void *arg)
{
    OvEnvironmentErrorObject *self = as_env(op);
    Ov_VISIT(self->myerrno);
    Ov_VISIT(self->strerror);
    Ov_VISIT(self->filename);
    return BaseException_traverse(op, visit, arg);
}

// "[<label> %s] %s: %s" % (number, strerror, repr(filename)), or without the filename part
// when filename is null. Missing parts read as None.
OvObject *numbered_text(const char *label, OvObject *number, OvObject *strerror,
                        OvObject *filename)
{
    // Each part is built only if the one before it succeeded, so no conversion starts with an
    // error pending. The loop at the end releases whichever were made, on success and failure
    // alike.
    OvObject *parts[3] = {nullptr, nullptr, nullptr};
    parts[0] = OvObject_Str(number != nullptr ? number : Ov_None);
    parts[1] = parts[0] != nullptr ? OvObject_Str(strerror != nullptr ? strerror : Ov_None)
                                   : nullptr;
    if (filename != nullptr && parts[1] != nullptr)
        parts[2] = OvObject_Repr(filename);
    // Label Errno, number 2, text 'No such file' and name 'a.txt' come out as [Errno 2] No such
    // file: 'a.txt'. The quotes come from the repr of the name.
    OvObject *result = nullptr;
    if (parts[1] != nullptr && (filename == nullptr || parts[2] != nullptr)) {
        result = OvString_FromFormat("[%s ", label);
        OvString_Concat(&result, parts[0]);
        OvString_ConcatAndDel(&result, OvString_FromString("] "));
        OvString_Concat(&result, parts[1]);
        if (filename != nullptr) {
            OvString_ConcatAndDel(&result, OvString_FromString(": "));
            OvString_Concat(&result, parts[2]);
        }
    }
    for (OvObject *p : parts)
        Ov_XDECREF(p);
    return result;
}

// A filename alone is enough for the numbered form, with None shown for the other parts if they
// are null. Without one, both the number and the text are needed; otherwise the arguments print as
// for a plain exception.
OvObject *EnvironmentError_str(OvObject *op)
{
    OvEnvironmentErrorObject *self = as_env(op);
    if (self->filename != nullptr)
        return numbered_text("Errno", self->myerrno, self->strerror, self->filename);
    if (self->myerrno != nullptr && self->strerror != nullptr)
        return numbered_text("Errno", self->myerrno, self->strerror, nullptr);
    return BaseException_str(op);
}

// Init took the filename out of args, so the inherited version would lose it on a round trip.
// Calling the class with all three arguments makes init split them again. IOError, OSError and
// WindowsError list no methods of their own and inherit this one.
OvObject *EnvironmentError_reduce(OvObject *op, OvObject *)
{
    OvEnvironmentErrorObject *self = as_env(op);
    OvObject *args = self->args;
    // The filename goes back in as the third argument.
    if (args != nullptr && OvTuple_GET_SIZE(args) == 2 && self->filename != nullptr) {
        args = OvTuple_Pack(3, OvTuple_GET_ITEM(args, 0), OvTuple_GET_ITEM(args, 1),
                            self->filename);
        if (args == nullptr)
            return nullptr;
    } else {
        // Gives this branch an owned reference like the new triple in the other, so the single
        // release after building the result fits both.
        Ov_XINCREF(args);
    }
    OvObject *res = self->dict != nullptr
                        ? Ov_BuildValue("(OOO)", Ov_TYPE(op), args, self->dict)
                        : Ov_BuildValue("(OO)", Ov_TYPE(op), args);
    Ov_XDECREF(args);
    return res;
}

OvMethodDef EnvironmentError_methods[] = {
    {"__reduce__", EnvironmentError_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

OvMemberDef EnvironmentError_members[] = {
    {"errno", T_OBJECT, offsetof(OvEnvironmentErrorObject, myerrno), 0, "exception errno"},
    {"strerror", T_OBJECT, offsetof(OvEnvironmentErrorObject, strerror), 0,
     "exception strerror"},
    {"filename", T_OBJECT, offsetof(OvEnvironmentErrorObject, filename), 0,
     "exception filename"},
    {nullptr, 0, 0, 0, nullptr},
};

// ---- WindowsError ----

// The C runtime errno for a Windows error code; every code not listed is EINVAL.
int winerror_to_errno(Ov_long code)
{
    struct Range {
        Ov_long first, last;
        int errnum;
    };
    // Each row holds the first and last code, both included, and the errno they share: 20 falls in
    // {19, 36, 13} and gives 13. The ranges don't overlap, so their order doesn't affect the
    // result. Code 1 is in none of them and gives 22.
    static constexpr Range ranges[] = {
        {2, 3, 2},     {15, 15, 2},    {18, 18, 2},    {53, 53, 2},     {67, 67, 2},
        {161, 161, 2}, {206, 206, 2},  {10, 10, 7},    {11, 11, 8},     {188, 202, 8},
        {6, 6, 9},     {114, 114, 9},  {130, 130, 9},  {128, 129, 10},  {89, 89, 11},
        {164, 164, 11}, {215, 215, 11}, {7, 9, 12},    {1816, 1816, 12}, {5, 5, 13},
        {16, 16, 13},  {19, 36, 13},   {65, 65, 13},   {82, 83, 13},    {108, 108, 13},
        {132, 132, 13}, {158, 158, 13}, {167, 167, 13}, {80, 80, 17},   {183, 183, 17},
        {17, 17, 18},  {4, 4, 24},     {112, 112, 28}, {109, 109, 32},  {145, 145, 41},
    };
    for (const Range &r : ranges)
        if (code >= r.first && code <= r.last)
            return r.errnum;
    return 22;
}

int WindowsError_init(OvObject *op, OvObject *args, OvObject *kwds)
{
    if (EnvironmentError_init(op, args, kwds) == -1)
        return -1;
    OvWindowsErrorObject *self = (OvWindowsErrorObject *)op;
    // Null when the arguments were not two or three in number, so there is no code to translate.
    if (self->myerrno == nullptr)
        return 0;
    // The first argument is the Windows code; errno becomes the runtime's number for it.
    Ov_long code = OvInt_AsLong(self->myerrno);
    if (code == -1 && OvErr_Occurred())
        return -1;
    OvObject *mapped = OvInt_FromLong(winerror_to_errno(code));
    if (mapped == nullptr)
        return -1;
    // The Windows code moves to winerror before errno is overwritten; the other order would lose
    // it. WindowsError(5, 'x') ends with winerror 5, errno 13 and args still (5, 'x'), so an
    // object rebuilt from args translates the original code and not the mapped one.
    set_field(&self->winerror, self->myerrno);
    set_field(&self->myerrno, mapped);
    Ov_DECREF(mapped);
    return 0;
}

int WindowsError_clear(OvObject *op)
{
    Ov_CLEAR(((OvWindowsErrorObject *)op)->winerror);
    return EnvironmentError_clear(op);
}

void WindowsError_dealloc(OvObject *op)
{
    OvObject_GC_UnTrack(op);
    WindowsError_clear(op);
    Ov_TYPE(op)->tp_free(op);
}

int WindowsError_traverse(OvObject *op, OvVisitProc visit, void *arg)
{
    Ov_VISIT(((OvWindowsErrorObject *)op)->winerror);
    return EnvironmentError_traverse(op, visit, arg);
}

// Shows the Windows code and not the mapped errno: WindowsError(5, 'x') prints [Error 5] x, where
// the EnvironmentError version would print [Errno 13] x.
OvObject *WindowsError_str(OvObject *op)
{
    OvWindowsErrorObject *self = (OvWindowsErrorObject *)op;
    if (self->filename != nullptr)
        return numbered_text("Error", self->winerror, self->strerror, self->filename);
    if (self->winerror != nullptr && self->strerror != nullptr)
        return numbered_text("Error", self->winerror, self->strerror, nullptr);
    return EnvironmentError_str(op);
}

// The EnvironmentError functions are run on this record too, so it must begin with the same fields
// at the same offsets as OvEnvironmentErrorObject, with winerror after them.
OvMemberDef WindowsError_members[] = {
    {"errno", T_OBJECT, offsetof(OvWindowsErrorObject, myerrno), 0, "POSIX exception code"},
    {"strerror", T_OBJECT, offsetof(OvWindowsErrorObject, strerror), 0, "exception strerror"},
    {"filename", T_OBJECT, offsetof(OvWindowsErrorObject, filename), 0, "exception filename"},
    {"winerror", T_OBJECT, offsetof(OvWindowsErrorObject, winerror), 0, "Win32 exception code"},
    {nullptr, 0, 0, 0, nullptr},
};

// ---- SyntaxError, IndentationError, TabError ----

OvSyntaxErrorObject *as_syntax(OvObject *op) { return (OvSyntaxErrorObject *)op; }

int SyntaxError_init(OvObject *op, OvObject *args, OvObject *kwds)
{
    if (BaseException_init(op, args, kwds) == -1)
        return -1;
    OvSyntaxErrorObject *self = as_syntax(op);
    Ov_ssize_t n = OvTuple_GET_SIZE(args);
    // msg comes from the first argument whatever the count, but the location is read only when
    // there are exactly two.
    if (n >= 1)
        set_field(&self->msg, OvTuple_GET_ITEM(args, 0));
    if (n == 2) {
        // The second argument stands for (filename, lineno, offset, text) and may be any sequence.
        // set_field takes its own references, so info can be released once the four are stored.
        OvObject *info = OvSequence_Tuple(OvTuple_GET_ITEM(args, 1));
        if (info == nullptr)
            return -1;
        // The tuple macros below don't check bounds, so a shorter tuple would be read past its
        // end. On this error args and msg are already set, while the location fields are as they
        // were.
        if (OvTuple_GET_SIZE(info) != 4) {
            Ov_DECREF(info);
            OvErr_SetString(OvExc_IndexError, "tuple index out of range");
            return -1;
        }
        set_field(&self->filename, OvTuple_GET_ITEM(info, 0));
        set_field(&self->lineno, OvTuple_GET_ITEM(info, 1));
        set_field(&self->offset, OvTuple_GET_ITEM(info, 2));
        set_field(&self->text, OvTuple_GET_ITEM(info, 3));
        Ov_DECREF(info);
    }
    return 0;
}

int SyntaxError_clear(OvObject *op)
{
    OvSyntaxErrorObject *self = as_syntax(op);
    Ov_CLEAR(self->msg);
    Ov_CLEAR(self->filename);
    Ov_CLEAR(self->lineno);
    Ov_CLEAR(self->offset);
    Ov_CLEAR(self->text);
    Ov_CLEAR(self->print_file_and_line);
    return BaseException_clear(op);
}

void SyntaxError_dealloc(OvObject *op)
{
    OvObject_GC_UnTrack(op);
    SyntaxError_clear(op);
    Ov_TYPE(op)->tp_free(op);
}

int SyntaxError_traverse(OvObject *op, OvVisitProc visit, void *arg)
{
    OvSyntaxErrorObject *self = as_syntax(op);
    Ov_VISIT(self->msg);
    Ov_VISIT(self->filename);
    Ov_VISIT(self->lineno);
    Ov_VISIT(self->offset);
    Ov_VISIT(self->text);
    Ov_VISIT(self->print_file_and_line);
    return BaseException_traverse(op, visit, arg);
}

// The text after the last backslash of a path.
const char *last_component(const char *path)
{
    // Only a backslash separates: src\a.ov gives a.ov, while src/a.ov comes back whole. The result
    // points into the argument and lives no longer than it does.
    const char *sep = strrchr(path, '\\');
    return sep != nullptr ? sep + 1 : path;
}

OvObject *SyntaxError_str(OvObject *op)
{
    OvSyntaxErrorObject *self = as_syntax(op);
    OvObject *base = OvObject_Str(self->msg != nullptr ? self->msg : Ov_None);
    // Null passes the error on, and a result that isn't a str can't go through the string macros
    // below, so both are returned as they are.
    if (base == nullptr || !OvString_Check(base))
        return base;
    // These attributes are writable, so their types are checked before the unchecked macros read
    // them. A part of the wrong type is left out of the text, just like an unset one.
    bool have_filename = self->filename != nullptr && OvString_Check(self->filename);
    bool have_lineno = self->lineno != nullptr && OvInt_Check(self->lineno);
    if (!have_filename && !have_lineno)
        return base;
    // The 64 spare bytes hold the fixed text, the line number and the ending null: " (, line )"
    // takes 10 characters and a 64-bit number at most 20. The whole filename is counted although
    // only its last component is printed, so the buffer always suffices.
    size_t size = (size_t)OvString_GET_SIZE(base) + 64;
    if (have_filename)
        size += (size_t)OvString_GET_SIZE(self->filename);
    char *buf = (char *)OvMem_Malloc(size);
    if (buf == nullptr)
        return base;
    const char *text = OvString_AS_STRING(base);
    if (have_filename && have_lineno)
        OvOS_snprintf(buf, size, "%s (%s, line %ld)", text,
                      last_component(OvString_AS_STRING(self->filename)),
                      OvInt_AsLong(self->lineno));
    else if (have_filename)
        OvOS_snprintf(buf, size, "%s (%s)", text,
                      last_component(OvString_AS_STRING(self->filename)));
    else
        OvOS_snprintf(buf, size, "%s (line %ld)", text, OvInt_AsLong(self->lineno));
    OvObject *result = OvString_FromString(buf);
    OvMem_Free(buf);
    if (result == nullptr)
        return base;
    Ov_DECREF(base);
    return result;
}

OvMemberDef SyntaxError_members[] = {
    {"msg", T_OBJECT, offsetof(OvSyntaxErrorObject, msg), 0, "exception msg"},
    {"filename", T_OBJECT, offsetof(OvSyntaxErrorObject, filename), 0, "exception filename"},
    {"lineno", T_OBJECT, offsetof(OvSyntaxErrorObject, lineno), 0, "exception lineno"},
    {"offset", T_OBJECT, offsetof(OvSyntaxErrorObject, offset), 0, "exception offset"},
    {"text", T_OBJECT, offsetof(OvSyntaxErrorObject, text), 0, "exception text"},
    {"print_file_and_line", T_OBJECT, offsetof(OvSyntaxErrorObject, print_file_and_line), 0,
     "exception print_file_and_line"},
    {nullptr, 0, 0, 0, nullptr},
};

// ---- UnicodeEncodeError, UnicodeDecodeError, UnicodeTranslateError ----

OvUnicodeErrorObject *as_unicode_error(OvObject *op) { return (OvUnicodeErrorObject *)op; }

// One record serves decode, encode and translate errors, so these three slot functions are shared
// as well; a translate error just has a null encoding. start and end are plain integers with
// nothing to release.
int UnicodeError_clear(OvObject *op)
{
    OvUnicodeErrorObject *self = as_unicode_error(op);
    Ov_CLEAR(self->encoding);
    Ov_CLEAR(self->object);
    Ov_CLEAR(self->reason);
    return BaseException_clear(op);
}

void UnicodeError_dealloc(OvObject *op)
{
    OvObject_GC_UnTrack(op);
    UnicodeError_clear(op);
    Ov_TYPE(op)->tp_free(op);
}

int UnicodeError_traverse(OvObject *op, OvVisitProc visit, void *arg)
{
    OvUnicodeErrorObject *self = as_unicode_error(op);
    Ov_VISIT(self->encoding);
    Ov_VISIT(self->object);
    Ov_VISIT(self->reason);
    return BaseException_traverse(op, visit, arg);
}

// start, end and object can each be reassigned alone, so nothing keeps the positions inside the
// object. The str functions and the exported getters check again each time they read them.
OvMemberDef UnicodeError_members[] = {
    {"encoding", T_OBJECT, offsetof(OvUnicodeErrorObject, encoding), 0, "exception encoding"},
    {"object", T_OBJECT, offsetof(OvUnicodeErrorObject, object), 0, "exception object"},
    {"start", T_OVSSIZET, offsetof(OvUnicodeErrorObject, start), 0, "exception start"},
    {"end", T_OVSSIZET, offsetof(OvUnicodeErrorObject, end), 0, "exception end"},
    {"reason", T_OBJECT, offsetof(OvUnicodeErrorObject, reason), 0, "exception reason"},
    {nullptr, 0, 0, 0, nullptr},
};

int UnicodeDecodeError_init(OvObject *op, OvObject *args, OvObject *kwds)
{
    if (BaseException_init(op, args, kwds) == -1)
        return -1;
    OvUnicodeErrorObject *self = as_unicode_error(op);
    // Clearing before the parse means that a failed second init leaves no text fields from the
    // first. The str function then sees a null object and gives the empty text.
    Ov_CLEAR(self->encoding);
    Ov_CLEAR(self->object);
    Ov_CLEAR(self->reason);
    OvObject *encoding, *object, *reason;
    // The parse writes start and end straight into the record, whatever their range. The three
    // objects are checked for type but borrowed, so they go through locals and set_field, which
    // takes the references.
    if (!OvArg_ParseTuple(args, "O!O!nnO!", &OvString_Type, &encoding, &OvString_Type, &object,
                          &self->start, &self->end, &OvString_Type, &reason))
        return -1;
    set_field(&self->encoding, encoding);
    set_field(&self->object, object);
    set_field(&self->reason, reason);
    return 0;
}

OvObject *UnicodeDecodeError_str(OvObject *op)
{
    OvUnicodeErrorObject *self = as_unicode_error(op);
    // Never initialised: the empty text.
    if (self->object == nullptr)
        return OvString_FromString("");
    OvObject *reason = OvObject_Str(self->reason != nullptr ? self->reason : Ov_None);
    OvObject *encoding = reason != nullptr
                             ? OvObject_Str(self->encoding != nullptr ? self->encoding : Ov_None)
                             : nullptr;
    OvObject *result = nullptr;
    if (encoding != nullptr) {
        // A reassigned object that isn't a str counts as length 0. That rules out the single-byte
        // form below, which would read its memory as string data.
        Ov_ssize_t len = OvString_Check(self->object) ? OvString_GET_SIZE(self->object) : 0;
        // end is exclusive. Start 3 and end 4 name one byte, whose value is shown with position 3;
        // start 3 and end 6 read as position 3-5. The bounds test on start guards the read of that
        // byte.
        if (self->start >= 0 && self->start < len && self->end == self->start + 1) {
            // Two hex digits and the null need three bytes. The cast through unsigned char keeps a
            // byte above 0x7f from being sign-extended to eight digits.
            char byte[4];
            OvOS_snprintf(byte, sizeof(byte), "%02x",
                          (unsigned)(unsigned char)OvString_AS_STRING(self->object)[self->start]);
            result = OvString_FromFormat(
                "'%.400s' codec can't decode byte 0x%s in position %zd: %.400s",
                OvString_AS_STRING(encoding), byte, self->start, OvString_AS_STRING(reason));
        } else {
            result = OvString_FromFormat(
                "'%.400s' codec can't decode bytes in position %zd-%zd: %.400s",
                OvString_AS_STRING(encoding), self->start, self->end - 1,
                OvString_AS_STRING(reason));
        }
    }
    Ov_XDECREF(reason);
    Ov_XDECREF(encoding);
    return result;
}

// A new reference to a str attribute of a Unicode error, else TypeError.
OvObject *string_attribute(OvObject *attr, const char *name)
{
    // Callers use unchecked string macros on the result, so both an unset field and one of another
    // type must be turned away here. On success the caller owns the reference.
    if (attr == nullptr) {
        OvErr_Format(OvExc_TypeError, "%.200s attribute not set", name);
        return nullptr;
    }
    if (!OvString_Check(attr)) {
        OvErr_Format(OvExc_TypeError, "%.200s attribute must be str", name);
        return nullptr;
    }
    Ov_INCREF(attr);
    return attr;
}

// A new reference to the unicode object attribute of an encode or translate error.
OvObject *unicode_attribute(OvObject *attr, const char *name)
{
    if (attr == nullptr) {
        OvErr_Format(OvExc_TypeError, "%.200s attribute not set", name);
        return nullptr;
    }
    if (!OvUnicode_Check(attr)) {
        OvErr_Format(OvExc_TypeError, "%.200s attribute must be unicode", name);
        return nullptr;
    }
    Ov_INCREF(attr);
    return attr;
}

// Start kept inside an object of `size` units or bytes (an empty object gives 0), end
// within 1 .. size.
Ov_ssize_t clamp_start(Ov_ssize_t v, Ov_ssize_t size)
{
    // The test against zero comes last so that it also settles an empty object: size 0 and v 0
    // give -1 and then 0. With size 5, 9 becomes 4 and -2 becomes 0.
    if (v >= size)
        v = size - 1;
    return v < 0 ? 0 : v;
}

// The upper limit is applied last and so wins for an empty object, where 0 is raised to 1 and cut
// back to 0. With size 5, 0 becomes 1 and 9 becomes 5; end may equal the size because it is
// exclusive.
Ov_ssize_t clamp_end(Ov_ssize_t v, Ov_ssize_t size)
{
    if (v < 1)
        v = 1;
    return v > size ? size : v;
}

// The start or end of an encode or translate error, clamped to its unicode object.
int unicode_position(OvObject *exc, Ov_ssize_t *out, bool start)
{
    // The helper also makes the type check that the size macro needs. Its reference can go as soon
    // as the size is read, and *out is not written when it fails.
    OvObject *obj = unicode_attribute(as_unicode_error(exc)->object, "object");
    if (obj == nullptr)
        return -1;
    Ov_ssize_t size = OvUnicode_GET_SIZE(obj);
    Ov_DECREF(obj);
    OvUnicodeErrorObject *self = as_unicode_error(exc);
    *out = start ? clamp_start(self->start, size) : clamp_end(self->end, size);
    return 0;
}

// Shared by the encode and translate errors: (encoding,) object (unicode), start, end and
// reason (str) from the arguments.
int parse_unicode_error_args(OvUnicodeErrorObject *self, OvObject *args, bool with_encoding)
{
    // encoding starts as null and only the longer format fills it, so a translate error skips the
    // store below. object and reason are set by either format once the parse succeeds.
    OvObject *encoding = nullptr, *object, *reason;
    int ok = with_encoding
                 ? OvArg_ParseTuple(args, "O!O!nnO!", &OvString_Type, &encoding, &OvUnicode_Type,
                                    &object, &self->start, &self->end, &OvString_Type, &reason)
                 : OvArg_ParseTuple(args, "O!nnO!", &OvUnicode_Type, &object, &self->start,
                                    &self->end, &OvString_Type, &reason);
    if (!ok)
        return -1;
    if (encoding != nullptr)
        set_field(&self->encoding, encoding);
    set_field(&self->object, object);
    set_field(&self->reason, reason);
    return 0;
}

int UnicodeEncodeError_init(OvObject *op, OvObject *args, OvObject *kwds)
{
    if (BaseException_init(op, args, kwds) == -1)
        return -1;
    OvUnicodeErrorObject *self = as_unicode_error(op);
    Ov_CLEAR(self->encoding);
    Ov_CLEAR(self->object);
    Ov_CLEAR(self->reason);
    return parse_unicode_error_args(self, args, true);
}

int UnicodeTranslateError_init(OvObject *op, OvObject *args, OvObject *kwds)
{
    if (BaseException_init(op, args, kwds) == -1)
        return -1;
    OvUnicodeErrorObject *self = as_unicode_error(op);
    // encoding is left out because neither the parse nor the text of a translate error uses it.
    Ov_CLEAR(self->object);
    Ov_CLEAR(self->reason);
    return parse_unicode_error_args(self, args, false);
}

// The text of an encode (with encoding) or translate error.
OvObject *unicode_error_text(OvObject *op, bool encode)
{
    OvUnicodeErrorObject *self = as_unicode_error(op);
    if (self->object == nullptr)
        return OvString_FromString("");
    OvObject *reason = OvObject_Str(self->reason != nullptr ? self->reason : Ov_None);
    if (reason == nullptr)
        return nullptr;
    OvObject *encoding = nullptr;
    if (encode) {
        encoding = OvObject_Str(self->encoding != nullptr ? self->encoding : Ov_None);
        if (encoding == nullptr) {
            Ov_DECREF(reason);
            return nullptr;
        }
    }
    // As in the decode text, an object of another type counts as empty, so no code unit is read
    // from it.
    Ov_ssize_t len = OvUnicode_Check(self->object) ? OvUnicode_GET_SIZE(self->object) : 0;
    OvObject *result;
    if (self->start >= 0 && self->start < len && self->end == self->start + 1) {
        unsigned c = OvUnicode_AS_UNICODE(self->object)[self->start];
        char shown[8];
        OvOS_snprintf(shown, sizeof shown, c < 0x100 ? "x%02x" : "u%04x", c);
        result = encode ? OvString_FromFormat(
                              "'%.400s' codec can't encode character u'\\%s' in position %zd: "
                              "%.400s",
                              OvString_AS_STRING(encoding), shown, self->start,
                              OvString_AS_STRING(reason))
                        : OvString_FromFormat(
                              "can't translate character u'\\%s' in position %zd: %.400s",
                              shown, self->start, OvString_AS_STRING(reason));
    } else {
        // The positions printed are the stored ones, not clamped as the exported getters do, so
        // they may lie outside the object.
        result = encode ? OvString_FromFormat(
                              "'%.400s' codec can't encode characters in position %zd-%zd: "
                              "%.400s",
                              OvString_AS_STRING(encoding), self->start, self->end - 1,
                              OvString_AS_STRING(reason))
                        : OvString_FromFormat(
                              "can't translate characters in position %zd-%zd: %.400s",
                              self->start, self->end - 1, OvString_AS_STRING(reason));
    }
    Ov_DECREF(reason);
    Ov_XDECREF(encoding);
    return result;
}

OvObject *UnicodeEncodeError_str(OvObject *op) { return unicode_error_text(op, true); }
OvObject *UnicodeTranslateError_str(OvObject *op) { return unicode_error_text(op, false); }

int set_reason(OvObject *exc, const char *reason)
{
    OvObject *obj = OvString_FromString(reason);
    if (obj == nullptr)
        return -1;
    set_field(&as_unicode_error(exc)->reason, obj);
    Ov_DECREF(obj);
    return 0;
}

// ---- The type records ----

// Every class is subclassable, collected and keeps attributes in its dict field. The fast
// exception flag is set on every record so that matching works before the classes are readied.
#define OV_EXC_FLAGS                                                              \
    (Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE | Ov_TPFLAGS_HAVE_GC |               \
     Ov_TPFLAGS_BASE_EXC_SUBCLASS)

// tp_alloc and tp_free are not set here: OvType_Ready has to fill them in from the base, so no
// instance can be made or freed before it has run. tp_dictoffset names the same field for every
// family, which holds only while each record starts with the fields of OvBaseExceptionObject.
#define OV_EXC_RECORD(name, base, record, dealloc, str, traverse, clear, methods, members, init, \
                      doc)                                                                      \
    {                                                                                           \
        .ob_refcnt = 1,                                                                         \
        .ob_type = &OvType_Type,                                                                \
        .ob_size = 0,                                                                           \
        .tp_name = "exceptions." #name,                                                         \
        .tp_basicsize = sizeof(record),                                                         \
        .tp_itemsize = 0,                                                                       \
        .tp_dealloc = dealloc,                                                                  \
        .tp_repr = BaseException_repr,                                                          \
        .tp_str = str,                                                                          \
        .tp_getattro = OvObject_GenericGetAttr,                                                 \
        .tp_setattro = OvObject_GenericSetAttr,                                                 \
        .tp_flags = OV_EXC_FLAGS,                                                               \
        .tp_doc = doc,                                                                          \
        .tp_traverse = traverse,                                                                \
        .tp_clear = clear,                                                                      \
        .tp_methods = methods,                                                                  \
        .tp_members = members,                                                                  \
        .tp_base = base,                                                                        \
        .tp_dictoffset = offsetof(OvBaseExceptionObject, dict),                                 \
        .tp_init = init,                                                                        \
        .tp_new = BaseException_new,                                                            \
    }

// One macro per record family: which record, slots, methods and members a class has.
#define OV_FAMILY_Base(name, base, doc)                                                     \
    OV_EXC_RECORD(name, base, OvBaseExceptionObject, BaseException_dealloc,                  \
                  BaseException_str, BaseException_traverse, BaseException_clear, nullptr,   \
                  nullptr, BaseException_init, doc)
// Differs from the Base family only in tp_str.
#define OV_FAMILY_KeyError(name, base, doc)                                                 \
    OV_EXC_RECORD(name, base, OvBaseExceptionObject, BaseException_dealloc, KeyError_str,    \
                  BaseException_traverse, BaseException_clear, nullptr, nullptr,             \
                  BaseException_init, doc)
#define OV_FAMILY_StopIteration(name, base, doc)                                            \
    OV_EXC_RECORD(name, base, OvStopIterationObject, StopIteration_dealloc,                  \
                  BaseException_str, StopIteration_traverse, StopIteration_clear, nullptr,   \
                  StopIteration_members, StopIteration_init, doc)
#define OV_FAMILY_SystemExit(name, base, doc)                                               \
    OV_EXC_RECORD(name, base, OvSystemExitObject, SystemExit_dealloc, BaseException_str,     \
                  SystemExit_traverse, SystemExit_clear, nullptr, SystemExit_members,        \
                  SystemExit_init, doc)
#define OV_FAMILY_Environment(name, base, doc)                                              \
    OV_EXC_RECORD(name, base, OvEnvironmentErrorObject, EnvironmentError_dealloc,            \
                  EnvironmentError_str, EnvironmentError_traverse, EnvironmentError_clear,   \
                  EnvironmentError_methods, EnvironmentError_members, EnvironmentError_init, \
                  doc)
// Methods and members are null because IOError and OSError get them from EnvironmentError through
// tp_base. The record is the same, so the inherited member offsets fit.
#define OV_FAMILY_EnvironmentSub(name, base, doc)                                           \
    OV_EXC_RECORD(name, base, OvEnvironmentErrorObject, EnvironmentError_dealloc,            \
                  EnvironmentError_str, EnvironmentError_traverse, EnvironmentError_clear,   \
                  nullptr, nullptr, EnvironmentError_init, doc)
// With no methods listed, __reduce__ comes from EnvironmentError by way of OSError. The record is
// larger, so it needs its own dealloc, traverse and clear to cover winerror.
#define OV_FAMILY_Windows(name, base, doc)                                                  \
    OV_EXC_RECORD(name, base, OvWindowsErrorObject, WindowsError_dealloc, WindowsError_str,  \
                  WindowsError_traverse, WindowsError_clear, nullptr, WindowsError_members,  \
                  WindowsError_init, doc)
#define OV_FAMILY_Syntax(name, base, doc)                                                   \
    OV_EXC_RECORD(name, base, OvSyntaxErrorObject, SyntaxError_dealloc, SyntaxError_str,     \
                  SyntaxError_traverse, SyntaxError_clear, nullptr, SyntaxError_members,     \
                  SyntaxError_init, doc)
// IndentationError and TabError use the SyntaxError record unchanged and inherit its members
// through tp_base.
#define OV_FAMILY_SyntaxSub(name, base, doc)                                                \
    OV_EXC_RECORD(name, base, OvSyntaxErrorObject, SyntaxError_dealloc, SyntaxError_str,     \
                  SyntaxError_traverse, SyntaxError_clear, nullptr, nullptr,                 \
                  SyntaxError_init, doc)
// The three Unicode families share everything but str and init, which differ in the type of object
// they take and in wording. UnicodeError itself belongs to the Base family, so it has none of
// these fields and must not be passed to the functions that cast to OvUnicodeErrorObject.
#define OV_FAMILY_UnicodeDecode(name, base, doc)                                            \
    OV_EXC_RECORD(name, base, OvUnicodeErrorObject, UnicodeError_dealloc,                    \
                  UnicodeDecodeError_str, UnicodeError_traverse, UnicodeError_clear, nullptr, \
                  UnicodeError_members, UnicodeDecodeError_init, doc)
#define OV_FAMILY_UnicodeEncode(name, base, doc)                                            \
    OV_EXC_RECORD(name, base, OvUnicodeErrorObject, UnicodeError_dealloc,                    \
                  UnicodeEncodeError_str, UnicodeError_traverse, UnicodeError_clear, nullptr, \
                  UnicodeError_members, UnicodeEncodeError_init, doc)
#define OV_FAMILY_UnicodeTranslate(name, base, doc)                                         \
    OV_EXC_RECORD(name, base, OvUnicodeErrorObject, UnicodeError_dealloc,                    \
                  UnicodeTranslateError_str, UnicodeError_traverse, UnicodeError_clear,      \
                  nullptr, UnicodeError_members, UnicodeTranslateError_init, doc)

}  // namespace

extern "C" {

// Written out by hand because it is the root: it names no tp_base, and it alone carries the
// sequence and getset tables that the other classes inherit.
OvTypeObject _OvExc_BaseException = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "exceptions.BaseException",
    .tp_basicsize = sizeof(OvBaseExceptionObject),
    .tp_itemsize = 0,
    .tp_dealloc = BaseException_dealloc,
    .tp_repr = BaseException_repr,
    .tp_as_sequence = &BaseException_as_sequence,
    .tp_str = BaseException_str,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_setattro = OvObject_GenericSetAttr,
    .tp_flags = OV_EXC_FLAGS,
    .tp_doc = "Common base class for all exceptions",
    .tp_traverse = BaseException_traverse,
    .tp_clear = BaseException_clear,
    .tp_methods = BaseException_methods,
    .tp_getset = BaseException_getset,
    .tp_dictoffset = offsetof(OvBaseExceptionObject, dict),
    .tp_init = BaseException_init,
    .tp_new = BaseException_new,
};

// Declares the records before the table defines them, so a row can take the address of its base.
// The definitions paste the third column onto OV_FAMILY_, so a new family needs a macro of that
// name.
#define OV_EXC_DECLARE(name, base, family, doc) extern OvTypeObject _OvExc_##name;
OV_EXCEPTION_TABLE(OV_EXC_DECLARE)

#define OV_EXC_DEFINE(name, base, family, doc) \
    OvTypeObject _OvExc_##name = OV_FAMILY_##family(name, &_OvExc_##base, doc);
OV_EXCEPTION_TABLE(OV_EXC_DEFINE)

#define OV_EXC_POINTER(name, base, family, doc) OvObject *OvExc_##name = (OvObject *)&_OvExc_##name;
OvObject *OvExc_BaseException = (OvObject *)&_OvExc_BaseException;
// These pointers are set to static records at initialisation, so C code can compare against them
// early, but making an instance through one has to wait for _OvExc_ReadyClasses.
OV_EXCEPTION_TABLE(OV_EXC_POINTER)

// The shared instances raised when memory or recursion depth has run out.
OvObject *OvExc_MemoryErrorInst = nullptr;
// An instance of RuntimeError, as the table has no class for recursion alone. Both pointers are
// null until _OvExc_MakeSharedInstances runs and again after _OvExc_Fini.
OvObject *OvExc_RecursionErrorInst = nullptr;

// value is passed as one argument, so a tuple arrives whole in the value field and isn't spread
// over args. A null value ends the argument list at once, which gives an exception without
// arguments whose value is None.
OvObject *OvStopIteration_Create(OvObject *value)
{
    return OvObject_CallFunctionObjArgs(OvExc_StopIteration, value, nullptr);
}

// Makes an ordinary call of the class, so UnicodeDecodeError_init checks and stores the arguments.
// object comes with a length and may contain null bytes, while encoding and reason end at their
// first null.
OvObject *OvUnicodeDecodeError_Create(const char *encoding, const char *object, Ov_ssize_t length,
                                      Ov_ssize_t start, Ov_ssize_t end, const char *reason)
{
    return _OvObject_CallFunction_SizeT(OvExc_UnicodeDecodeError, "ss#nns", encoding, object,
                                        length, start, end, reason);
}

// length, start and end count Ov_UCS2 units and not bytes, which matches how unicode_error_text
// indexes the object.
OvObject *OvUnicodeEncodeError_Create(const char *encoding, const Ov_UCS2 *object,
                                      Ov_ssize_t length, Ov_ssize_t start, Ov_ssize_t end,
                                      const char *reason)
{
    return _OvObject_CallFunction_SizeT(OvExc_UnicodeEncodeError, "su#nns", encoding, object,
                                        length, start, end, reason);
}

// Has no encoding, in step with the shorter format that UnicodeTranslateError_init parses.
OvObject *OvUnicodeTranslateError_Create(const Ov_UCS2 *object, Ov_ssize_t length,
                                         Ov_ssize_t start, Ov_ssize_t end, const char *reason)
{
    return _OvObject_CallFunction_SizeT(OvExc_UnicodeTranslateError, "u#nns", object, length,
                                        start, end, reason);
}

// The caller must release the reference it gets. The cast isn't checked, here or in the functions
// below, so exc has to be an instance with the Unicode error record.
OvObject *OvUnicodeEncodeError_GetObject(OvObject *exc)
{
    return unicode_attribute(as_unicode_error(exc)->object, "object");
}

OvObject *OvUnicodeTranslateError_GetObject(OvObject *exc)
{
    return unicode_attribute(as_unicode_error(exc)->object, "object");
}

// Only the number handed back is clamped. With an object of 5 units and a stored start of 9 the
// caller gets 4, while the field and the printed text keep 9.
int OvUnicodeEncodeError_GetStart(OvObject *exc, Ov_ssize_t *start)
{
    return unicode_position(exc, start, true);
}

int OvUnicodeTranslateError_GetStart(OvObject *exc, Ov_ssize_t *start)
{
    return unicode_position(exc, start, true);
}

int OvUnicodeEncodeError_GetEnd(OvObject *exc, Ov_ssize_t *end)
{
    return unicode_position(exc, end, false);
}

int OvUnicodeTranslateError_GetEnd(OvObject *exc, Ov_ssize_t *end)
{
    return unicode_position(exc, end, false);
}

OvObject *OvUnicodeEncodeError_GetEncoding(OvObject *exc)
{
    return string_attribute(as_unicode_error(exc)->encoding, "encoding");
}

OvObject *OvUnicodeDecodeError_GetEncoding(OvObject *exc)
{
    return string_attribute(as_unicode_error(exc)->encoding, "encoding");
}

// A decode error holds the undecoded str, so this checks for str where the encode and translate
// versions demand unicode.
OvObject *OvUnicodeDecodeError_GetObject(OvObject *exc)
{
    return string_attribute(as_unicode_error(exc)->object, "object");
}

OvObject *OvUnicodeEncodeError_GetReason(OvObject *exc)
{
    return string_attribute(as_unicode_error(exc)->reason, "reason");
}

OvObject *OvUnicodeDecodeError_GetReason(OvObject *exc)
{
    return string_attribute(as_unicode_error(exc)->reason, "reason");
}

OvObject *OvUnicodeTranslateError_GetReason(OvObject *exc)
{
    return string_attribute(as_unicode_error(exc)->reason, "reason");
}

// Does for a str what unicode_position does for unicode, with the size counted in bytes. On
// failure it returns -1 with TypeError set and doesn't write *start.
int OvUnicodeDecodeError_GetStart(OvObject *exc, Ov_ssize_t *start)
{
    OvObject *obj = string_attribute(as_unicode_error(exc)->object, "object");
    if (obj == nullptr)
        return -1;
    Ov_ssize_t size = OvString_GET_SIZE(obj);
    Ov_DECREF(obj);
    *start = clamp_start(as_unicode_error(exc)->start, size);
    return 0;
}

int OvUnicodeDecodeError_GetEnd(OvObject *exc, Ov_ssize_t *end)
{
    OvObject *obj = string_attribute(as_unicode_error(exc)->object, "object");
    if (obj == nullptr)
        return -1;
    Ov_ssize_t size = OvString_GET_SIZE(obj);
    Ov_DECREF(obj);
    *end = clamp_end(as_unicode_error(exc)->end, size);
    return 0;
}

// Stores the number as given, even outside the object, and returns 0 in every case. The getters
// clamp on reading, so start and end can be set in either order. The other start and end setters
// work the same way.
int OvUnicodeEncodeError_SetStart(OvObject *exc, Ov_ssize_t start)
{
    as_unicode_error(exc)->start = start;
    return 0;
}

int OvUnicodeDecodeError_SetStart(OvObject *exc, Ov_ssize_t start)
{
    as_unicode_error(exc)->start = start;
    return 0;
}

int OvUnicodeTranslateError_SetStart(OvObject *exc, Ov_ssize_t start)
{
    as_unicode_error(exc)->start = start;
    return 0;
}

int OvUnicodeEncodeError_SetEnd(OvObject *exc, Ov_ssize_t end)
{
    as_unicode_error(exc)->end = end;
    return 0;
}

int OvUnicodeDecodeError_SetEnd(OvObject *exc, Ov_ssize_t end)
{
    as_unicode_error(exc)->end = end;
    return 0;
}

int OvUnicodeTranslateError_SetEnd(OvObject *exc, Ov_ssize_t end)
{
    as_unicode_error(exc)->end = end;
    return 0;
}

// This setter allocates, so it can fail with -1, and the old reason is then still in place. args
// isn't updated, so the new reason shows in str() but not in repr().
int OvUnicodeEncodeError_SetReason(OvObject *exc, const char *reason)
{
    return set_reason(exc, reason);
}

int OvUnicodeDecodeError_SetReason(OvObject *exc, const char *reason)
{
    return set_reason(exc, reason);
}

int OvUnicodeTranslateError_SetReason(OvObject *exc, const char *reason)
{
    return set_reason(exc, reason);
}

}  // extern "C"

// ---- Start-up and shut-down ----

namespace {

#define OV_EXC_ADDRESS(name, base, family, doc) &_OvExc_##name,
// The table lists each base before its subclasses, as with SyntaxError, IndentationError and
// TabError, so slots are inherited from a class already readied. A new row should keep to that.
OvTypeObject *const kAllClasses[] = {&_OvExc_BaseException, OV_EXCEPTION_TABLE(OV_EXC_ADDRESS)};

// The order in which start-up publishes the classes.
#define OV_PUBLISHED(X)                                                                        \
    X(BaseException) X(Exception) X(StandardError) X(TypeError) X(StopAsyncIteration)         \
    X(StopIteration) X(GeneratorExit) X(SystemExit) X(KeyboardInterrupt) X(ImportError)       \
    X(EnvironmentError) X(IOError) X(OSError) X(WindowsError) X(EOFError) X(RuntimeError)     \
    X(NotImplementedError) X(NameError) X(UnboundLocalError) X(AttributeError) X(SyntaxError) \
    X(IndentationError) X(TabError) X(LookupError) X(IndexError) X(KeyError) X(ValueError)    \
    X(UnicodeError) X(UnicodeEncodeError) X(UnicodeDecodeError) X(UnicodeTranslateError)      \
    X(AssertionError) X(ArithmeticError) X(FloatingPointError) X(OverflowError)               \
    X(ZeroDivisionError) X(SystemError) X(ReferenceError) X(MemoryError) X(BufferError)       \
    X(Warning) X(UserWarning) X(DeprecationWarning) X(PendingDeprecationWarning)              \
    X(SyntaxWarning) X(RuntimeWarning) X(FutureWarning) X(ImportWarning) X(UnicodeWarning)    \
    X(BytesWarning)

#define OV_PUBLISHED_ENTRY(name) {#name, &_OvExc_##name},
// This list is kept apart from the class table, so a class added there has to be added here as
// well, or it is readied but never reaches the module dictionaries. Both hold the same 50 classes.
const _OvExc_Entry kPublished[] = {OV_PUBLISHED(OV_PUBLISHED_ENTRY)};

const char exceptions_doc[] =
    "Orvane's standard exception class hierarchy.\n\nExceptions found here are defined both in "
    "the exceptions module and the\nbuilt-in namespace.  It is recommended that user-defined "
    "exceptions\ninherit from Exception.  See the documentation for the exception\ninheritance "
    "hierarchy.\n";

}  // namespace

const _OvExc_Entry *_OvExc_PublishedClasses(size_t *count)
{
    *count = sizeof(kPublished) / sizeof(kPublished[0]);
    return kPublished;
}

size_t _OvExc_ClassCount(void) { return sizeof(kAllClasses) / sizeof(kAllClasses[0]); }

// Stops at the first failure and leaves the classes before it ready; _OvExc_Init treats that as
// fatal.
int _OvExc_ReadyClasses(void)
{
    for (OvTypeObject *tp : kAllClasses)
        if (OvType_Ready(tp) < 0)
            return -1;
    return 0;
}

int _OvExc_AddClasses(OvObject *module_dict, OvObject *builtins_dict)
{
    for (const _OvExc_Entry &e : kPublished) {
        // The two failures are handled differently. A name that can't be put in the exceptions
        // module is passed over, with its error cleared before the next insertion, while one that
        // can't be put in the builtins stops the whole step.
        if (OvDict_SetItemString(module_dict, e.name, (OvObject *)e.type) != 0)
            OvErr_Clear();
        if (OvDict_SetItemString(builtins_dict, e.name, (OvObject *)e.type) != 0)
            return -1;
    }
    return 0;
}

// Made ahead of need, since raising MemoryError when memory has run out can't depend on a new
// allocation. The classes must be ready, as BaseException_new calls tp_alloc. It never reads its
// argument tuple, so null is accepted, and the MemoryError instance keeps empty args.
void _OvExc_MakeSharedInstances(void)
{
    OvExc_MemoryErrorInst = BaseException_new(&_OvExc_MemoryError, nullptr, nullptr);
    if (OvExc_MemoryErrorInst == nullptr)
        Ov_FatalError("Cannot pre-allocate MemoryError instance");
    OvExc_RecursionErrorInst = BaseException_new(&_OvExc_RuntimeError, nullptr, nullptr);
    if (OvExc_RecursionErrorInst == nullptr)
        Ov_FatalError("Cannot pre-allocate RuntimeError instance for recursion errors");
    OvObject *text = OvString_FromString("maximum recursion depth exceeded");
    if (text == nullptr)
        Ov_FatalError("cannot allocate argument for RuntimeError pre-allocation");
    OvObject *args = OvTuple_Pack(1, text);
    if (args == nullptr)
        Ov_FatalError("cannot allocate tuple for RuntimeError pre-allocation");
    Ov_DECREF(text);
    // The constructor ignored the arguments, so the text goes in through a separate init call. As
    // the only argument it becomes message too, and str() of the instance gives it alone. init
    // takes its own reference to args, so the local one is dropped afterwards.
    if (BaseException_init(OvExc_RecursionErrorInst, args, nullptr) != 0)
        Ov_FatalError("init of pre-allocated RuntimeError failed");
    Ov_DECREF(args);
}

extern "C" {

void _OvExc_Init(void)
{
    if (_OvExc_ReadyClasses() < 0)
        Ov_FatalError("exceptions bootstrapping error.");
    OvObject *m = Ov_InitModule4_64("exceptions", nullptr, exceptions_doc, nullptr,
                                    ORVANE_API_VERSION);
    if (m == nullptr)
        return;
    // __builtin__ is in sys.modules by now: start-up creates it before the classes.
    OvObject *modules = OvThreadState_GET()->interp->modules;
    // The dictionary lookup and the module's dict are borrowed, so nothing is released on the way
    // out. A step that finds nothing leaves bdict null, and the one check below covers them all.
    OvObject *bltinmod = modules != nullptr ? OvDict_GetItemString(modules, "__builtin__") : nullptr;
    OvObject *bdict = bltinmod != nullptr && OvModule_Check(bltinmod) ? OvModule_GetDict(bltinmod)
                                                                     : nullptr;
    if (bdict == nullptr)
        Ov_FatalError("exceptions bootstrapping error.");
    if (_OvExc_AddClasses(OvModule_GetDict(m), bdict) != 0)
        Ov_FatalError("Module dictionary insertion problem.");
    _OvExc_MakeSharedInstances();
}

// Only the shared instances are released, as the class records are static storage. Ov_CLEAR also
// nulls the exported pointers, so no dangling pointer is left behind and a second call does
// nothing.
void _OvExc_Fini(void)
{
    Ov_CLEAR(OvExc_MemoryErrorInst);
    Ov_CLEAR(OvExc_RecursionErrorInst);
}

}  // extern "C"
