// The built-in exception classes: the hierarchy, construction of every record family, the
// text forms, pickling support, the attribute descriptors, the Unicode error helpers and the
// start-up steps.
#include <cstring>
#include "excfixture.h"
#include "warnfixture.h"

namespace {

using ExcClasses = ExcClassTest;

// The parts after the class of a __reduce__ result, as the repr of a tuple shows them; the
// class must be cls.
std::string reduced(OvObject *red, OvObject *cls)
{
    // A null, a non-tuple or a tuple that is too short gives a marker text, so the caller's
    // comparison fails readably instead of crashing. The caller keeps ownership of red.
    if (red == nullptr || !OvTuple_Check(red) || OvTuple_GET_SIZE(red) < 2)
        return "<not a reduce tuple>";
    EXPECT_EQ(OvTuple_GET_ITEM(red, 0), cls);
    OvObject *rest = OvTuple_GetSlice(red, 1, OvTuple_GET_SIZE(red));
    OvObject *text = OvObject_Repr(rest);
    Ov_DECREF(rest);
    if (text == nullptr)
        return "<repr failed>";
    std::string r = OvString_AS_STRING(text);
    Ov_DECREF(text);
    // Strips the outer parentheses of the repr. With one part left, as in "((1,),)", the tuple's
    // trailing comma goes too: 7 characters less 3 leave "(1,)". With two parts there is no such
    // comma, so only 2 characters are taken off.
    return r.substr(1, r.size() - (OvTuple_GET_SIZE(red) == 2 ? 3 : 2));
}

TEST_F(ExcClasses, TheTableHoldsFiftyClassesInPublishingOrder)
{
    size_t n = 0;
    const _OvExc_Entry *entries = _OvExc_PublishedClasses(&n);
    // The count handed out with the table and the separate count function must agree.
    EXPECT_EQ(n, 50u);
    EXPECT_EQ(_OvExc_ClassCount(), 50u);
    // Three fixed positions, the first, the fourth and the last, pin the order.
    EXPECT_STREQ(entries[0].name, "BaseException");
    EXPECT_STREQ(entries[3].name, "TypeError");
    EXPECT_STREQ(entries[49].name, "BytesWarning");
    for (size_t k = 0; k < n; k++) {
        OvTypeObject *tp = entries[k].type;
        // The table holds the bare name, while the type's own name carries the module prefix.
        std::string full = std::string("exceptions.") + entries[k].name;
        EXPECT_EQ(full, tp->tp_name);
        // Every class must be marked as an exception class by its flag, allow subclassing and take
        // part in garbage collection. An offset of 0 means that instances have no slot for weak
        // references.
        EXPECT_TRUE(OvType_FastSubclass(tp, Ov_TPFLAGS_BASE_EXC_SUBCLASS)) << full;
        EXPECT_TRUE(tp->tp_flags & Ov_TPFLAGS_BASETYPE) << full;
        EXPECT_TRUE(tp->tp_flags & Ov_TPFLAGS_HAVE_GC) << full;
        EXPECT_EQ(tp->tp_weaklistoffset, 0) << full;
        EXPECT_NE(tp->tp_doc, nullptr) << full;
        // Compares with each earlier entry, so no type can be listed twice under different names.
        for (size_t j = 0; j < k; j++)
            EXPECT_NE(entries[j].type, tp) << full;
    }
}

TEST_F(ExcClasses, Hierarchy)
{
    // The rows hold the addresses of the class pointers, and the pointers themselves are read only
    // when the loop runs.
    static const struct {
        OvObject **sub, **base;
        bool is_sub;
    } rows[] = {
        {&OvExc_StopIteration, &OvExc_Exception, true},
        {&OvExc_StopIteration, &OvExc_StandardError, false},
        {&OvExc_StopAsyncIteration, &OvExc_StandardError, false},
        {&OvExc_SystemExit, &OvExc_Exception, false},
        {&OvExc_KeyboardInterrupt, &OvExc_BaseException, true},
        {&OvExc_GeneratorExit, &OvExc_Exception, false},
        {&OvExc_WindowsError, &OvExc_OSError, true},
        {&OvExc_IOError, &OvExc_OSError, false},
        {&OvExc_TabError, &OvExc_SyntaxError, true},
        {&OvExc_UnicodeDecodeError, &OvExc_ValueError, true},
        {&OvExc_KeyError, &OvExc_LookupError, true},
        {&OvExc_NotImplementedError, &OvExc_RuntimeError, true},
        {&OvExc_UnboundLocalError, &OvExc_NameError, true},
        {&OvExc_ZeroDivisionError, &OvExc_ArithmeticError, true},
        {&OvExc_BytesWarning, &OvExc_Warning, true},
        {&OvExc_Warning, &OvExc_StandardError, false},
    };
    // The false rows matter as much as the true ones: IOError and OSError are not subclasses of
    // one another here, and StopIteration sits under Exception but outside StandardError.
    for (const auto &r : rows)
        EXPECT_EQ(OvType_IsSubtype((OvTypeObject *)*r.sub, (OvTypeObject *)*r.base), r.is_sub)
            << ((OvTypeObject *)*r.sub)->tp_name << " < " << ((OvTypeObject *)*r.base)->tp_name;
    EXPECT_STREQ(((OvTypeObject *)OvExc_StandardError)->tp_doc,
                 "Base class for all standard Orvane exceptions that do not represent\n"
                 "interpreter exiting.");
}

TEST_F(ExcClasses, BaseExceptionArgsMessageAndTexts)
{
    OvObject *none = tuple("()");
    OvObject *one = tuple("(s)", "x");
    OvObject *two = tuple("(is)", 1, "x");
    OvObject *e0 = make(OvExc_ValueError, none);
    OvObject *e1 = make(OvExc_ValueError, one);
    OvObject *e2 = make(OvExc_ValueError, two);
    ASSERT_TRUE(e0 && e1 && e2);
    // No arguments give an empty text, one gives the text of that argument, and more give the repr
    // of the whole tuple.
    EXPECT_EQ(text_of(e0), "");
    EXPECT_EQ(text_of(e1), "x");
    EXPECT_EQ(text_of(e2), "(1, 'x')");
    // The repr is the class name followed by the repr of args, which is why a single argument
    // keeps its trailing comma.
    EXPECT_EQ(text_of(e0, true), "ValueError()");
    EXPECT_EQ(text_of(e1, true), "ValueError('x',)");
    EXPECT_EQ(text_of(e2, true), "ValueError(1, 'x')");
    EXPECT_EQ(attr(e2, "args"), "(1, 'x')");
    // The message is the single argument; with more it keeps its earlier value.
    OvBaseExceptionObject *b1 = (OvBaseExceptionObject *)e1, *b2 = (OvBaseExceptionObject *)e2;
    EXPECT_EQ(text_of(b1->message, true), "'x'");
    EXPECT_EQ(text_of(b2->message, true), "''");
    // A second initialisation replaces args and, with one argument, the message.
    ASSERT_EQ(Ov_TYPE(e2)->tp_init(e2, one, nullptr), 0);
    EXPECT_EQ(attr(e2, "args"), "('x',)");
    EXPECT_EQ(text_of(b2->message, true), "'x'");

    OvObject *kw = OvDict_New();
    OvObject *v = OvInt_FromLong(1);
    OvDict_SetItemString(kw, "x", v);
    EXPECT_EQ(make(OvExc_BaseException, none, kw), nullptr);
    EXPECT_EQ(error(), "TypeError: exceptions.BaseException does not take keyword arguments");
    // IOError has its own record with extra fields, so it is tried as well; the message must name
    // the class being made and not the base class.
    EXPECT_EQ(make(OvExc_IOError, none, kw), nullptr);
    EXPECT_EQ(error(), "TypeError: exceptions.IOError does not take keyword arguments");
    for (OvObject *o : {none, one, two, e0, e1, e2, kw, v})
        Ov_DECREF(o);
}

TEST_F(ExcClasses, KeyErrorShowsItsSingleKeyAsRepr)
{
    // The first row is the reason for the rule: an empty string as the key would otherwise give an
    // empty text. The rule applies to exactly one argument; none or two fall back to the ordinary
    // text.
    static const struct {
        const char *format;
        const char *text;
    } rows[] = {
        {"(s)", "''"},
        {"()", ""},
        {"(i)", "1"},
        {"(ii)", "(1, 2)"},
    };
    for (const auto &r : rows) {
        // The character after the parenthesis picks the argument type. The other formats are all
        // passed 1 and 2, and one that needs fewer ignores the rest.
        OvObject *args = r.format[1] == 's' ? tuple(r.format, "")
                                            : tuple(r.format, 1, 2);
        OvObject *e = make(OvExc_KeyError, args);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(text_of(e), r.text) << r.format;
        Ov_DECREF(e);
        Ov_DECREF(args);
    }
}

TEST_F(ExcClasses, StopIterationValueAndSystemExitCode)
{
    OvObject *none = tuple("()"), *one = tuple("(i)", 1), *two = tuple("(ii)", 1, 2);
    OvObject *s0 = make(OvExc_StopIteration, none), *s2 = make(OvExc_StopIteration, two);
    // The value is the first argument, or None without arguments; further arguments are ignored,
    // so (1, 2) gives 1.
    EXPECT_EQ(attr(s0, "value"), "None");
    EXPECT_EQ(attr(s2, "value"), "1");
    OvObject *x0 = make(OvExc_SystemExit, none), *x1 = make(OvExc_SystemExit, one),
             *x2 = make(OvExc_SystemExit, two);
    EXPECT_EQ(attr(x0, "code"), "None");
    EXPECT_EQ(attr(x1, "code"), "1");
    // Unlike the value of StopIteration, the code keeps several arguments together as the whole
    // tuple.
    EXPECT_EQ(attr(x2, "code"), "(1, 2)");
    // Without arguments a second initialisation leaves the code alone.
    ASSERT_EQ(Ov_TYPE(x1)->tp_init(x1, none, nullptr), 0);
    EXPECT_EQ(attr(x1, "code"), "1");

    // The helper is given the value itself rather than an argument tuple.
    OvObject *st = OvStopIteration_Create(Ov_None);
    ASSERT_NE(st, nullptr) << error();
    EXPECT_EQ(Ov_TYPE(st), (OvTypeObject *)OvExc_StopIteration);
    EXPECT_EQ(attr(st, "value"), "None");
    Ov_DECREF(st);
    for (OvObject *o : {none, one, two, s0, s2, x0, x1, x2})
        Ov_DECREF(o);
}

TEST_F(ExcClasses, EnvironmentErrorFamily)
{
    OvObject *three = tuple("(iss)", 2, "No such file", "a.txt");
    OvObject *e = make(OvExc_IOError, three);
    ASSERT_NE(e, nullptr);
    // With three arguments the filename is kept only in its own field and args is cut to the first
    // two.
    EXPECT_EQ(attr(e, "args"), "(2, 'No such file')");
    EXPECT_EQ(attr(e, "errno"), "2");
    EXPECT_EQ(attr(e, "strerror"), "'No such file'");
    EXPECT_EQ(attr(e, "filename"), "'a.txt'");
    EXPECT_EQ(text_of(e), "[Errno 2] No such file: 'a.txt'");
    OvObject *red = OvObject_CallMethod(e, "__reduce__", nullptr);
    ASSERT_NE(red, nullptr) << error();
    // Pickling puts the filename back as the third argument, since args alone would lose it when
    // the object is rebuilt.
    EXPECT_EQ(reduced(red, OvExc_IOError), "(2, 'No such file', 'a.txt')");
    Ov_DECREF(red);
    Ov_DECREF(e);

    OvObject *pair = tuple("(is)", 13, "denied");
    e = make(OvExc_OSError, pair);
    // Without a filename the text stops after the error message and shows no trailing colon.
    EXPECT_EQ(text_of(e), "[Errno 13] denied");
    EXPECT_EQ(attr(e, "filename"), "None");
    Ov_DECREF(e);

    // One or four arguments leave the fields unset, and the text falls back to the args.
    OvObject *one = tuple("(s)", "odd"), *four = tuple("(iiii)", 1, 2, 3, 4);
    e = make(OvExc_IOError, one);
    EXPECT_EQ(attr(e, "errno"), "None");
    EXPECT_EQ(text_of(e), "odd");
    Ov_DECREF(e);
    e = make(OvExc_EnvironmentError, four);
    EXPECT_EQ(attr(e, "strerror"), "None");
    EXPECT_EQ(text_of(e), "(1, 2, 3, 4)");
    Ov_DECREF(e);
    // A filename alone still gives the numbered form, with None for the missing parts.
    e = make(OvExc_IOError, one);
    OvObject *fn = OvString_FromString("f");
    // The filename is assigned after construction, so errno and strerror are still unset when the
    // text is made.
    ASSERT_EQ(OvObject_SetAttrString(e, "filename", fn), 0);
    EXPECT_EQ(text_of(e), "[Errno None] None: 'f'");
    Ov_DECREF(e);
    for (OvObject *o : {three, pair, one, four, fn})
        Ov_DECREF(o);
}

TEST_F(ExcClasses, WindowsErrorMapsItsCodeToAnErrno)
{
    // Several codes may share one errno: 2 and 3 both give 2, and 5 and 36 both give 13. The last
    // three rows, 99999, -1 and 0, all come out as 22.
    static const struct {
        Ov_long code;
        const char *errno_repr;
    } rows[] = {
        {5, "13"}, {2, "2"}, {3, "2"}, {145, "41"}, {195, "8"}, {1816, "12"},
        {36, "13"}, {183, "17"}, {99999, "22"}, {-1, "22"}, {0, "22"},
    };
    for (const auto &r : rows) {
        // The cast is needed because the "i" format reads an int from the variable arguments,
        // whatever the width of Ov_long.
        OvObject *args = tuple("(is)", (int)r.code, "text");
        OvObject *e = make(OvExc_WindowsError, args);
        ASSERT_NE(e, nullptr) << r.code;
        EXPECT_EQ(attr(e, "errno"), r.errno_repr) << r.code;
        // The original code stays readable next to the errno derived from it.
        EXPECT_EQ(attr(e, "winerror"), std::to_string(r.code)) << r.code;
        Ov_DECREF(e);
        Ov_DECREF(args);
    }
    OvObject *args = tuple("(iss)", 5, "Access is denied", "c:\\x");
    OvObject *e = make(OvExc_WindowsError, args);
    // The number shown is the Windows code 5, not the errno 13 it maps to. The filename appears as
    // its repr, so the single backslash of the path is doubled in the text, and doubled once more
    // in this literal.
    EXPECT_EQ(text_of(e), "[Error 5] Access is denied: 'c:\\\\x'");
    Ov_DECREF(e);
    Ov_DECREF(args);
    args = tuple("(is)", 5, "Access is denied");
    e = make(OvExc_WindowsError, args);
    EXPECT_EQ(text_of(e), "[Error 5] Access is denied");
    Ov_DECREF(e);
    Ov_DECREF(args);
    // The first argument must be an integer.
    args = tuple("(ss)", "five", "x");
    EXPECT_EQ(make(OvExc_WindowsError, args), nullptr);
    EXPECT_EQ(error(), "TypeError: an integer is required");
    Ov_DECREF(args);
}

TEST_F(ExcClasses, SyntaxErrorTexts)
{
    // Each row builds its argument tuple through a function, called when the row is tested; the
    // loop then owns the tuple and releases it.
    static const struct {
        const char *what;
        OvObject *(*args)();
        const char *text;
    } rows[] = {
        {"path and line", [] { return Ov_BuildValue("(s(siis))", "m", "a\\b\\c.ov", 3, 1, "t"); },
         "m (c.ov, line 3)"},
        {"non-str filename", [] { return Ov_BuildValue("(s(iiis))", "m", 5, 3, 1, "t"); },
         "m (line 3)"},
        {"no line", [] { return Ov_BuildValue("(s(sOis))", "m", "x.ov", Ov_None, 1, "t"); },
         "m (x.ov)"},
        {"neither", [] { return Ov_BuildValue("(s(OOOO))", "m", Ov_None, Ov_None, Ov_None, Ov_None); },
         "m"},
        {"message only", [] { return Ov_BuildValue("(s)", "m"); }, "m"},
        {"no message", [] { return Ov_BuildValue("()"); }, "None"},
        {"non-str message", [] { return Ov_BuildValue("(i)", 7); }, "7"},
    };
    for (const auto &r : rows) {
        OvObject *args = r.args();
        ASSERT_NE(args, nullptr) << r.what;
        OvObject *e = make(OvExc_SyntaxError, args);
        ASSERT_NE(e, nullptr) << r.what << ": " << error();
        // The text shows only the last part of the path, so a\b\c.ov becomes c.ov. A filename that
        // is not a string or a line that is None is left out, and with both gone the parentheses
        // vanish too.
        EXPECT_EQ(text_of(e), r.text) << r.what;
        Ov_DECREF(e);
        Ov_DECREF(args);
    }
    OvObject *args = Ov_BuildValue("(s(siis))", "m", "a\\b\\c.ov", 3, 1, "t");
    // The subclass TabError is used here to show that it fills the same fields as SyntaxError.
    OvObject *e = make(OvExc_TabError, args);
    EXPECT_EQ(attr(e, "msg"), "'m'");
    // The attribute keeps the full path; only the text shortens it.
    EXPECT_EQ(attr(e, "filename"), "'a\\\\b\\\\c.ov'");
    EXPECT_EQ(attr(e, "lineno"), "3");
    EXPECT_EQ(attr(e, "offset"), "1");
    EXPECT_EQ(attr(e, "text"), "'t'");
    // No argument sets this field, so it stays None.
    EXPECT_EQ(attr(e, "print_file_and_line"), "None");
    Ov_DECREF(e);
    Ov_DECREF(args);

    // The location needs four items: filename, line, offset and source text. With the text
    // missing, construction fails instead of filling in a default.
    args = Ov_BuildValue("(s(sii))", "m", "f", 3, 1);
    EXPECT_EQ(make(OvExc_SyntaxError, args), nullptr);
    EXPECT_EQ(error(), "IndexError: tuple index out of range");
    Ov_DECREF(args);
    // The location is converted with tuple(): a list serves.
    args = Ov_BuildValue("(s[siis])", "m", "f.ov", 9, 1, "t");
    e = make(OvExc_SyntaxError, args);
    EXPECT_EQ(text_of(e), "m (f.ov, line 9)");
    Ov_DECREF(e);
    Ov_DECREF(args);
}

TEST_F(ExcClasses, UnicodeDecodeErrorTextsAndHelpers)
{
    // The end is exclusive, so 0 to 2 is printed as 0-1. One byte inside the object is shown by
    // value. The last row also covers one position, but it lies past the two bytes, so there is no
    // value to show and the range form 2-2 is used.
    static const struct {
        Ov_ssize_t start, end;
        const char *text;
    } rows[] = {
        {0, 1, "'utf-8' codec can't decode byte 0xff in position 0: bad"},
        {1, 2, "'utf-8' codec can't decode byte 0x41 in position 1: bad"},
        {0, 2, "'utf-8' codec can't decode bytes in position 0-1: bad"},
        {2, 3, "'utf-8' codec can't decode bytes in position 2-2: bad"},
    };
    for (const auto &r : rows) {
        // The literal is split in two because A is a hexadecimal digit: written together, it would
        // be read as part of the \xff escape.
        OvObject *args = Ov_BuildValue("(ss#nns)", "utf-8", "\xff" "A", 2, r.start, r.end, "bad");
        OvObject *e = make(OvExc_UnicodeDecodeError, args);
        ASSERT_NE(e, nullptr) << error();
        EXPECT_EQ(text_of(e), r.text);
        Ov_DECREF(e);
        Ov_DECREF(args);
    }

    // Both positions lie outside the three bytes on purpose. The casts match the "n" format, which
    // reads an Ov_ssize_t.
    OvObject *args = Ov_BuildValue("(ss#nns)", "ascii", "abc", 3, (Ov_ssize_t)-4, (Ov_ssize_t)9,
                                   "why");
    OvObject *e = make(OvExc_UnicodeDecodeError, args);
    ASSERT_NE(e, nullptr);
    // The attribute still holds the value as given; the limits are applied only by the helper
    // functions below.
    EXPECT_EQ(attr(e, "start"), "-4");
    // Starting from 99 shows that the helpers really write their results.
    Ov_ssize_t start = 99, end = 99;
    EXPECT_EQ(OvUnicodeDecodeError_GetStart(e, &start), 0);
    EXPECT_EQ(OvUnicodeDecodeError_GetEnd(e, &end), 0);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 3);
    // Over three bytes the start is held to 0 through 2 and the end to 1 through 3. So 7 is read
    // back as 2, and -7 as 1.
    OvUnicodeDecodeError_SetStart(e, 7);
    OvUnicodeDecodeError_SetEnd(e, -7);
    EXPECT_EQ(OvUnicodeDecodeError_GetStart(e, &start), 0);
    EXPECT_EQ(OvUnicodeDecodeError_GetEnd(e, &end), 0);
    EXPECT_EQ(start, 2);
    EXPECT_EQ(end, 1);
    EXPECT_EQ(take_text(OvUnicodeDecodeError_GetEncoding(e)), "ascii");
    EXPECT_EQ(take_text(OvUnicodeDecodeError_GetObject(e)), "abc");
    EXPECT_EQ(OvUnicodeDecodeError_SetReason(e, "new"), 0);
    EXPECT_EQ(take_text(OvUnicodeDecodeError_GetReason(e)), "new");
    OvObject *num = OvInt_FromLong(1);
    // The assignment of a wrong type succeeds; it is the helper reading the field that checks for
    // a string and raises.
    ASSERT_EQ(OvObject_SetAttrString(e, "encoding", num), 0);
    EXPECT_EQ(OvUnicodeDecodeError_GetEncoding(e), nullptr);
    EXPECT_EQ(error(), "TypeError: encoding attribute must be str");
    Ov_DECREF(num);
    Ov_DECREF(e);
    Ov_DECREF(args);

