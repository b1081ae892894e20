// The built-in exception classes: static type records, one per class, and the exported
// OvExc_* pointers to them.
#include "internal/core.h"

OV_SOURCE_FILE("Objects\\exceptions");

// One row per class below BaseException: name, base, instance record, doc string.
#define OV_EXCEPTION_TABLE(X)                                                                   \
    X(Exception, BaseException, OvBaseExceptionObject,                                           \
      "Common base class for all non-exit exceptions.")                                          \
    X(StandardError, Exception, OvBaseExceptionObject,                                           \
      "Base class for all standard Orvane exceptions that do not represent\ninterpreter exiting.") \
    X(ArithmeticError, StandardError, OvBaseExceptionObject, "Base class for arithmetic errors.") \
    X(FloatingPointError, ArithmeticError, OvBaseExceptionObject, "Floating point operation failed.") \
    X(OverflowError, ArithmeticError, OvBaseExceptionObject, "Result too large to be represented.") \
    X(ZeroDivisionError, ArithmeticError, OvBaseExceptionObject,                                 \
      "Second argument to a division or modulo operation was zero.")                             \
    X(AssertionError, StandardError, OvBaseExceptionObject, "Assertion failed.")                 \
    X(AttributeError, StandardError, OvBaseExceptionObject, "Attribute not found.")              \
    X(BufferError, StandardError, OvBaseExceptionObject, "Buffer error.")                        \
    X(EOFError, StandardError, OvBaseExceptionObject, "Read beyond end of file.")                \
    X(EnvironmentError, StandardError, OvEnvironmentErrorObject, "Base class for I/O related errors.") \
    X(IOError, EnvironmentError, OvEnvironmentErrorObject, "I/O operation failed.")             \
    X(OSError, EnvironmentError, OvEnvironmentErrorObject, "OS system call failed.")            \
    X(WindowsError, OSError, OvWindowsErrorObject, "MS-Windows OS system call failed.")         \
    X(ImportError, StandardError, OvBaseExceptionObject,                                         \
      "Import can't find module, or can't find name in module.")                                 \
    X(LookupError, StandardError, OvBaseExceptionObject, "Base class for lookup errors.")        \
    X(IndexError, LookupError, OvBaseExceptionObject, "Sequence index out of range.")            \
    X(KeyError, LookupError, OvBaseExceptionObject, "Mapping key not found.")                    \
    X(MemoryError, StandardError, OvBaseExceptionObject, "Out of memory.")                       \
    X(NameError, StandardError, OvBaseExceptionObject, "Name not found globally.")               \
    X(UnboundLocalError, NameError, OvBaseExceptionObject,                                       \
      "Local name referenced but not bound to a value.")                                         \
    X(ReferenceError, StandardError, OvBaseExceptionObject,                                      \
      "Weak ref proxy used after referent went away.")                                           \
    X(RuntimeError, StandardError, OvBaseExceptionObject, "Unspecified run-time error.")         \
    X(NotImplementedError, RuntimeError, OvBaseExceptionObject,                                  \
      "Method or function hasn't been implemented yet.")                                         \
    X(SyntaxError, StandardError, OvSyntaxErrorObject, "Invalid syntax.")                        \
    X(IndentationError, SyntaxError, OvSyntaxErrorObject, "Improper indentation.")               \
    X(TabError, IndentationError, OvSyntaxErrorObject, "Improper mixture of spaces and tabs.")   \
    X(SystemError, StandardError, OvBaseExceptionObject,                                         \
      "Internal error in the Orvane interpreter.\n\nPlease report this to the Orvane "           \
      "maintainer, along with the traceback,\nthe Orvane version, and the hardware/OS "          \
      "platform and version.")                                                                   \
    X(TypeError, StandardError, OvBaseExceptionObject, "Inappropriate argument type.")           \
    X(ValueError, StandardError, OvBaseExceptionObject,                                          \
      "Inappropriate argument value (of correct type).")                                         \
    X(UnicodeError, ValueError, OvBaseExceptionObject, "Unicode related error.")                 \
    X(UnicodeDecodeError, UnicodeError, OvUnicodeErrorObject, "Unicode decoding error.")         \
    X(UnicodeEncodeError, UnicodeError, OvUnicodeErrorObject, "Unicode encoding error.")         \
    X(UnicodeTranslateError, UnicodeError, OvUnicodeErrorObject, "Unicode translation error.")   \
    X(StopAsyncIteration, Exception, OvBaseExceptionObject,                                      \
      "Signal the end from iterator.__anext__().")                                               \
    X(StopIteration, Exception, OvStopIterationObject, "Signal the end from iterator.__next__().") \
    X(Warning, Exception, OvBaseExceptionObject, "Base class for warning categories.")           \
    X(BytesWarning, Warning, OvBaseExceptionObject,                                              \
      "Base class for warnings about bytes and bytearray related problems, \nmostly related "    \
      "to comparing to str.")                                                                    \
    X(DeprecationWarning, Warning, OvBaseExceptionObject,                                        \
      "Base class for warnings about deprecated features.")                                      \
    X(FutureWarning, Warning, OvBaseExceptionObject,                                             \
      "Base class for warnings about constructs that will change semantically\nin the future.")  \
    X(ImportWarning, Warning, OvBaseExceptionObject,                                             \
      "Base class for warnings about probable mistakes in module imports")                       \
    X(PendingDeprecationWarning, Warning, OvBaseExceptionObject,                                 \
      "Base class for warnings about features which will be deprecated\nin the future.")         \
    X(RuntimeWarning, Warning, OvBaseExceptionObject,                                            \
      "Base class for warnings about dubious runtime behavior.")                                 \
    X(SyntaxWarning, Warning, OvBaseExceptionObject, "Base class for warnings about dubious syntax.") \
    X(UnicodeWarning, Warning, OvBaseExceptionObject,                                            \
      "Base class for warnings about Unicode related problems, mostly\nrelated to conversion "   \
      "problems.")                                                                               \
    X(UserWarning, Warning, OvBaseExceptionObject,                                               \
      "Base class for warnings generated by user code.")                                         \
    X(GeneratorExit, BaseException, OvBaseExceptionObject, "Request that a generator exit.")     \
    X(KeyboardInterrupt, BaseException, OvBaseExceptionObject, "Program interrupted by user.")   \
    X(SystemExit, BaseException, OvSystemExitObject, "Request to exit from the interpreter.")

