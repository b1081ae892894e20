// The methods of unicode, driven through the method table: a table of calls and the rendered
// answers, then the identity rules (self returned only for exact unicode) and the codec methods.
#include "codecfixture.h"
#include "gcfixture.h"
#include <algorithm>

namespace {

// Calls unicode methods the way a script would and compares the outcome as text, so a test can be
// a table of rows. For each row run() creates the object, and call() builds the argument tuple
// with make(), looks the method up by name and calls it. Then render() turns the result into text
// and releases it, while a failure comes back as its exception text. Tests that need object
// identity or method flags bypass the table, and a derived fixture further down captures stderr to
// look at warnings.
class UniMethods : public CodecTest {
protected:
    // An argument of a call: an int, a unicode or str made from text, None, or a tuple of
    // unicode texts separated by '|'.
    struct Arg {
        // Selects which other field counts: 'i' reads i; 'u', 's' and 't' read text; 'n' reads
        // neither.
        char kind;  // 'i', 'u', 's', 'n', 't'
        long long i;
        const char *text;
    };
    static Arg I(long long v) { return {'i', v, nullptr}; }
    static Arg U(const char *t) { return {'u', 0, t}; }
    static Arg S(const char *t) { return {'s', 0, t}; }
    static Arg None() { return {'n', 0, nullptr}; }
    static Arg T(const char *t) { return {'t', 0, t}; }

    // Returns a new reference in every branch, which call() passes on to the argument tuple.
    static OvObject *make(const Arg &a)
    {
        switch (a.kind) {
        case 'i':
            return OvInt_FromLong((Ov_long)a.i);
        case 'u':
            return u(a.text);
        case 's':
            return OvString_FromString(a.text);
        case 't': {
            OvObject *list = OvList_New(0);
            std::string all = a.text, piece;
            size_t start = 0;
            // For "x|a" the first bar is at 1, giving "x" and a new start of 2; the next search
            // finds no bar, so the rest, "a", is the last item. Empty text still yields one empty
            // item, so an empty tuple cannot be written this way.
            while (true) {
                size_t bar = all.find('|', start);
                OvObject *item = u(all.substr(start, bar - start).c_str());
                OvList_Append(list, item);
                // The list keeps its own reference to the item, so the local one is dropped.
                Ov_DECREF(item);
                if (bar == std::string::npos)
                    break;
                start = bar + 1;
            }
            OvObject *t = OvList_AsTuple(list);
            Ov_DECREF(list);
            return t;
        }
        default:
            // None is a shared object; taking a reference here lets the tuple release it like any
            // other argument.
            Ov_INCREF(Ov_None);
            return Ov_None;
        }
    }

    // The answer as text: unicode by show(), str as 'str:..', bools, numbers, sequences as
    // [a|b], failures as "Class: message".
    static std::string render(OvObject *r)
    {
        // A null result means that the call failed and left an exception, which becomes the
        // answer.
        if (r == nullptr)
            return raised();
        std::string out;
        if (OvUnicode_Check(r)) {
            out = show(r);
        } else if (OvBool_Check(r)) {
            out = r == Ov_True ? "True" : "False";
        } else if (OvString_Check(r)) {
            // Reads up to the first zero byte, so a str with an embedded zero would be shown cut
            // short.
            out = std::string("str:") + OvString_AS_STRING(r);
        } else if (OvTuple_Check(r) || OvList_Check(r)) {
            out = "[";
            OvObject *fast = OvSequence_Fast(r, "");
            for (Ov_ssize_t k = 0; k < OvSequence_Fast_GET_SIZE(fast); k++) {
                OvObject *item = OvSequence_Fast_GET_ITEM(fast, k);
                // The item is borrowed from the sequence while render() releases what it is given;
                // without this extra reference the container would be left with a dead item.
                Ov_INCREF(item);
                // The separator goes before each item but the first, so two empty strings followed
                // by "a,b" show as [||a,b].
                out += (k ? "|" : "") + render(item);
            }
            Ov_DECREF(fast);
            out += "]";
        } else {
            OvObject *repr = OvObject_Repr(r);
            out = repr ? OvString_AS_STRING(repr) : "?";
            Ov_XDECREF(repr);
        }
        // The result's reference ends here, so callers can pass a call's result straight in but
        // must not use it afterwards.
        Ov_DECREF(r);
        return out;
    }