    // Over an empty object both positions stay at 0, never before the object.
    args = Ov_BuildValue("(ss#nns)", "ascii", "", 0, (Ov_ssize_t)0, (Ov_ssize_t)0, "why");
    e = make(OvExc_UnicodeDecodeError, args);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(OvUnicodeDecodeError_GetStart(e, &start), 0);
    EXPECT_EQ(OvUnicodeDecodeError_GetEnd(e, &end), 0);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 0);
    // The last position is printed as the end less 1, which for an end of 0 is -1; hence the two
    // dashes.
    EXPECT_EQ(text_of(e), "'ascii' codec can't decode bytes in position 0--1: why");
    Ov_DECREF(e);
    Ov_DECREF(args);

    // Arguments of the wrong types fail with the parser's messages and leave the fields null.
    args = Ov_BuildValue("(iiiii)", 1, 2, 3, 4, 5);
    // Creation and initialisation are called separately so that the object is still at hand after
    // the failed init. Going through make would give back only a null pointer.
    e = ((OvTypeObject *)OvExc_UnicodeDecodeError)->tp_new(
        (OvTypeObject *)OvExc_UnicodeDecodeError, args, nullptr);
    EXPECT_EQ(Ov_TYPE(e)->tp_init(e, args, nullptr), -1);
    EXPECT_EQ(error(), "TypeError: argument 1 must be str, not int");
    // Reading a field that was never filled is an error reported by the helper, not a crash on the
    // null.
    EXPECT_EQ(OvUnicodeDecodeError_GetReason(e), nullptr);
    EXPECT_EQ(error(), "TypeError: reason attribute not set");
    // Never initialised: the empty text.
    EXPECT_EQ(text_of(e), "");
    Ov_DECREF(e);
    Ov_DECREF(args);
}

