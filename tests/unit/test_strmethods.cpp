// The methods of str: the table, searching, splitting, case, justification, translation,
// replacing, and the constructor's subclass copies.
#include <cstring>
#include <string>
#include <vector>
#include "fixture.h"
#include "internal/exceptions.h"

namespace {

// Fixture for calling str methods through the object protocol. The take_ helpers consume the
// reference they are given and return a plain C++ value, so a test can nest a call inside an
// expectation without leaking. Tests that check identity keep the raw pointer and release it
// themselves.
class StrMethods : public OvTest {
protected:
    OvObject *sub_type = nullptr;  // a str subclass made by calling type

    void SetUp() override
    {
        // The base setup runs before anything touches a type, and TearDown unwinds in the opposite
        // order. ASSERT is used here because a test body cannot do anything useful with str
        // unready or sub_type null.
        OvTest::SetUp();
        ASSERT_EQ(OvType_Ready(&OvString_Type), 0);
        // The format builds the three arguments of type(name, bases, dict): "S", a one-item tuple
        // holding str, and an empty dict. The result is a plain heap subclass that overrides
        // nothing, so differences from str come from the type alone.
        sub_type = OvObject_CallFunction((OvObject *)&OvType_Type, "s(O){}", "S", &OvString_Type);
        ASSERT_NE(sub_type, nullptr);
    }
    void TearDown() override
    {
        // The X form accepts null, which is what sub_type still holds if an assertion stopped
        // SetUp early. The reference goes before the base class tears down its own state.
        Ov_XDECREF(sub_type);
        OvTest::TearDown();
    }

    // Returns a new reference. Passing the length keeps zero bytes inside the text, which the
    // 256-byte translation table needs because its first byte is zero.
    static OvObject *str(const std::string &s)
    {
        return OvString_FromStringAndSize(s.data(), (Ov_ssize_t)s.size());
    }
    // Goes through the type's call, so the bytes pass through the str constructor and its subclass
    // path. The type is compared exactly, since a plain str would make the subclass checks in the
    // tests meaningless. Returns a new reference.
    OvObject *sub(const std::string &s)
    {
        OvObject *o = OvObject_CallFunction(sub_type, "s#", s.data(), (Ov_ssize_t)s.size());
        EXPECT_NE(o, nullptr);
        EXPECT_EQ(Ov_TYPE(o), (OvTypeObject *)sub_type);
        return o;
    }

    // Copies by stored size rather than up to the first zero byte. The reference is borrowed: the
    // caller still owns s afterwards.
    static std::string text(OvObject *s)
    {
        return std::string(OvString_AS_STRING(s), (size_t)OvString_GET_SIZE(s));
    }

    // The items of a list or tuple of str, as texts, the container released.
    static std::vector<std::string> take_items(OvObject *seq)
    {
        std::vector<std::string> out;
        EXPECT_NE(seq, nullptr);
        // A failed call becomes a one-item vector, so the comparison in the test reports a
        // mismatch and the test goes on.
        if (seq == nullptr)
            return {"<null>"};
        // For a list or tuple, OvSequence_Fast returns the same object with one more reference.
        // That is why both fast and seq are released below, while the items read in between are
        // borrowed and are not.
        OvObject *fast = OvSequence_Fast(seq, "not a sequence");
        for (Ov_ssize_t i = 0; i < OvSequence_Fast_GET_SIZE(fast); i++) {
            OvObject *item = OvSequence_Fast_GET_ITEM(fast, i);
            // Pieces must be exact str objects; a subclass instance fails here even when its bytes
            // are right.
            EXPECT_TRUE(OvString_CheckExact(item));
            out.push_back(text(item));
        }
        Ov_DECREF(fast);
        Ov_DECREF(seq);
        return out;
    }

    // Releases o. The value for a null object is -999 because -1 is a genuine answer, the one find
    // and rfind give for no match.
    static Ov_ssize_t take_int(OvObject *o)
    {
        EXPECT_NE(o, nullptr);
        if (o == nullptr)
            return -999;
        Ov_ssize_t v = OvInt_AsSsize_t(o);
        Ov_DECREF(o);
        return v;
    }

    // 1, 0, or -1 for an error.
    static int take_bool(OvObject *o)
    {
        // Null is not reported as a failure here, unlike in the other take_ helpers: tests compare
        // the -1 and then check the exception that is still set.
        if (o == nullptr)
            return -1;
        // Compares by identity with the two singletons, so a method returning the integer 1 in
        // place of True fails.
        EXPECT_TRUE(o == Ov_True || o == Ov_False);
        int r = o == Ov_True;
        Ov_DECREF(o);
        return r;
    }

    // Calls a method with arguments built from a value format.
    template <typename... Args>
    static OvObject *call(OvObject *self, const char *name, const char *format, Args... args)
    {
        // A null format means no arguments. The formats used here carry their own outer
        // parentheses, which makes the argument tuple explicit: "((ss))" passes one argument that
        // is a tuple of two, while "(ss)" passes two arguments.
        return OvObject_CallMethod(self, name, format, args...);
    }