    static std::string call(OvObject *self, const char *name, std::initializer_list<Arg> args)
    {
        // The tuple takes over each reference from make(), so releasing the tuple releases the
        // arguments too.
        OvObject *t = OvTuple_New((Ov_ssize_t)args.size());
        Ov_ssize_t k = 0;
        for (const Arg &a : args)
            OvTuple_SET_ITEM(t, k++, make(a));
        OvObject *meth = OvObject_GetAttrString(self, name);
        // A missing method is reported as text like any other failure, after the unused arguments
        // are released.
        if (meth == nullptr) {
            Ov_DECREF(t);
            return raised();
        }
        OvObject *r = OvObject_Call(meth, t, nullptr);
        Ov_DECREF(meth);
        Ov_DECREF(t);
        return render(r);
    }

    // The argument list does not own its elements, so rows belong directly in the braces of a
    // run() call and should not be stored for later.
    struct Case {
        const char *self;
        const char *method;
        std::initializer_list<Arg> args;
        const char *want;
    };

    void run(std::initializer_list<Case> cases)
    {
        for (const Case &c : cases) {
            OvObject *self = u(c.self);
            // The object and method are added to the message because all rows share this one
            // check.
            EXPECT_EQ(call(self, c.method, c.args), c.want) << "u'" << c.self << "'." << c.method;
            Ov_DECREF(self);
        }
    }
};

TEST_F(UniMethods, TableOrderAndFlags)
{
    // "format" and the two formatter-parser helpers come with the format-method engine.
    const std::vector<std::string> order = {
        "encode", "replace", "split", "rsplit", "join", "capitalize", "title", "center", "count",
        "expandtabs", "find", "partition", "index", "ljust", "lower", "lstrip", "decode", "rfind",
        "rindex", "rjust", "rstrip", "rpartition", "splitlines", "strip", "swapcase", "translate",
        "upper", "startswith", "endswith", "islower", "isupper", "istitle", "isspace", "isdecimal",
        "isdigit", "isnumeric", "isalpha", "isalnum", "zfill", "format", "__format__",
        "_formatter_field_name_split", "_formatter_parser", "__sizeof__", "__getnewargs__"};
    std::vector<std::string> have;
    // The table ends at the entry with a null name.
    for (OvMethodDef *m = OvUnicode_Type.tp_methods; m->ml_name != nullptr; m++) {
        have.push_back(m->ml_name);
        std::string name = m->ml_name;
        int flags = m->ml_flags;
        // The flags decide how arguments arrive: these three take a tuple plus keywords, the next
        // group a single object. Methods outside both groups have no flags checked.
        if (name == "encode" || name == "decode" || name == "format") {
            EXPECT_EQ(flags, METH_VARARGS | METH_KEYWORDS) << name;
        } else if (name == "join" || name == "partition" || name == "rpartition" || name == "translate") {
            EXPECT_EQ(flags, METH_O) << name;
        }
        // These three entries may go without a docstring; the others must have one.
        if (name != "_formatter_field_name_split" && name != "_formatter_parser" && name != "__getnewargs__") {
            EXPECT_NE(m->ml_doc, nullptr) << name;
        }
    }
    std::vector<std::string> want;
    for (const std::string &n : order) {
        // The three late names are expected only if the table already has them, so the test passes
        // with or without them. When present, they must still stand in the listed position.
        bool later = n == "format" || n == "_formatter_field_name_split" || n == "_formatter_parser";
        if (!later || std::find(have.begin(), have.end(), n) != have.end())
            want.push_back(n);
    }
    // Comparing whole lists catches a missing, extra or misplaced method at once.
    EXPECT_EQ(have, want);
}

TEST_F(UniMethods, SearchingAndCounting)
{
    // An empty string is found at each of the four positions 0 to 3 of "abc", yet zero times from
    // start 5, where startswith() still says True. Negative ends count from the end: in "abcabc"
    // an end of -1 means 5, so the range from 1 is "bcab" with one "bc", and an end of -2 means 4,
    // so the last "b" of "abca" is at 1. None as a bound means the default.
    run({
        {"abc", "count", {U("")}, "4"},
        {"abc", "count", {U(""), I(5)}, "0"},
        {"abcabc", "count", {S("bc"), I(1), I(-1)}, "1"},
        {"abc", "find", {U("c"), None(), None()}, "2"},
        {"abc", "find", {U("d")}, "-1"},
        {"abcabc", "rfind", {U("b")}, "4"},
        {"abcabc", "rfind", {U("b"), I(0), I(-2)}, "1"},
        {"abc", "index", {U("d")}, "ValueError: substring not found"},
        {"abc", "rindex", {U("a")}, "0"},
        {"abc", "find", {U("a"), S("x")}, "TypeError: slice indices must be integers or None or have an __index__ method"},
        {"abc", "find", {I(1)}, "TypeError: coercing to Unicode: need string or buffer, int found"},
        {"abc", "startswith", {U(""), I(5)}, "True"},
        {"abc", "startswith", {T("x|a")}, "True"},
        {"abc", "startswith", {T("x|y")}, "False"},
        {"abc", "endswith", {S("bc")}, "True"},
        {"abc", "endswith", {U("ab"), I(0), I(2)}, "True"},
        {"abc", "startswith", {I(5)}, "TypeError: startswith first arg must be str, unicode, or tuple, not int"},
        {"abc", "endswith", {None()}, "TypeError: endswith first arg must be str, unicode, or tuple, not NoneType"},
    });
}

TEST_F(UniMethods, PaddingAndTabs)
{
    // Centering with three fill characters cannot be even: width 6 puts one on the left and two on
    // the right, width 5 puts two on the left and one on the right. zfill() keeps a sign in front
    // of the zeros. With tab size 4, "a" gets three spaces and "bc" two; a newline restarts the
    // column, so in the default-size row "c" again gets seven. Tab size 0 drops the tab.
    run({
        {"abc", "center", {I(6), U("*")}, "*abc**"},
        {"ab", "center", {I(5)}, "  ab "},
        {"abc", "center", {I(5), U("xy")}, "TypeError: The fill character must be exactly one character long"},
        {"abc", "center", {I(5), I(7)}, "TypeError: The fill character cannot be converted to Unicode"},
        {"ab", "ljust", {I(4), S("-")}, "ab--"},
        {"ab", "rjust", {I(4)}, "  ab"},
        {"-42", "zfill", {I(5)}, "-0042"},
        {"+", "zfill", {I(3)}, "+00"},
        {"abc", "zfill", {I(2)}, "abc"},
        {"a\tbc\td", "expandtabs", {I(4)}, "a   bc  d"},
        {"a\tb\nc\td", "expandtabs", {}, "a       b<000a>c       d"},
        {"a\tb", "expandtabs", {I(0)}, "ab"},
    });
}

TEST_F(UniMethods, StrippingSplittingReplacing)
{
    // Splitting without a separator merges runs of blanks and drops them at the ends, and a
    // limited rsplit() cuts from the right. A carriage return plus newline ends one line, not two.
    // When rpartition() finds nothing, the text comes last, after two empty strings. Replacing an
    // empty string inserts before each character and at the end, four times in "abc"; a limit of 2
    // stops after the one before "b".
    run({
        {"xxhixx", "strip", {U("x")}, "hi"},
        {"hi", "strip", {S("h")}, "i"},
        {"hi", "strip", {I(5)}, "TypeError: strip arg must be None, unicode or str"},
        {"hi", "lstrip", {I(5)}, "TypeError: lstrip arg must be None, unicode or str"},
        {"  hi \t", "strip", {}, "hi"},
        {"  hi ", "lstrip", {None()}, "hi "},
        {"  hi ", "rstrip", {}, "  hi"},
        {"aaa", "strip", {U("a")}, ""},
        {" a  b ", "split", {}, "[a|b]"},
        {"a,b,c", "split", {U(","), I(1)}, "[a|b,c]"},
        {"a,b,c", "rsplit", {S(","), I(1)}, "[a,b|c]"},
        {"a,b", "split", {U("")}, "ValueError: empty separator"},
        {"a b c", "rsplit", {None(), I(1)}, "[a b|c]"},
        {"a\nb\r\nc", "splitlines", {}, "[a|b|c]"},
        {"a\nb", "splitlines", {I(1)}, "[a<000a>|b]"},
        {"a,b", "partition", {U(",")}, "[a|,|b]"},
        {"a,b", "rpartition", {U(";")}, "[||a,b]"},
        {"aaa", "replace", {U("a"), U("b"), I(2)}, "bba"},
        {"abc", "replace", {U(""), S("-")}, "-a-b-c-"},
        {"abc", "replace", {U(""), U("-"), I(2)}, "-a-bc"},
        {"-", "join", {T("a|b|c")}, "a-b-c"},
    });
}

TEST_F(UniMethods, CaseAndPredicates)
{
    // U+01C6 has a titlecase form, U+01C5, that is distinct from its uppercase, so one character
    // can satisfy istitle() and fail isupper(). The no-break space counts as space, the zero-width
    // space does not.
    OvObject *dz = u16({0x1C6}), *title = u16({0x1C5}), *nbsp = u16({0xA0}), *zwsp = u16({0x200B});
    EXPECT_EQ(render(OvObject_CallMethod(dz, "title", nullptr)), "<01c5>");
    EXPECT_EQ(render(OvObject_CallMethod(title, "istitle", nullptr)), "True");
    EXPECT_EQ(render(OvObject_CallMethod(title, "isupper", nullptr)), "False");
    EXPECT_EQ(render(OvObject_CallMethod(nbsp, "isspace", nullptr)), "True");
    EXPECT_EQ(render(OvObject_CallMethod(zwsp, "isspace", nullptr)), "False");
    for (OvObject *o : {dz, title, nbsp, zwsp})
        Ov_DECREF(o);
    // title() starts a new word after any uncased character, the apostrophe included. isupper()
    // and islower() ignore digits but need at least one cased letter, so "1" fails, and the empty
    // string fails the predicates tried on it. The superscript two (0xb2) is a digit but not a
    // decimal, and the fraction one half (0xbd) is numeric.
    run({
        {"hello world", "title", {}, "Hello World"},
        {"they're bill's", "title", {}, "They'Re Bill'S"},
        {"hELLO wORLD", "capitalize", {}, "Hello world"},
        {"Hello", "swapcase", {}, "hELLO"},
        {"abc", "upper", {}, "ABC"},
        {"ABC", "lower", {}, "abc"},
        {"A1", "isupper", {}, "True"},
        {"1", "isupper", {}, "False"},
        {"a1", "islower", {}, "True"},
        {"Hello World", "istitle", {}, "True"},
        {"Hello world", "istitle", {}, "False"},
        {"HEllo", "istitle", {}, "False"},
        {"", "isspace", {}, "False"},
        {"", "isalpha", {}, "False"},
        {"ab", "isalpha", {}, "True"},
        {"a1", "isalnum", {}, "True"},
        {"a-1", "isalnum", {}, "False"},
        {"12", "isdecimal", {}, "True"},
        {"12", "isdigit", {}, "True"},
        {"\xb2", "isdigit", {}, "True"},
        {"\xb2", "isdecimal", {}, "False"},
        {"\xbd", "isnumeric", {}, "True"},
        {"a", "isnumeric", {}, "False"},
    });
}

TEST_F(UniMethods, SelfOnlyForExactUnicode)
{
    // The last field says whether the very same object must come back. Equal text is not enough to
    // expect that: capitalize() on "1" changes nothing and still returns another object.
    struct Case {
        const char *text, *method;
        bool same;
    } cases[] = {
        {"ABC", "upper", true}, {"abc", "upper", false}, {"1", "capitalize", false},
        {"abc", "lower", true}, {"x", "title", false},   {"X", "title", true},
        {"abc", "strip", true}, {" abc", "strip", false},
    };
    for (const Case &c : cases) {
        OvObject *s = u(c.text);
        OvObject *r = OvObject_CallMethod(s, c.method, nullptr);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r == s, c.same) << c.text << "." << c.method;
        Ov_DECREF(r);
        Ov_DECREF(s);
    }
    OvObject *abc = u("abc");
    // Width 2 is below the length of 3, so nothing is added and the object itself comes back with
    // a new reference.
    OvObject *r = OvObject_CallMethod(abc, "center", "(i)", 2);
    EXPECT_EQ(r, abc);
    Ov_DECREF(r);
    r = OvObject_CallMethod(abc, "zfill", "(i)", 2);
    EXPECT_EQ(r, abc);
    Ov_DECREF(r);
    Ov_DECREF(abc);
}