TEST_F(ExcClasses, ReduceAndSetstate)
{
    OvObject *args = tuple("(i)", 1);
    OvObject *e = make(OvExc_ValueError, args);
    OvObject *red = OvObject_CallMethod(e, "__reduce__", nullptr);
    // With no instance attributes the result has just the class and the arguments.
    EXPECT_EQ(reduced(red, OvExc_ValueError), "(1,)");
    Ov_XDECREF(red);

    OvObject *state = OvDict_New();
    OvObject *v = OvInt_FromLong(5);
    OvDict_SetItemString(state, "extra", v);
    // The entries of the state become attributes of the exception, and the next __reduce__ then
    // carries the instance dictionary as a third part.
    OvObject *r = OvObject_CallMethod(e, "__setstate__", "(O)", state);
    ASSERT_EQ(r, Ov_None) << error();
    Ov_DECREF(r);
    EXPECT_EQ(attr(e, "extra"), "5");
    red = OvObject_CallMethod(e, "__reduce__", nullptr);
    EXPECT_EQ(reduced(red, OvExc_ValueError), "(1,), {'extra': 5}");
    Ov_XDECREF(red);
    // None is accepted as a state, while anything else that is not a dictionary, such as 3 below,
    // is refused.
    r = OvObject_CallMethod(e, "__setstate__", "(O)", Ov_None);
    EXPECT_EQ(r, Ov_None);
    Ov_XDECREF(r);
    EXPECT_EQ(OvObject_CallMethod(e, "__setstate__", "(i)", 3), nullptr);
    EXPECT_EQ(error(), "TypeError: state is not a dictionary");
    for (OvObject *o : {args, e, state, v})
        Ov_DECREF(o);
}

