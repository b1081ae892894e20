// \N{name} escapes resolved through the capsule of a character-name module found on the
// search path: in unicode literals, through _codecs and through the registry.
#include <gtest/gtest.h>
#include <string>
#include "Orvane.h"

namespace {

// Runs Orvane code in the `__main__` dictionary and compares the printed result, or the printed
// failure, with expected text. The interpreter is started once for the suite, and what one eval
// call changes stays in place for the next. The order of calls therefore matters: the first puts
// the extension directory on sys.path and imports _codecs, and the later ones pass an empty setup
// and rely on both.
class NamedEscapes : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!Ov_IsInitialized()) {
            Ov_NoSiteFlag = 1;
            Ov_IgnoreEnvironmentFlag = 1;
            Ov_Initialize();
        }
    }
    // The repr of an expression evaluated after `setup`, or "Class: text" of its failure.
    static std::string eval(const char *setup, const char *expr)
    {
        OvObject *main_dict = OvModule_GetDict(OvImport_AddModule("__main__"));
        OvObject *r = OvRun_String(setup, Ov_file_input, main_dict, main_dict);
        if (r != nullptr) {
            // A setup that fails skips the expression and reaches the same failure branch below.
            Ov_DECREF(r);
            r = OvRun_String(expr, Ov_eval_input, main_dict, main_dict);
        }
        OvObject *s = r != nullptr ? OvObject_Repr(r) : nullptr;
        Ov_XDECREF(r);
        if (s == nullptr) {
            OvObject *t, *v, *tb;
            OvErr_Fetch(&t, &v, &tb);
            // Normalizing makes v an exception instance, so its str is the full message.
            OvErr_NormalizeException(&t, &v, &tb);
            std::string name = ((OvTypeObject *)t)->tp_name;
            name = name.substr(name.rfind('.') + 1);
            OvObject *text = OvObject_Str(v);
            name += std::string(": ") + (text != nullptr ? OvString_AS_STRING(text) : "?");
            Ov_XDECREF(text);
            Ov_XDECREF(t);
            Ov_XDECREF(v);
            Ov_XDECREF(tb);
            return name;
        }
        std::string text = OvString_AS_STRING(s);
        Ov_DECREF(s);
        return text;
    }
};

TEST_F(NamedEscapes, ResolvedThroughTheModulesCapsule)
{
    const std::string setup = std::string("import sys, _codecs\nsys.path.insert(0, '") +
                              HALVET_TEST_EXT_DIR + "')\n";
    EXPECT_EQ(eval(setup.c_str(), "u'\\N{LATIN SMALL LETTER A}\\N{GRINNING FACE}'"),
              "u'a\\U0001f600'");
    // The C++ and Orvane literals each halve the backslashes, so the codec sees x\N{EURO SIGN}: 1
    // + 3 + 9 + 1 = 14 bytes consumed.
    EXPECT_EQ(eval("", "_codecs.unicode_escape_decode('x\\\\N{EURO SIGN}')"), "(u'x\\u20ac', 14)");
    EXPECT_EQ(eval("", "'\\\\N{EURO SIGN}'.decode('unicode-escape')"), "u'\\u20ac'");
    EXPECT_EQ(eval("", "_codecs.unicode_escape_decode('\\\\N{NO SUCH NAME}.', 'replace')"),
              "(u'\\ufffd.', 17)");
    // The escape is 16 bytes long and the reported range includes its last byte, hence 0-15.
    EXPECT_EQ(eval("", "_codecs.unicode_escape_decode('\\\\N{NO SUCH NAME}')"),
              "UnicodeDecodeError: 'unicodeescape' codec can't decode bytes in position 0-15: "
              "unknown Unicode character name");
}

}  // namespace