    // Runs one method on a fresh exact str and returns the result as text. An exception becomes
    // text as well, so a row in a case table that raises shows its message in the failed
    // comparison.
    template <typename... Args>
    static std::string call_text(const std::string &self, const char *name, const char *format,
                                 Args... args)
    {
        OvObject *s = str(self);
        OvObject *r = call(s, name, format, args...);
        // The receiver can go before the result is read: r is a reference of its own, even when
        // the method returned the receiver itself.
        Ov_DECREF(s);
        if (r == nullptr)
            return "<error " + error_text() + ">";
        return take_text(r);
    }
};

// Walks the method table in step with the expected names, so an added, dropped or moved entry
// fails. The order matters to this test too, because the flag checks at the end address entries by
// position.
TEST_F(StrMethods, MethodTableOrderAndDocs)
{
    const char *names[] = {
        "join", "split", "rsplit", "lower", "upper", "islower", "isupper", "isspace", "isdigit",
        "istitle", "isalpha", "isalnum", "capitalize", "count", "endswith", "partition", "find",
        "index", "lstrip", "replace", "rfind", "rindex", "rstrip", "rpartition", "startswith",
        "strip", "swapcase", "translate", "title", "ljust", "rjust", "center", "zfill",
        "format", "__format__", "_formatter_field_name_split", "_formatter_parser", "encode",
        "decode", "expandtabs", "splitlines", "__sizeof__",
        "__getnewargs__",
    };
    OvMethodDef *m = OvString_Type.tp_methods;
    for (const char *name : names) {
        // This has to stop the test: a null name is the end marker, and going on would compare a
        // null string and step past the table.
        ASSERT_NE(m->ml_name, nullptr) << name;
        EXPECT_STREQ(m->ml_name, name);
        if (m->ml_doc != nullptr) {
            // The signature line, an empty line, a description.
            std::string doc = m->ml_doc;
            // Finds the blank line that ends the signature. The checks then need "S." at the very
            // start and at least one character after the two newlines.
            size_t nl = doc.find("\n\n");
            ASSERT_NE(nl, std::string::npos) << name;
            EXPECT_EQ(doc.compare(0, 2, "S."), 0) << name;
            EXPECT_GT(doc.size(), nl + 2) << name;
        } else {
            // An entry without a doc string passes only if it is __getnewargs__ or has the
            // _formatter_ prefix; the 11 is the length of that prefix.
            EXPECT_TRUE(strcmp(name, "__getnewargs__") == 0 || strncmp(name, "_formatter_", 11) == 0)
                << name;
        }
        m++;
    }
    // After the last expected name, m must stand on the end marker; otherwise the table holds
    // entries that the list above lacks.
    EXPECT_EQ(m->ml_name, nullptr);
    // The indexes below count from zero in the names list: join is 0, lower 3, partition 15,
    // format 33, encode 37, __sizeof__ 41. Inserting a method earlier in the table shifts them.
    OvMethodDef *t = OvString_Type.tp_methods;
    EXPECT_EQ(t[0].ml_flags, METH_O);                           // join
    EXPECT_EQ(t[15].ml_flags, METH_O);                          // partition
    EXPECT_EQ(t[3].ml_flags, METH_NOARGS);                      // lower
    EXPECT_EQ(t[33].ml_flags, METH_VARARGS | METH_KEYWORDS);    // format
    EXPECT_EQ(t[37].ml_flags, METH_VARARGS | METH_KEYWORDS);    // encode
    EXPECT_STREQ(t[41].ml_doc, "S.__sizeof__() -> size of S in memory, in bytes\n\nThe bytes the object takes.");
}

// Covers when join may hand back an existing object and when it must build a new one, then the
// messages for a bad item and for an argument that cannot be iterated.
TEST_F(StrMethods, JoinKeepsExactItemsAndNamesBadOnes)
{
    OvObject *empty = str(""), *comma = str(","), *s = str("abc"), *sb = sub("abc");
    OvObject *list = OvList_New(0);
    OvList_Append(list, s);
    OvObject *r = call(empty, "join", "(O)", list);
    EXPECT_EQ(r, s);  // one exact item: the item itself
    Ov_DECREF(r);
    // OvList_SetItem steals a reference, so the comma expression adds one first and sb stays owned
    // by the test until the final loop. The old item's reference is dropped by the list.
    OvList_SetItem(list, 0, (Ov_INCREF(sb), sb));
    r = call(empty, "join", "(O)", list);
    // The shortcut for a single item does not extend to a subclass instance: its bytes come back
    // in a new exact str.
    EXPECT_NE(r, sb);
    EXPECT_TRUE(OvString_CheckExact(r));
    EXPECT_EQ(take_text(r), "abc");
    Ov_DECREF(list);

    // The outer parentheses are the argument tuple, the inner ones the sequence being joined. The
    // empty middle item still gets a separator on each side, giving two commas in a row.
    EXPECT_EQ(take_text(call(comma, "join", "((sss))", "a", "", "b")), "a,,b");
    // Joining nothing gives the empty string whatever the separator is, and it is the same shared
    // object that str("") returned above.
    r = call(comma, "join", "([])");
    EXPECT_EQ(r, empty);
    Ov_DECREF(r);
    // The message gives the position of the offending item and its type name, both of which the
    // test fixes.
    EXPECT_EQ(call(empty, "join", "([i])", 1), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "sequence item 0: expected string, int found");
    EXPECT_EQ(call(empty, "join", "(i)", 1), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "can only join an iterable");
    for (OvObject *o : {empty, comma, s, sb})
        Ov_DECREF(o);
}

TEST_F(StrMethods, SplitAndPartitionThroughTheMethods)
{
    using V = std::vector<std::string>;
    // Two spaces, a, one space, b, two spaces, c, one space. The uneven runs separate splitting on
    // whitespace, which merges runs, from splitting on one given space, which does not.
    OvObject *s = str("  a b  c ");
    EXPECT_EQ(take_items(call(s, "split", nullptr)), (V{"a", "b", "c"}));
    // With None and no splits left, leading whitespace is still skipped but the rest stays as it
    // is, trailing space included.
    EXPECT_EQ(take_items(call(s, "split", "(Oi)", Ov_None, 0)), (V{"a b  c "}));
    // After the one split, the whitespace before the remainder is dropped, while the double space
    // inside it and the one at its end survive. The rsplit case below mirrors this from the right.
    EXPECT_EQ(take_items(call(s, "split", "(Oi)", Ov_None, 1)), (V{"a", "b  c "}));
    EXPECT_EQ(take_items(call(s, "rsplit", "(Oi)", Ov_None, 1)), (V{"  a b", "c"}));
    // Each of the six spaces is a cut, so there are seven pieces, and neighbouring or outer spaces
    // give empty ones.
    EXPECT_EQ(take_items(call(s, "split", "(s)", " ")), (V{"", "", "a", "b", "", "c", ""}));
    // Working from the right, the two cuts fall on the spaces at indexes 8 and 6. The space at
    // index 5 is left at the end of the first piece.
    EXPECT_EQ(take_items(call(s, "rsplit", "(si)", " ", 2)), (V{"  a b ", "c", ""}));
    // A negative maxsplit means no limit. The separator has two characters and matches once, at
    // index 3.
    EXPECT_EQ(take_items(call(s, "split", "(si)", " b", -5)), (V{"  a", "  c "}));
    EXPECT_EQ(call(s, "split", "(s)", ""), nullptr);
    EXPECT_EQ(error_text(OvExc_ValueError), "empty separator");
    EXPECT_EQ(call(s, "split", "(i)", 5), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "expected a string or other character buffer object");
    Ov_DECREF(s);

    // maxsplit 0 at a separator: the receiver itself is the one item.
    s = str("a,b");
    OvObject *r = call(s, "split", "(si)", ",", 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(OvList_GET_ITEM(r, 0), s);
    Ov_DECREF(r);

    OvObject *sep = str(",");
    r = call(s, "partition", "(O)", sep);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(OvTuple_GET_ITEM(r, 1), sep);  // the argument itself
    Ov_DECREF(r);
    // Without a match, rpartition puts the whole text last, after two empty strings.
    EXPECT_EQ(take_items(call(s, "rpartition", "(s)", ";")), (V{"", "", "a,b"}));
    EXPECT_EQ(call(s, "partition", "(i)", 1), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "expected a string or other character buffer object");
    Ov_DECREF(sep);
    Ov_DECREF(s);

    // The literal is broken after \x0c because a hex escape would otherwise take the following e
    // as another digit.
    OvObject *lines = str("a\r\nb\rc\nd\x0c" "e");
    // The pair \r\n counts as one line end, and a lone \r as one too, but a form feed does not end
    // a line in str. The call after this one passes a true flag, which keeps the line ends on the
    // pieces.
    EXPECT_EQ(take_items(call(lines, "splitlines", nullptr)), (V{"a", "b", "c", "d\x0c" "e"}));
    EXPECT_EQ(take_items(call(lines, "splitlines", "(i)", 1)), (V{"a\r\n", "b\r", "c\n", "d\x0c" "e"}));
    Ov_DECREF(lines);
}

TEST_F(StrMethods, FindCountAndIndexBounds)
{
    OvObject *s = str("abcabc");
    // The start and end fields reach the method only when the format has an i for them; in other
    // rows they are zeros that are not passed.
    struct Case {
        const char *method, *format, *sub;
        int start, end;
        Ov_ssize_t want;
    };
    // Negative bounds count from the end of the six characters: -5 and -3 become 1 and 3, so "bc"
    // is found at 1. An empty needle matches at each of the seven positions 0 to 6, hence rfind 6
    // and count 7; from start 6 one position is left, and from 7 none. A start beyond the end, as
    // in 4 to 1, counts zero.
    const Case cases[] = {
        {"find", "(s)", "c", 0, 0, 2},
        {"rfind", "(s)", "c", 0, 0, 5},
        {"find", "(si)", "c", 3, 0, 5},
        {"find", "(sii)", "c", 0, 2, -1},
        {"find", "(sii)", "bc", -5, -3, 1},
        {"rfind", "(sii)", "ab", 0, -1, 3},
        {"find", "(s)", "", 0, 0, 0},
        {"rfind", "(s)", "", 0, 0, 6},
        {"find", "(si)", "", 10, 0, -1},  // a start past the end finds nothing
        {"find", "(si)", "", 6, 0, 6},
        {"index", "(s)", "ca", 0, 0, 2},
        {"rindex", "(si)", "a", 1, 0, 3},
        {"count", "(s)", "bc", 0, 0, 2},
        {"count", "(s)", "", 0, 0, 7},
        {"count", "(si)", "", 6, 0, 1},
        {"count", "(si)", "", 7, 0, 0},
        {"count", "(sii)", "a", 1, 4, 1},
        {"count", "(sii)", "a", 4, 1, 0},
    };
    for (const Case &c : cases) {
        // Picks the argument count from where the closing parenthesis stands: index 2 in "(s)",
        // index 3 in "(si)", neither in "(sii)". For "(s)", index 3 is the string's terminator, so
        // the read stays in bounds.
        OvObject *r = c.format[3] == ')'   ? call(s, c.method, c.format, c.sub, c.start)
                      : c.format[2] == ')' ? call(s, c.method, c.format, c.sub)
                                           : call(s, c.method, c.format, c.sub, c.start, c.end);
        EXPECT_EQ(take_int(r), c.want) << c.method << " " << c.sub << " " << c.start << " " << c.end;
    }
    // None bounds keep their defaults.
    EXPECT_EQ(take_int(call(s, "find", "(sOO)", "c", Ov_None, Ov_None)), 2);
    EXPECT_EQ(call(s, "index", "(s)", "x"), nullptr);
    EXPECT_EQ(error_text(OvExc_ValueError), "substring not found");
    // The slice from 4 to 6 is "bc", so the search fails although "a" occurs earlier in the
    // string.
    EXPECT_EQ(call(s, "rindex", "(sii)", "a", 4, 6), nullptr);
    EXPECT_EQ(error_text(OvExc_ValueError), "substring not found");
    EXPECT_EQ(call(s, "find", "(i)", 1), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "expected a string or other character buffer object");
    EXPECT_EQ(call(s, "count", "(ss)", "a", "b"), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError),
              "slice indices must be integers or None or have an __index__ method");
    // find, rfind, index and rindex share one message for a missing argument, so all four names
    // appear in it.
    EXPECT_EQ(call(s, "find", nullptr), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "find/rfind/index/rindex() takes at least 1 argument (0 given)");
    Ov_DECREF(s);
}

TEST_F(StrMethods, StartsWithAndEndsWith)
{
    OvObject *s = str("abc");
    struct Case {
        const char *method, *sub;
        int start, end;  // end 99: not given
        int want;
    };
    // An empty affix matches while the start is at most the length, so start 3 gives true, and 4
    // or 5 false. The affix must also fit inside the slice: "b" at 1 fails with end 1, and "abc"
    // fails as a suffix from start 1. An end of -1 becomes 2, so the slice is "ab".
    const Case cases[] = {
        {"startswith", "ab", 0, 99, 1},  {"startswith", "bc", 0, 99, 0},
        {"startswith", "bc", 1, 99, 1},  {"startswith", "b", 1, 1, 0},
        {"startswith", "", 3, 99, 1},    {"startswith", "", 5, 99, 0},
        {"startswith", "abcd", 0, 99, 0}, {"startswith", "a", -3, 99, 1},
        {"endswith", "bc", 0, 99, 1},    {"endswith", "ab", 0, 2, 1},
        {"endswith", "ab", 0, -1, 1},    {"endswith", "a", 1, 99, 0},
        {"endswith", "", 3, 99, 1},      {"endswith", "", 4, 99, 0},
        {"endswith", "abc", 1, 99, 0},   {"endswith", "c", 2, 99, 1},
    };
    for (const Case &c : cases) {
        OvObject *r = c.end == 99 ? call(s, c.method, "(si)", c.sub, c.start)
                                  : call(s, c.method, "(sii)", c.sub, c.start, c.end);
        EXPECT_EQ(take_bool(r), c.want) << c.method << " " << c.sub << " " << c.start << " " << c.end;
    }
    // A tuple means any of its items may match. Here "x" fails and "a" matches as a prefix; the
    // same tuple has no matching suffix, and an empty tuple gives false and not an error.
    EXPECT_EQ(take_bool(call(s, "startswith", "((ss))", "x", "a")), 1);
    EXPECT_EQ(take_bool(call(s, "endswith", "((ss))", "x", "a")), 0);
    EXPECT_EQ(take_bool(call(s, "startswith", "(())")), 0);
    EXPECT_EQ(take_bool(call(s, "startswith", "(i)", 5)), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "startswith first arg must be str, unicode, or tuple, not int");
    EXPECT_EQ(take_bool(call(s, "endswith", "(O)", Ov_None)), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "endswith first arg must be str, unicode, or tuple, not NoneType");
    // Inside a tuple the item's own error stands.
    EXPECT_EQ(take_bool(call(s, "startswith", "((si))", "x", 5)), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "expected a string or other character buffer object");
    Ov_DECREF(s);
}

TEST_F(StrMethods, CaseMethodsAndPredicates)
{
    struct Case {
        const char *text, *lower, *upper, *swapcase, *title, *capitalize;
    };
    // For title, whatever is not a letter starts a new word, so the apostrophe gives "They'Re" and
    // the 1 in "a1b2" gives "A1B2". Bytes from 0x80 up are not letters: they keep their value, and
    // the t after one is raised by title but not by capitalize, which raises only the first byte.
    const Case cases[] = {
        {"hello World", "hello world", "HELLO WORLD", "HELLO wORLD", "Hello World", "Hello world"},
        {"they're bill's", "they're bill's", "THEY'RE BILL'S", "THEY'RE BILL'S", "They'Re Bill'S",
         "They're bill's"},
        {"a1b2 C3", "a1b2 c3", "A1B2 C3", "A1B2 c3", "A1B2 C3", "A1b2 c3"},
        {"\xc9t\xe9", "\xc9t\xe9", "\xc9T\xe9", "\xc9T\xe9", "\xc9T\xe9", "\xc9t\xe9"},
        {"", "", "", "", "", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(call_text(c.text, "lower", nullptr), c.lower) << c.text;
        EXPECT_EQ(call_text(c.text, "upper", nullptr), c.upper) << c.text;
        EXPECT_EQ(call_text(c.text, "swapcase", nullptr), c.swapcase) << c.text;
        EXPECT_EQ(call_text(c.text, "title", nullptr), c.title) << c.text;
        EXPECT_EQ(call_text(c.text, "capitalize", nullptr), c.capitalize) << c.text;
    }

    struct Pred {
        const char *text;
        int space, alpha, alnum, digit, lower, upper, title;
    };
    // The empty text fails every predicate. islower and isupper ignore uncased characters but need
    // at least one cased one, so "a1" is lower and "123" is neither. istitle wants upper case
    // after an uncased character and lower case after a cased one: "1A 2B" passes, while "Hello
    // world" fails at the w.
    const Pred preds[] = {
        {"", 0, 0, 0, 0, 0, 0, 0},
        {" \t\n\x0b\x0c\r", 1, 0, 0, 0, 0, 0, 0},
        {"abc", 0, 1, 1, 0, 1, 0, 0},
        {"ABC", 0, 1, 1, 0, 0, 1, 0},
        {"a1", 0, 0, 1, 0, 1, 0, 0},
        {"A1", 0, 0, 1, 0, 0, 1, 1},
        {"123", 0, 0, 1, 1, 0, 0, 0},
        {"1", 0, 0, 1, 1, 0, 0, 0},
        {"A", 0, 1, 1, 0, 0, 1, 1},
        {"a", 0, 1, 1, 0, 1, 0, 0},
        {"Hello World", 0, 0, 0, 0, 0, 0, 1},
        {"Hello world", 0, 0, 0, 0, 0, 0, 0},
        {"HeLLo", 0, 1, 1, 0, 0, 0, 0},
        {"1A 2B", 0, 0, 0, 0, 0, 1, 1},
        {"\xc9", 0, 0, 0, 0, 0, 0, 0},  // the C locale knows no bytes from 0x80 up
        {"\xa0", 0, 0, 0, 0, 0, 0, 0},
    };
    // The order here must match both the fields of Pred and the want array in the loop, since all
    // are paired by position. A new predicate also needs the loop limit of 7 raised.
    const char *methods[] = {"isspace", "isalpha", "isalnum", "isdigit", "islower", "isupper", "istitle"};
    for (const Pred &p : preds) {
        const int want[] = {p.space, p.alpha, p.alnum, p.digit, p.lower, p.upper, p.title};
        OvObject *s = str(p.text);
        for (int k = 0; k < 7; k++)
            EXPECT_EQ(take_bool(call(s, methods[k], nullptr)), want[k]) << p.text << " " << methods[k];
        Ov_DECREF(s);
    }
}

TEST_F(StrMethods, StripJustifyAndTabs)
{
    struct Case {
        const char *text, *method, *format;
        const char *arg;  // string argument, or null
        int width;
        const char *want;
    };
    // When center has an odd amount of padding, the spare character goes left if the width is odd,
    // right if it is even: "ab" in 5 gets two on the left, "abc" in 4 gets one on the right. zfill
    // puts its zeros after a sign. Tabs fill to the next multiple of the tab size, so "a\tb" gets
    // seven spaces at the default 8, and the column restarts after a newline.
    const Case cases[] = {
        {" \t a b \n", "strip", nullptr, nullptr, 0, "a b"},
        {" \t a b \n", "lstrip", nullptr, nullptr, 0, "a b \n"},
        {" \t a b \n", "rstrip", nullptr, nullptr, 0, " \t a b"},
        {"xyhixy", "strip", "(s)", "yx", 0, "hi"},
        {"xyhixy", "lstrip", "(s)", "x", 0, "yhixy"},
        {"xyhixy", "rstrip", "(s)", "xy", 0, "xyhi"},
        {"xyhixy", "strip", "(s)", "", 0, "xyhixy"},
        {"ab", "center", "(i)", nullptr, 5, "  ab "},
        {"abc", "center", "(i)", nullptr, 4, "abc "},
        {"ab", "center", "(is)", "*", 6, "**ab**"},
        {"ab", "ljust", "(is)", "-", 4, "ab--"},
        {"ab", "rjust", "(i)", nullptr, 4, "  ab"},
        {"abc", "rjust", "(i)", nullptr, 2, "abc"},
        {"+", "zfill", "(i)", nullptr, 5, "+0000"},
        {"-42", "zfill", "(i)", nullptr, 5, "-0042"},
        {"42", "zfill", "(i)", nullptr, 5, "00042"},
        {"a\tb", "expandtabs", nullptr, nullptr, 0, "a       b"},
        {"a\tb", "expandtabs", "(i)", nullptr, 0, "ab"},
        {"ab\t\ncd\te", "expandtabs", "(i)", nullptr, 4, "ab  \ncd  e"},
    };
    for (const Case &c : cases) {
        // The format decides which fields are passed. For "(is)" the width goes before the fill
        // string, the reverse of the field order in Case.
        std::string got;
        if (c.format == nullptr)
            got = call_text(c.text, c.method, nullptr);
        else if (std::string(c.format) == "(s)")
            got = call_text(c.text, c.method, c.format, c.arg);
        else if (std::string(c.format) == "(i)")
            got = call_text(c.text, c.method, c.format, c.width);
        else
            got = call_text(c.text, c.method, c.format, c.width, c.arg);
        EXPECT_EQ(got, c.want) << c.text << " " << c.method;
    }

    // Results equal to the receiver: the receiver itself, or a new exact str for a subclass.
    OvObject *s = str("abc"), *sb = sub("abc");
    // A null second entry means a call without arguments. The others are called with width 3, the
    // length of the text, so no padding is due.
    const char *same[][2] = {{"strip", nullptr}, {"ljust", "(i)"}, {"rjust", "(i)"},
                             {"center", "(i)"}, {"zfill", "(i)"}};
    for (auto &m : same) {
        for (OvObject *o : {s, sb}) {
            OvObject *r = m[1] ? call(o, m[0], m[1], 3) : call(o, m[0], nullptr);
            ASSERT_NE(r, nullptr) << m[0];
            if (o == s)
                EXPECT_EQ(r, s) << m[0];
            else
                EXPECT_TRUE(OvString_CheckExact(r)) << m[0];
            EXPECT_EQ(text(r), "abc");
            Ov_DECREF(r);
        }
    }
    EXPECT_EQ(call(s, "strip", "(i)", 5), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "strip arg must be None, str or unicode");
    EXPECT_EQ(call(s, "rstrip", "(i)", 5), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "rstrip arg must be None, str or unicode");
    // The fill must be a single character. The type of the error is checked here and not its
    // wording, and the exception is cleared by hand so that it does not outlive the test.
    EXPECT_EQ(call(s, "center", "(is)", 9, "xy"), nullptr);
    EXPECT_EQ(pending(), OvExc_TypeError);
    OvErr_Clear();
    Ov_DECREF(s);
    Ov_DECREF(sb);
}

TEST_F(StrMethods, Replace)
{
    struct Case {
        const char *text, *old, *rep;
        int count;  // -9: not given
        const char *want;
    };
    // An empty old string matches before each character and at the end, so "abc" has four places,
    // and a count of 2 fills the first two. On an empty text the explicit count of 1 leaves it
    // empty, while no count inserts once. Matches do not overlap: "aaaa" holds two of "aa".
    const Case cases[] = {
        {"abc", "", "-", -9, "-a-b-c-"}, {"abc", "", "-", 2, "-a-bc"},
        {"", "", "x", -9, "x"},          {"", "", "x", 1, ""},
        {"aaaa", "aa", "b", -9, "bb"},   {"aaaa", "a", "", 2, "aa"},
        {"a.b.c", ".", "::", -1, "a::b::c"}, {"hello", "l", "L", 1, "heLlo"},
    };
    for (const Case &c : cases) {
        // The marker for an absent count is -9 and not -1, because -1 is itself passed in one row,
        // where it means no limit.
        std::string got = c.count == -9 ? call_text(c.text, "replace", "(ss)", c.old, c.rep)
                                        : call_text(c.text, "replace", "(ssi)", c.old, c.rep, c.count);
        EXPECT_EQ(got, c.want) << c.text << " " << c.old << " " << c.rep << " " << c.count;
    }
    OvObject *s = str("abc"), *sb = sub("abc");
    // With a count of 0 there is nothing to do, and an exact str comes back as itself. The
    // subclass instance below gets an exact copy instead, both for count 0 and for an old string
    // that does not occur.
    OvObject *r = call(s, "replace", "(ssi)", "b", "x", 0);
    EXPECT_EQ(r, s);
    Ov_DECREF(r);
    r = call(sb, "replace", "(ssi)", "b", "x", 0);
    EXPECT_NE(r, sb);
    EXPECT_TRUE(OvString_CheckExact(r));
    Ov_DECREF(r);
    r = call(sb, "replace", "(ss)", "q", "x");
    EXPECT_TRUE(OvString_CheckExact(r));
    EXPECT_EQ(take_text(r), "abc");
    EXPECT_EQ(call(s, "replace", "(is)", 1, "x"), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "expected a string or other character buffer object");
    EXPECT_EQ(call(s, "replace", "(si)", "a", 1), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "expected a string or other character buffer object");
    EXPECT_EQ(call(s, "replace", "(s)", "a"), nullptr);
    EXPECT_EQ(pending(), OvExc_TypeError);
    OvErr_Clear();
    Ov_DECREF(s);
    Ov_DECREF(sb);
}

TEST_F(StrMethods, Translate)
{
    // Builds a table that moves each lowercase letter one on and wraps z to a, since (25 + 1) % 26
    // is 0. Every other byte maps to itself, which lets "ZZ!" pass through unchanged later.
    std::string rot(256, '\0');
    for (int i = 0; i < 256; i++)
        rot[(size_t)i] = (char)(i >= 'a' && i <= 'z' ? 'a' + (i - 'a' + 1) % 26 : i);
    OvObject *table = str(rot), *s = str("banana"), *sb = sub("banana");
    // None as the table means no mapping, so this call only deletes.
    EXPECT_EQ(take_text(call(s, "translate", "(Os)", Ov_None, "a")), "bnn");
    EXPECT_EQ(take_text(call(s, "translate", "(O)", table)), "cbobob");
    // Deletion looks at the original bytes, before mapping: "banana" without n is "baaa", which
    // maps to "cbbb". Deleting after the mapping would leave "cbobob", as that holds no n.
    EXPECT_EQ(take_text(call(s, "translate", "(Os)", table, "n")), "cbbb");
    EXPECT_EQ(take_text(call(s, "translate", "(Os)", table, "")), "cbobob");
    EXPECT_EQ(take_text(call(s, "translate", "(Os)", Ov_None, "banana")), "");

    // Nothing changed or deleted: the receiver itself (exact), an equal copy (subclass).
    OvObject *unchanged = str("ZZ!");
    OvObject *r = call(unchanged, "translate", "(O)", table);
    EXPECT_EQ(r, unchanged);
    Ov_DECREF(r);
    r = call(s, "translate", "(Os)", Ov_None, "xyz");
    EXPECT_EQ(r, s);
    Ov_DECREF(r);
    r = call(sb, "translate", "(Os)", Ov_None, "xyz");
    EXPECT_NE(r, sb);
    EXPECT_EQ(take_text(r), "banana");
    r = call(sb, "translate", "(O)", Ov_None);
    EXPECT_TRUE(OvString_CheckExact(r));
    EXPECT_EQ(take_text(r), "banana");

    // One byte short of the required 256, the nearest length that must be refused.
    OvObject *short_table = str(std::string(255, 'x'));
    EXPECT_EQ(call(s, "translate", "(O)", short_table), nullptr);
    EXPECT_EQ(error_text(OvExc_ValueError), "translation table must be 256 characters long");
    EXPECT_EQ(call(s, "translate", "(i)", 3), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "expected a string or other character buffer object");
    EXPECT_EQ(call(s, "translate", "(Oi)", Ov_None, 3), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "expected a string or other character buffer object");
    EXPECT_EQ(call(s, "translate", nullptr), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "translate expected at least 1 arguments, got 0");
    for (OvObject *o : {table, s, sb, unchanged, short_table})
        Ov_DECREF(o);
}

TEST_F(StrMethods, SizeNewArgsAndConstructor)
{
    OvObject *s = str("abc"), *e = str("");
    // The size is a fixed part plus one byte per character: 33 for the empty string, and 33 + 3 =
    // 36 here. A change to the object's layout moves both numbers.
    EXPECT_EQ(take_int(call(s, "__sizeof__", nullptr)), 36);
    EXPECT_EQ(take_int(call(e, "__sizeof__", nullptr)), 33);
    OvObject *args = call(s, "__getnewargs__", nullptr);
    ASSERT_NE(args, nullptr);
    ASSERT_EQ(OvTuple_GET_SIZE(args), 1);
    EXPECT_EQ(text(OvTuple_GET_ITEM(args, 0)), "abc");
    Ov_DECREF(args);

    OvObject *made = OvObject_CallFunction((OvObject *)&OvString_Type, nullptr);
    EXPECT_EQ(made, e);  // str() is the shared empty string
    Ov_DECREF(made);
    EXPECT_EQ(take_text(OvObject_CallFunction((OvObject *)&OvString_Type, "i", 42)), "42");
    made = OvObject_CallFunction((OvObject *)&OvString_Type, "O", s);
    // Converting an exact str gives back the same object with a new reference, so it is released
    // separately from s.
    EXPECT_EQ(made, s);
    Ov_DECREF(made);

    // A subclass instance copies the bytes and the cached hash; it is never interned.
    Ov_long h = OvObject_Hash(s);
    // Hashing s just before this filled its cache, so the copy has a computed hash to carry over.
    // Without that step the ob_hash check below would have no real value to compare.
    OvObject *sb = OvObject_CallFunction(sub_type, "O", s);
    ASSERT_NE(sb, nullptr);
    EXPECT_EQ(text(sb), "abc");
    // The byte after the text must be zero, because the buffer is also read as a C string.
    EXPECT_EQ(OvString_AS_STRING(sb)[3], '\0');
    EXPECT_EQ(((OvStringObject *)sb)->ob_hash, h);
    EXPECT_EQ(((OvStringObject *)sb)->ob_interned, 0);
    Ov_DECREF(sb);
    OvObject *x = str("xyz");  // made fresh: no hash yet
    sb = OvObject_CallFunction(sub_type, "O", x);
    EXPECT_EQ(((OvStringObject *)sb)->ob_hash, -1);
    Ov_DECREF(sb);
    Ov_DECREF(x);
    // The constructor's parameter can be given by keyword under the name "object". The second
    // dict, with another name, must raise a TypeError. The empty tuple stands for the positional
    // arguments in both calls.
    OvObject *kw = Ov_BuildValue("{sO}", "object", s);
    OvObject *noargs = OvTuple_New(0);
    made = OvObject_Call((OvObject *)&OvString_Type, noargs, kw);
    EXPECT_EQ(made, s);
    Ov_XDECREF(made);
    Ov_DECREF(kw);
    kw = Ov_BuildValue("{sO}", "text", s);
    EXPECT_EQ(OvObject_Call((OvObject *)&OvString_Type, noargs, kw), nullptr);
    EXPECT_EQ(pending(), OvExc_TypeError);
    OvErr_Clear();
    Ov_DECREF(kw);
    Ov_DECREF(noargs);
    Ov_DECREF(s);
    Ov_DECREF(e);
}

// ---- Calls that move to unicode ----

class StrUnicodeArgs : public StrMethods {
protected:
    // Adds what the unicode paths need on top of the str setup: a modules dict on the interpreter,
    // the remaining types, the unicode state and the exception classes, whose decode and encode
    // errors the tests check by type.
    void SetUp() override
    {
        StrMethods::SetUp();
        interp->modules = OvDict_New();
        _Ov_ReadyTypes();
        _OvUnicode_Init();
        ASSERT_EQ(_OvExc_ReadyClasses(), 0);
    }
    void TearDown() override
    {
        // Releases the dict made in SetUp and nulls the field before the base teardown runs.
        Ov_CLEAR(interp->modules);
        StrMethods::TearDown();
    }
    // Widens each char to one UCS-2 unit, so the text must be ASCII: where char is signed, a byte
    // from 0x80 up would turn into a unit far above 0xFF. Returns a new reference.
    static OvObject *uni(const std::string &ascii)
    {
        std::vector<Ov_UCS2> units(ascii.begin(), ascii.end());
        return OvUnicodeUCS2_FromUnicode(units.data(), (Ov_ssize_t)units.size());
    }
    // The units of a new unicode reference, as bytes (each below 256), the object released.
    static std::string take_uni(OvObject *u)
    {
        EXPECT_NE(u, nullptr);
        if (u == nullptr)
            return "<error " + error_text() + ">";
        EXPECT_TRUE(OvUnicode_Check(u)) << Ov_TYPE(u)->tp_name;
        std::string r;
        // The check above does not stop the function, so the type is tested again before the
        // object is read as unicode.
        if (OvUnicode_Check(u))
            for (Ov_ssize_t i = 0; i < OvUnicode_GET_SIZE(u); i++)
                r += (char)OvUnicode_AS_UNICODE(u)[i];
        Ov_DECREF(u);
        return r;
    }
};

TEST_F(StrUnicodeArgs, MethodsHandTheCallToUnicode)
{
    OvObject *s = str("a,b,c"), *comma = uni(","), *b = uni("b"), *x = uni("x"), *a = uni("a");
    // One unicode argument, in either position, is enough to move the whole call to unicode, and
    // the result is then unicode although the receiver is str.
    EXPECT_EQ(take_uni(call(s, "replace", "(Os)", b, "x")), "a,x,c");
    EXPECT_EQ(take_uni(call(s, "replace", "(sO)", "b", x)), "a,x,c");
    EXPECT_EQ(take_uni(call(s, "strip", "(O)", a)), ",b,c");
    EXPECT_EQ(take_uni(call(s, "lstrip", "(O)", a)), ",b,c");

    OvObject *parts = call(s, "split", "(O)", comma);
    ASSERT_NE(parts, nullptr);
    ASSERT_EQ(OvList_GET_SIZE(parts), 3);
    EXPECT_TRUE(OvUnicode_Check(OvList_GET_ITEM(parts, 0)));
    Ov_DECREF(parts);
    parts = call(s, "rsplit", "(Oi)", comma, 1);
    ASSERT_NE(parts, nullptr);
    ASSERT_EQ(OvList_GET_SIZE(parts), 2);
    // The list owns its item, while take_uni releases what it is given. The extra reference keeps
    // the list's own count right; the tuple item from rpartition is treated the same way.
    Ov_INCREF(OvList_GET_ITEM(parts, 0));
    EXPECT_EQ(take_uni(OvList_GET_ITEM(parts, 0)), "a,b");
    Ov_DECREF(parts);
    parts = call(s, "partition", "(O)", b);
    ASSERT_NE(parts, nullptr);
    EXPECT_TRUE(OvUnicode_Check(OvTuple_GET_ITEM(parts, 0)));
    Ov_DECREF(parts);
    parts = call(s, "rpartition", "(O)", comma);
    ASSERT_NE(parts, nullptr);
    Ov_INCREF(OvTuple_GET_ITEM(parts, 2));
    EXPECT_EQ(take_uni(OvTuple_GET_ITEM(parts, 2)), "c");
    Ov_DECREF(parts);

    // In "a,b,c" the b is at 2 and the commas at 1 and 3, so rfind gives 3, and index from 2 skips
    // the first comma and gives 3 too.
    EXPECT_EQ(take_int(call(s, "find", "(O)", b)), 2);
    EXPECT_EQ(take_int(call(s, "rfind", "(O)", comma)), 3);
    EXPECT_EQ(take_int(call(s, "index", "(Oi)", comma, 2)), 3);
    EXPECT_EQ(call(s, "rindex", "(O)", x), nullptr);
    EXPECT_EQ(error_text(OvExc_ValueError), "substring not found");
    EXPECT_EQ(take_int(call(s, "count", "(O)", comma)), 2);
    EXPECT_EQ(take_bool(call(s, "startswith", "(O)", a)), 1);
    // A tuple may mix str and unicode items. Neither "x" nor "b" ends the text, so the answer is
    // false and no error is raised.
    EXPECT_EQ(take_bool(call(s, "endswith", "((sO))", "x", b)), 0);
    OvObject *none = uni("");
    EXPECT_EQ(take_bool(call(s, "startswith", "(Oi)", none, 9)), 1);  // unicode: empty matches anywhere
    Ov_DECREF(none);

    // translate with a unicode table maps through unicode; with deletions it is refused.
    OvObject *key = nullptr, *val = nullptr;
    // Indexing this table by any character below 256 gives q, so all five characters change,
    // commas included.
    OvObject *utable = uni(std::string(256, 'q'));
    EXPECT_EQ(take_uni(call(s, "translate", "(O)", utable)), "qqqqq");
    EXPECT_EQ(call(s, "translate", "(Os)", utable, "a"), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "deletions are implemented differently for unicode");
    // A unicode deletion argument is refused as well, even with None for the table, and with the
    // same message.
    EXPECT_EQ(call(s, "translate", "(OO)", Ov_None, a), nullptr);
    EXPECT_EQ(error_text(OvExc_TypeError), "deletions are implemented differently for unicode");

    // A str with bytes the default encoding cannot read keeps the codec's error.
    OvObject *high = str("\xe9,b");
    EXPECT_EQ(call(high, "split", "(O)", comma), nullptr);
    EXPECT_EQ(pending(), OvExc_UnicodeDecodeError);
    OvErr_Clear();
    for (OvObject *o : {s, comma, b, x, a, key, val, utable, high})
        Ov_XDECREF(o);
}

TEST_F(StrUnicodeArgs, JoinConcatContainsAndConversions)
{
    OvObject *comma = str(","), *b = uni("b");
    // The first item is str and the second unicode; one unicode item makes the whole joined result
    // unicode.
    OvObject *list = Ov_BuildValue("[sO]", "a", b);
    EXPECT_EQ(take_uni(call(comma, "join", "(O)", list)), "a,b");
    Ov_DECREF(list);
    OvObject *one = Ov_BuildValue("[O]", b);
    OvObject *r = call(comma, "join", "(O)", one);
    EXPECT_EQ(r, b);  // one exact unicode item: the item itself
    Ov_XDECREF(r);
    Ov_DECREF(one);

    OvObject *ab = str("ab");
    EXPECT_EQ(take_uni(OvSequence_Concat(ab, b)), "abb");
    // The second argument is the item looked for, the first the string searched. The result is 1,
    // 0 or, for an item that is no string, -1 with an exception set.
    EXPECT_EQ(OvSequence_Contains(ab, b), 1);
    OvObject *z = uni("z");
    EXPECT_EQ(OvSequence_Contains(ab, z), 0);
    OvObject *i = OvInt_FromLong(1);
    EXPECT_EQ(OvSequence_Contains(ab, i), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "'in <string>' requires string as left operand, not int");

    // A unicode reads as its default-encoded bytes.
    OvObject *u = uni("abc");
    EXPECT_EQ(OvString_Size(u), 3);
    EXPECT_STREQ(OvString_AsString(u), "abc");
    char *p;
    Ov_ssize_t n;
    EXPECT_EQ(OvString_AsStringAndSize(u, &p, &n), 0);
    EXPECT_EQ(n, 3);
    // Made straight from the unit because the uni helper takes ASCII alone. The default encoding
    // cannot express it, so asking for its bytes fails with the codec's own error.
    Ov_UCS2 e9 = 0xE9;
    OvObject *accent = OvUnicodeUCS2_FromUnicode(&e9, 1);
    EXPECT_EQ(OvString_AsString(accent), nullptr);
    EXPECT_EQ(pending(), OvExc_UnicodeEncodeError);
    OvErr_Clear();
    // An int is neither str nor unicode, so the size is -1 and the message names the type.
    EXPECT_EQ(OvString_Size(i), -1);
    EXPECT_EQ(error_text(OvExc_TypeError), "expected string or Unicode object, int found");

    // A unicode format spec is accepted.
    OvObject *spec = uni(">4");
    // Right-aligned in four columns, "ab" gets two spaces in front. The result is read with
    // take_text, as a str, even though the spec was unicode.
    EXPECT_EQ(take_text(call(ab, "__format__", "(O)", spec)), "  ab");
    for (OvObject *o : {comma, b, ab, z, i, u, accent, spec})
        Ov_DECREF(o);
}

}  // namespace