TEST_F(ExcClasses, AttributeDescriptors)
{
    OvObject *args = tuple("(ii)", 1, 2);
    OvObject *e = make(OvExc_Exception, args);
    // Items and slices read the arguments.
    OvObject *item = OvSequence_GetItem(e, 1);
    EXPECT_EQ(text_of(item, true), "2");
    Ov_XDECREF(item);
    // The slot is called directly with the half-open range 0 to 1, so only the first argument
    // comes back, still as a tuple.
    OvObject *slice = Ov_TYPE(e)->tp_as_sequence->sq_slice(e, 0, 1);
    EXPECT_EQ(text_of(slice, true), "(1,)");
    Ov_XDECREF(slice);

    OvObject *lst = Ov_BuildValue("[ii]", 3, 4);
    // The assigned list is turned into a tuple, as the next check shows.
    ASSERT_EQ(OvObject_SetAttrString(e, "args", lst), 0);
    EXPECT_EQ(attr(e, "args"), "(3, 4)");
    // Setting an attribute to null is the request to delete it.
    EXPECT_EQ(OvObject_SetAttrString(e, "args", nullptr), -1);
    EXPECT_EQ(error(), "TypeError: args may not be deleted");

    // Reading gives an empty dictionary even though no attribute was ever added to this object.
    EXPECT_EQ(attr(e, "__dict__"), "{}");
    EXPECT_EQ(OvObject_SetAttrString(e, "__dict__", nullptr), -1);
    EXPECT_EQ(error(), "TypeError: __dict__ may not be deleted");
    EXPECT_EQ(OvObject_SetAttrString(e, "__dict__", lst), -1);
    EXPECT_EQ(error(), "TypeError: __dict__ must be a dictionary");

    // message: the field, then an assigned value from the dict, then gone after deletion.
    OvObject *one = tuple("(s)", "m");
    OvObject *m = make(OvExc_Exception, one);
    EXPECT_EQ(attr(m, "message"), "'m'");
    OvObject *five = OvInt_FromLong(5);
    ASSERT_EQ(OvObject_SetAttrString(m, "message", five), 0);
    EXPECT_EQ(attr(m, "message"), "5");
    // The assigned value sits in the instance dictionary and hides the original 'm'.
    EXPECT_EQ(attr(m, "__dict__"), "{'message': 5}");
    ASSERT_EQ(OvObject_SetAttrString(m, "message", nullptr), 0);
    EXPECT_EQ(attr(m, "__dict__"), "{}");
    // The original 'm' does not come back after the deletion; reading fails until a new value is
    // assigned.
    EXPECT_EQ(attr(m, "message"), "<error: AttributeError: message attribute was deleted>");
    ASSERT_EQ(OvObject_SetAttrString(m, "message", five), 0);
    EXPECT_EQ(attr(m, "message"), "5");
    for (OvObject *o : {args, e, lst, one, m, five})
        Ov_DECREF(o);
}