TEST_F(UniMethods, SizeNewargsAndFormat)
{
    OvObject *abc = u("abc");
    // 56 is the 48-byte record plus four 2-byte units, the terminator included.
    EXPECT_EQ(render(OvObject_CallMethod(abc, "__sizeof__", nullptr)), "56");
    EXPECT_EQ(render(OvObject_CallMethod(abc, "__getnewargs__", nullptr)), "[abc]");
    // Width 7 leaves four blanks around "abc", two on each side.
    EXPECT_EQ(render(OvObject_CallMethod(abc, "__format__", "(s)", "^7")), "  abc  ");
    // The precision cuts the text to "ab" before it is padded to width 5. "N" passes the new
    // object's reference to the call, so it is not released here.
    EXPECT_EQ(render(OvObject_CallMethod(abc, "__format__", "(N)", u("*>5.2"))), "***ab");
    EXPECT_EQ(render(OvObject_CallMethod(abc, "__format__", "(s)", "")), "abc");
    EXPECT_EQ(render(OvObject_CallMethod(abc, "__format__", "(i)", 5)),
              "TypeError: __format__ arg must be str or unicode, not int");
    EXPECT_EQ(render(OvObject_CallMethod(abc, "__format__", "(s)", "d")),
              "ValueError: Unknown format code 'd' for object of type 'unicode'");
    Ov_DECREF(abc);
}