// Every class is subclassable, collected and keeps attributes in its dict field. The fast
// exception flag is set on every record so that matching works before the classes are readied.
#define OV_EXC_FLAGS                                                              \
    (Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE | Ov_TPFLAGS_HAVE_GC |               \
     Ov_TPFLAGS_BASE_EXC_SUBCLASS)

#define OV_EXC_RECORD(name, base, record, doc)                     \
    {                                                              \
        .ob_refcnt = 1,                                            \
        .ob_type = &OvType_Type,                                   \
        .ob_size = 0,                                              \
        .tp_name = "exceptions." #name,                            \
        .tp_basicsize = sizeof(record),                            \
        .tp_itemsize = 0,                                          \
        .tp_flags = OV_EXC_FLAGS,                                  \
        .tp_doc = doc,                                             \
        .tp_base = base,                                           \
        .tp_dictoffset = offsetof(OvBaseExceptionObject, dict),    \
    }

extern "C" {

#define OV_EXC_DECLARE(name, base, record, doc) extern OvTypeObject _OvExc_##name;
OvTypeObject _OvExc_BaseException = OV_EXC_RECORD(BaseException, nullptr, OvBaseExceptionObject,
                                                  "Common base class for all exceptions");
OV_EXCEPTION_TABLE(OV_EXC_DECLARE)

#define OV_EXC_DEFINE(name, base, record, doc) \
    OvTypeObject _OvExc_##name = OV_EXC_RECORD(name, &_OvExc_##base, record, doc);
OV_EXCEPTION_TABLE(OV_EXC_DEFINE)

#define OV_EXC_POINTER(name, base, record, doc) OvObject *OvExc_##name = (OvObject *)&_OvExc_##name;
OvObject *OvExc_BaseException = (OvObject *)&_OvExc_BaseException;
OV_EXCEPTION_TABLE(OV_EXC_POINTER)

}  // extern "C"