TEST_F(ExcClasses, MessageAndItemAccessWarn)
{
    // Collects the warning output from here on. Each take() returns what has gathered since the
    // last one, so every check sees only its own warnings.
    warnfix::Capture warnings(interp);
    OvObject *args = tuple("(si)", "m", 2);
    OvObject *e = make(OvExc_Exception, args);
    // Reading the message field warns every time; an assigned message does not.
    EXPECT_EQ(attr(e, "message"), "''");
    EXPECT_EQ(attr(e, "message"), "''");
    const std::string deprecated =
        "sys:1: DeprecationWarning: BaseException.message has been deprecated as of Orvane 2.6\n";
    EXPECT_EQ(warnings.take(), deprecated + deprecated);
    OvObject *item = OvSequence_GetItem(e, 0);
    Ov_XDECREF(item);
    EXPECT_EQ(warnings.take(), "");  // item access warns only under -3
    // This flag is global, so the test has to set it back to 0 before it ends.
    Ov_Ov3kWarningFlag = 1;
    item = OvSequence_GetItem(e, 1);
    Ov_XDECREF(item);
    OvObject *slice = OvSequence_GetSlice(e, 0, 1);
    Ov_XDECREF(slice);
    EXPECT_EQ(warnings.take(),
              "sys:1: DeprecationWarning: __getitem__ not supported for exception classes in "
              "3.x; use args attribute\n"
              "sys:1: DeprecationWarning: __getslice__ not supported for exception classes in "
              "3.x; use args attribute\n");
    // Under this action a warning is raised as an exception, so the access that caused it must
    // fail and return null.
    warnings.set_action("error");
    EXPECT_EQ(OvSequence_GetItem(e, 0), nullptr);
    EXPECT_EQ(OvErr_ExceptionMatches(OvExc_DeprecationWarning), 1);
    OvErr_Clear();
    // With the flag off again, the message warning still fires: it does not depend on the flag as
    // item access does.
    Ov_Ov3kWarningFlag = 0;
    EXPECT_EQ(OvObject_GetAttrString(e, "message"), nullptr);
    EXPECT_EQ(OvErr_ExceptionMatches(OvExc_DeprecationWarning), 1);
    OvErr_Clear();
    Ov_DECREF(e);
    Ov_DECREF(args);
}