TEST_F(UniMethods, EncodeAndDecodeGoThroughTheRegistry)
{
    OvObject *abc = u("abc");
    // No search function is registered yet, so even "ascii" fails when asked for by name, while
    // str() on the next line works without one.
    EXPECT_EQ(render(OvObject_CallMethod(abc, "encode", "(s)", "ascii")).rfind("LookupError", 0), 0u);
    EXPECT_EQ(render(OvObject_Str(abc)), "str:abc");
    OvObject *five = OvInt_FromLong(5), *zero = OvInt_FromLong(0);
    // A codec answers with a tuple whose first item is the result. Here that is the int 5, which
    // encode() and decode() must both refuse because it is neither str nor unicode.
    OvObject *pair = OvTuple_Pack(2, five, zero);
    OvObject *info = codec_info(pair, pair), *search = searcher(info);
    // Must come after the LookupError check above, which relies on an empty registry.
    ASSERT_EQ(OvCodec_Register(search), 0);
    EXPECT_EQ(render(OvObject_CallMethod(abc, "encode", "(s)", "fives")),
              "TypeError: encoder did not return a string/unicode object (type=int)");
    EXPECT_EQ(render(OvObject_CallMethod(abc, "decode", "(s)", "fives")),
              "TypeError: decoder did not return a string/unicode object (type=int)");
    for (OvObject *o : {search, info, pair, zero, five, abc})
        Ov_DECREF(o);
}

}  // namespace