TEST_F(ExcClasses, StartUpStepsPublishTheClassesAndMakeTheSharedInstances)
{
    // Two plain dictionaries take the place of the module and builtins namespaces, and each must
    // receive all fifty names.
    OvObject *mod = OvDict_New(), *builtins = OvDict_New();
    ASSERT_EQ(_OvExc_AddClasses(mod, builtins), 0);
    EXPECT_EQ(OvDict_Size(mod), 50);
    EXPECT_EQ(OvDict_Size(builtins), 50);
    // Compares pointers, so the published entry must be the very class object that C++ code uses.
    EXPECT_EQ(OvDict_GetItemString(builtins, "WindowsError"), OvExc_WindowsError);
    EXPECT_EQ(OvDict_GetItemString(mod, "StopAsyncIteration"), OvExc_StopAsyncIteration);
    Ov_DECREF(mod);
    Ov_DECREF(builtins);

    // The two instances are made ahead of time, so that raising them later needs no new object.
    _OvExc_MakeSharedInstances();
    ASSERT_NE(OvExc_MemoryErrorInst, nullptr);
    EXPECT_EQ(Ov_TYPE(OvExc_MemoryErrorInst), (OvTypeObject *)OvExc_MemoryError);
    EXPECT_EQ(attr(OvExc_MemoryErrorInst, "args"), "()");
    EXPECT_EQ(text_of(((OvBaseExceptionObject *)OvExc_MemoryErrorInst)->message, true), "''");
    // The recursion error has no class of its own here: it is a RuntimeError, recognisable by its
    // argument.
    EXPECT_EQ(Ov_TYPE(OvExc_RecursionErrorInst), (OvTypeObject *)OvExc_RuntimeError);
    EXPECT_EQ(attr(OvExc_RecursionErrorInst, "args"), "('maximum recursion depth exceeded',)");
    _OvExc_Fini();
    EXPECT_EQ(OvExc_MemoryErrorInst, nullptr);
    EXPECT_EQ(OvExc_RecursionErrorInst, nullptr);
}

TEST_F(ExcClasses, InitCreatesTheModuleAndFillsTheBuiltins)
{
    // The builtins module must exist before the init step, which also publishes the classes there,
    // as the check through b below shows.
    OvObject *b = OvImport_AddModule("__builtin__");
    ASSERT_NE(b, nullptr);
    _OvExc_Init();
    // The init step hands back no status here, so a failure can only be seen through the pending
    // exception.
    ASSERT_EQ(OvErr_Occurred(), nullptr) << error();
    OvObject *m = OvDict_GetItemString(interp->modules, "exceptions");
    ASSERT_NE(m, nullptr);
    OvObject *d = OvModule_GetDict(m);
    EXPECT_EQ(OvDict_GetItemString(d, "KeyError"), OvExc_KeyError);
    // Only the first 44 characters, the opening sentence, are compared, so the rest of the text
    // may change freely.
    EXPECT_EQ(str(OvDict_GetItemString(d, "__doc__")).substr(0, 44),
              "Orvane's standard exception class hierarchy.");
    EXPECT_EQ(OvDict_GetItemString(OvModule_GetDict(b), "BytesWarning"), OvExc_BytesWarning);
    EXPECT_NE(OvExc_RecursionErrorInst, nullptr);
    // Drops the shared instances that the init step made, so they do not carry over into the next
    // test.
    _OvExc_Fini();
}

}  // namespace