namespace {

// Warnings print through sys.stderr, captured here.
class UniWarnings : public UniMethods {
protected:
    gcfix::StderrCapture *err = nullptr;
    void SetUp() override
    {
        UniMethods::SetUp();
        // The capture needs the interpreter, so it is created after the base SetUp() and deleted
        // before the base TearDown().
        err = new gcfix::StderrCapture(interp);
        OvObject *name = OvString_FromString("sys");
        OvDict_SetItemString(interp->sysdict, "__name__", name);
        // The dictionary holds its own reference to the name, so the local one is released.
        Ov_DECREF(name);
    }
    void TearDown() override
    {
        // The flag is global, so it is cleared here to keep porting warnings out of later tests.
        Ov_Ov3kWarningFlag = 0;
        delete err;
        UniMethods::TearDown();
    }
};

TEST_F(UniWarnings, DecodeWarnsUnderPortingMode)
{
    OvObject *abc = u("abc");
    Ov_Ov3kWarningFlag = 1;
    // The call still fails, since no codec is registered; the warning below must appear all the
    // same.
    EXPECT_EQ(render(OvObject_CallMethod(abc, "decode", "(s)", "ascii")).rfind("LookupError", 0), 0u);
    // Only part of the output is searched for, because the warning prints other text around the
    // message.
    EXPECT_NE(err->text.find("DeprecationWarning: decoding Unicode is not supported in 3.x"), std::string::npos)
        << err->text;
    Ov_DECREF(abc);
}

TEST_F(UniWarnings, UndecodableEqualityWarns)
{
    // The default encoding is ASCII, so the byte 0xe9 cannot be turned into unicode. Although both
    // sides hold the same number, the comparison answers False and issues a warning instead of
    // raising an exception.
    OvObject *ue = u("\xe9"), *se = OvString_FromString("\xe9");
    EXPECT_EQ(render(OvUnicode_RichCompare(ue, se, Ov_EQ)), "False");
    EXPECT_NE(err->text.find("UnicodeWarning: Unicode equal comparison failed to convert both arguments "
                             "to Unicode - interpreting them as being unequal"),
              std::string::npos)
        << err->text;
    Ov_DECREF(ue);
    Ov_DECREF(se);
}

}  // namespace
