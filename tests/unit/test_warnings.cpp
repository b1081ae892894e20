// Warnings: the filter walk, registries, the printer and the exported entry points.
#include "excfixture.h"
#include "gcfixture.h"
#include "internal/traceback.h"
#include "internal/sequence.h"
#include "internal/warnings.h"
#include "internal/codebuilder.h"

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

class Warnings : public ExcClassTest {
protected:
    // Owned by the fixture. A test that deletes it early must set it to null, because TearDown
    // deletes it again.
    gcfix::StderrCapture *err = nullptr;
    OvObject *warnings = nullptr;  // stand-in for the module `warnings`, made on demand

    void SetUp() override
    {
        ExcClassTest::SetUp();
        err = new gcfix::StderrCapture(interp);
        // With no frame running, the sys dict serves as the globals of the warning, so this name
        // is the "sys" in the expected "sys:1:".
        set_sys("__name__", OvString_FromString("sys"));
    }
    void TearDown() override
    {
        // Reverse order of SetUp: the capture was made on interp, so it goes before the base
        // fixture is torn down.
        delete err;
        Ov_XDECREF(warnings);
        ExcClassTest::TearDown();
    }
    // Takes over the caller's reference to v: the dict holds its own, so the one passed in is
    // dropped here.
    void set_sys(const char *name, OvObject *v)
    {
        OvDict_SetItemString(interp->sysdict, name, v);
        Ov_DECREF(v);
    }
    // Sets an attribute of the stand-in module (the value's reference is taken over).
    void set_warnings_attr(const char *name, OvObject *v)
    {
        if (warnings == nullptr) {
            warnings = gcfix::attrs("__name__", OvString_FromString("warnings"));
            // The modules dict takes a reference of its own; the first one stays with the member
            // until TearDown.
            OvDict_SetItemString(interp->modules, "warnings", warnings);
        }
        OvDict_SetItemString(((gcfix::AttrsObject *)warnings)->dict, name, v);
        Ov_DECREF(v);
    }
    // warnings.filters = the given filters, first match first.
    void set_filters(std::initializer_list<OvObject *> items)
    {
        // A fresh list replaces the old one on each call, so filters never add up. The list takes
        // its own reference to each filter and the caller's is dropped, which lets tests pass new
        // tuples directly.
        OvObject *list = OvList_New(0);
        for (OvObject *f : items) {
            OvList_Append(list, f);
            Ov_DECREF(f);
        }
        set_warnings_attr("filters", list);
    }
    static OvObject *filter(const char *action, OvObject *category = OvExc_Warning, int lineno = 0,
                            OvObject *msg = Ov_None, OvObject *mod = Ov_None)
    {
        // The tuple holds action, message, category, module and line, which is not the order of
        // the parameters. None for message or module and 0 for the line match anything, so
        // filter("ignore") catches every Warning subclass.
        return Ov_BuildValue("(sOOOi)", action, msg, category, mod, lineno);
    }
    // An object whose match(text) is true when text contains `part`.
    static OvObject *pattern(std::string part)
    {
        // The filter walk needs no more than a match method, so this object stands in for a
        // compiled pattern. An argument that is not a string gives false.
        return gcfix::attrs("match", callfix::fn([part](OvObject *args) {
            OvObject *s = callfix::arg(args, 0);
            return OvBool_FromLong(OvString_Check(s) &&
                                   std::string(OvString_AS_STRING(s)).find(part) !=
                                       std::string::npos);
        }));
    }
    // "Class: str(value)" of the pending exception, cleared.
    static std::string raised()
    {
        OvObject *t, *v, *tb;
        OvErr_Fetch(&t, &v, &tb);
        // Fetch clears the pending exception and hands over the three references, any of which may
        // be null. An empty text therefore means that nothing was raised.
        if (t == nullptr)
            return "";
        // tp_name includes the module, so the texts here start with "exceptions.", while those
        // compared with error() start with the bare class name.
        std::string text = std::string(((OvTypeObject *)t)->tp_name) + ": " +
                           (v != nullptr ? take_text(OvObject_Str(v)) : "");
        Ov_XDECREF(t);
        Ov_XDECREF(v);
        Ov_XDECREF(tb);
        return text;
    }
    std::string taken()
    {
        std::string t = err->text;
        err->text.clear();
        return t;
    }
};

TEST_F(Warnings, DefaultFiltersShowOncePerLocationAndIgnoreDeprecations)
{
    EXPECT_EQ(OvErr_WarnEx(OvExc_UserWarning, "careful", 1), 0);
    EXPECT_EQ(taken(), "sys:1: UserWarning: careful\n");
    // The registry entry of the first suppresses the second.
    EXPECT_EQ(OvErr_WarnEx(OvExc_UserWarning, "careful", 1), 0);
    EXPECT_EQ(taken(), "");
    OvObject *registry = OvDict_GetItemString(interp->sysdict, "__warningregistry__");
    ASSERT_NE(registry, nullptr);
    // Both calls share one entry, because text, category and line are the same.
    EXPECT_EQ(OvDict_Size(registry), 1);

    // A null category is RuntimeWarning; the start-up filters ignore these three.
    EXPECT_EQ(OvErr_Warn(nullptr, "odd"), 0);
    // A different text and category make a new key, so the entry left by "careful" does not hide
    // this one.
    EXPECT_EQ(taken(), "sys:1: RuntimeWarning: odd\n");
    for (OvObject *cat : {OvExc_DeprecationWarning, OvExc_PendingDeprecationWarning,
                          OvExc_ImportWarning, OvExc_BytesWarning})
        EXPECT_EQ(OvErr_WarnEx(cat, "quiet", 1), 0);
    // One check covers the whole loop: taken() would return the text of any category that got
    // through.
    EXPECT_EQ(taken(), "");
    EXPECT_EQ(OvErr_WarnFormat(OvExc_UserWarning, 1, "%d items", 3), 0);
    EXPECT_EQ(taken(), "sys:1: UserWarning: 3 items\n");
}

TEST_F(Warnings, PortingFlagKeepsDeprecationWarnings)
{
    // Set before the first warning, because the start-up filter list is made once and leaves out
    // the entry ignoring DeprecationWarning only if the flag is already on.
    Ov_Ov3kWarningFlag = 1;
    EXPECT_EQ(_OvWarnings_Porting("gone in 3.x"), 0);
    EXPECT_EQ(taken(), "sys:1: DeprecationWarning: gone in 3.x\n");
    Ov_Ov3kWarningFlag = 0;
    // With the flag off the call is silent by itself: the filter list made above still has no
    // entry that ignores DeprecationWarning.
    EXPECT_EQ(_OvWarnings_Porting("silent"), 0);
    EXPECT_EQ(taken(), "");
}

TEST_F(Warnings, DoubleBytesFlagRaisesBytesWarning)
{
    // At 2 the start-up filter for BytesWarning has the action "error" instead of "ignore", so the
    // call returns -1 with the exception pending.
    Ov_BytesWarningFlag = 2;
    EXPECT_EQ(OvErr_WarnEx(OvExc_BytesWarning, "mixing", 1), -1);
    EXPECT_EQ(raised(), "exceptions.BytesWarning: mixing");
    Ov_BytesWarningFlag = 0;
}

TEST_F(Warnings, ErrorFilterRaisesAnInstanceOfTheCategory)
{
    set_filters({filter("error", OvExc_UserWarning)});
    EXPECT_EQ(OvErr_WarnEx(OvExc_UserWarning, "boom", 1), -1);
    OvObject *t, *v, *tb;
    OvErr_Fetch(&t, &v, &tb);
    EXPECT_EQ(t, OvExc_UserWarning);
    ASSERT_NE(v, nullptr);
    // The pending value is already an instance of the category, not the bare message text.
    EXPECT_EQ(Ov_TYPE(v), (OvTypeObject *)OvExc_UserWarning);
    EXPECT_EQ(take_text(OvObject_Str(v)), "boom");
    Ov_XDECREF(t);
    Ov_XDECREF(v);
    Ov_XDECREF(tb);
    // Another category falls through to the default action.
    EXPECT_EQ(OvErr_WarnEx(OvExc_RuntimeWarning, "shown", 1), 0);
    EXPECT_EQ(taken(), "sys:1: RuntimeWarning: shown\n");
}

TEST_F(Warnings, AlwaysIgnoreOnceAndModuleActions)
{
    // The walk takes the first filter that matches, so "ignore" comes last and catches only what
    // the three before it leave.
    set_filters({filter("always", OvExc_UserWarning), filter("once", OvExc_RuntimeWarning),
                 filter("module", OvExc_SyntaxWarning), filter("ignore")});
    OvErr_WarnEx(OvExc_UserWarning, "a", 1);
    OvErr_WarnEx(OvExc_UserWarning, "a", 1);
    EXPECT_EQ(taken(), "sys:1: UserWarning: a\nsys:1: UserWarning: a\n");
    // "always" leaves the registry alone.
    OvObject *registry = OvDict_GetItemString(interp->sysdict, "__warningregistry__");
    // The registry was created by the calls above but holds no entry, which is why the second "a"
    // was printed too.
    EXPECT_EQ(OvDict_Size(registry), 0);

    // "once": once per process, whatever the line, module or registry.
    OvObject *reg1 = OvDict_New(), *reg2 = OvDict_New();
    EXPECT_EQ(OvErr_WarnExplicit(OvExc_RuntimeWarning, "r", "a.ov", 3, nullptr, reg1), 0);
    EXPECT_EQ(OvErr_WarnExplicit(OvExc_RuntimeWarning, "r", "b.ov", 9, nullptr, reg2), 0);
    EXPECT_EQ(OvErr_WarnExplicit(OvExc_RuntimeWarning, "r", "c.ov", 4, nullptr, nullptr), 0);
    // Only the first call prints. The other two differ in file, line and registry, and the last
    // has no registry at all, so the memory of "once" must lie outside all of these.
    EXPECT_EQ(taken(), "a.ov:3: RuntimeWarning: r\n");

    // "module": once per registry; without one, every time.
    EXPECT_EQ(OvErr_WarnExplicit(OvExc_SyntaxWarning, "s", "a.ov", 1, nullptr, reg1), 0);
    // The line differs from the call before, yet this one stays quiet: for "module" the line plays
    // no part in what reg1 remembers.
    EXPECT_EQ(OvErr_WarnExplicit(OvExc_SyntaxWarning, "s", "a.ov", 2, nullptr, reg1), 0);
    // reg2 has seen no SyntaxWarning yet, so this one is printed.
    EXPECT_EQ(OvErr_WarnExplicit(OvExc_SyntaxWarning, "s", "b.ov", 2, nullptr, reg2), 0);
    EXPECT_EQ(OvErr_WarnExplicit(OvExc_SyntaxWarning, "s", "n.ov", 2, nullptr, Ov_None), 0);
    EXPECT_EQ(OvErr_WarnExplicit(OvExc_SyntaxWarning, "s", "n.ov", 2, nullptr, Ov_None), 0);
    EXPECT_EQ(taken(), "a.ov:1: SyntaxWarning: s\nb.ov:2: SyntaxWarning: s\n"
                       "n.ov:2: SyntaxWarning: s\nn.ov:2: SyntaxWarning: s\n");

    // "ignore" still records the warning in the registry.
    EXPECT_EQ(OvErr_WarnExplicit(OvExc_FutureWarning, "f", "a.ov", 5, nullptr, reg1), 0);
    EXPECT_EQ(taken(), "");
    // The key under which a registry remembers a warning is text, category and line, here ("f",
    // FutureWarning, 5), and its value is True.
    OvObject *key = Ov_BuildValue("(sOi)", "f", OvExc_FutureWarning, 5);
    EXPECT_EQ(OvDict_GetItem(reg1, key), Ov_True);
    Ov_DECREF(key);
    Ov_DECREF(reg1);
    Ov_DECREF(reg2);
}

TEST_F(Warnings, FiltersMatchOnMessageModuleAndLine)
{
    // Each of the three "error" filters pins down one field: message, module or line. "always"
    // catches the rest, so a result of -1 shows that one of the pinned fields matched.
    set_filters({filter("error", OvExc_Warning, 0, pattern("bad")),
                 filter("error", OvExc_Warning, 0, Ov_None, pattern("strict")),
                 filter("error", OvExc_Warning, 7), filter("always")});
    struct Case {
        const char *text, *module;
        int lineno;
        bool raised;
    } cases[] = {
        {"a bad thing", "m", 1, true},    {"fine", "m", 1, false},
        {"fine", "strictmod", 1, true},   {"fine", "m", 7, true},
        {"fine", "m", 8, false},
    };
    for (const Case &c : cases) {
        // The null registry keeps the cases independent: no case can be silenced by an earlier
        // one.
        int r = OvErr_WarnExplicit(OvExc_UserWarning, c.text, "f.ov", c.lineno, c.module, nullptr);
        EXPECT_EQ(r, c.raised ? -1 : 0) << c.text << " " << c.module << " " << c.lineno;
        // The exception of a raising case must not be left pending for the next call.
        OvErr_Clear();
    }
    // Without a module name the filename less ".ov" is matched; "<unknown>" for an empty one.
    EXPECT_EQ(OvErr_WarnExplicit(OvExc_UserWarning, "x", "strict.ov", 1, nullptr, nullptr), -1);
    OvErr_Clear();
    // The name taken from the file contains "strict" here too, so the second filter raises.
    EXPECT_EQ(OvErr_WarnExplicit(OvExc_UserWarning, "x", "strict.OV", 1, nullptr, nullptr), -1);
    OvErr_Clear();
}

TEST_F(Warnings, MalformedFiltersAndArguments)
{
    // One element short: the line number is left out. It sits behind a filter that does not match
    // UserWarning, so the walk gets as far as index 1, the index named in the error.
    OvObject *four = Ov_BuildValue("(sOOO)", "error", Ov_None, OvExc_Warning, Ov_None);
    set_filters({filter("ignore", OvExc_SyntaxWarning), four});
    EXPECT_EQ(OvErr_WarnEx(OvExc_UserWarning, "x", 1), -1);
    EXPECT_EQ(error(), "ValueError: _warnings.filters item 1 isn't a 5-tuple");

    // An unknown action is an error rather than a fallback to the default, and the message ends
    // with the repr of the offending filter.
    set_filters({filter("shout")});
    EXPECT_EQ(OvErr_WarnEx(OvExc_UserWarning, "x", 1), -1);
    EXPECT_EQ(error(), "RuntimeError: Unrecognized action (shout) in warnings.filters:\n "
                       "('shout', None, <type 'exceptions.Warning'>, None, 0)");

    // With an empty list no filter can match, so the module's defaultaction decides. As no filter
    // is to blame, the message shows None in its place.
    set_filters({});
    set_warnings_attr("defaultaction", OvString_FromString("loud"));
    EXPECT_EQ(OvErr_WarnEx(OvExc_UserWarning, "y", 1), -1);
    EXPECT_EQ(error(), "RuntimeError: Unrecognized action (loud) in warnings.filters:\n None");

    // Five elements this time, but the line number is a string.
    set_filters({Ov_BuildValue("(sOOOs)", "error", Ov_None, OvExc_Warning, Ov_None, "7")});
    EXPECT_EQ(OvErr_WarnEx(OvExc_UserWarning, "z", 1), -1);
    EXPECT_EQ(OvErr_ExceptionMatches(OvExc_TypeError), 1);
    OvErr_Clear();

    set_warnings_attr("filters", OvTuple_New(0));
    EXPECT_EQ(OvErr_WarnEx(OvExc_UserWarning, "w", 1), -1);
    EXPECT_EQ(error(), "ValueError: _warnings.filters must be a list");

    // warnings.filters is still the tuple from above, so this error shows that the registry's type
    // is checked before the filters are read.
    OvObject *list = OvList_New(0);
    EXPECT_EQ(OvErr_WarnExplicit(OvExc_UserWarning, "x", "f.ov", 1, nullptr, list), -1);
    EXPECT_EQ(error(), "TypeError: 'registry' must be a dict or None");
    Ov_DECREF(list);

    set_filters({filter("once")});
    // The once registry matters only when a filter's action is "once", hence the filter set just
    // before.
    set_warnings_attr("onceregistry", OvList_New(0));
    EXPECT_EQ(OvErr_WarnExplicit(OvExc_UserWarning, "x", "f.ov", 1, nullptr, nullptr), -1);
    EXPECT_EQ(error(), "TypeError: warnings.onceregistry must be a dict");
    // None of the failed calls printed anything on the way.
    EXPECT_EQ(taken(), "");
}

TEST_F(Warnings, WarningInstanceGivesItsClassAndText)
{
    // The two filters tell the categories apart: a SyntaxWarning is raised, a UserWarning is
    // printed.
    set_filters({filter("error", OvExc_SyntaxWarning), filter("always")});
    OvObject *args = Ov_BuildValue("(s)", "from an instance");
    OvObject *inst = OvObject_Call(OvExc_SyntaxWarning, args, nullptr);
    Ov_DECREF(args);
    OvObject *file = OvString_FromString("f.ov");
    // The category passed is UserWarning, but the instance's own class replaces it. Otherwise
    // "always" would match and the call would return None instead of null.
    EXPECT_EQ(_OvWarnings_WarnExplicit(OvExc_UserWarning, inst, file, 2, nullptr, nullptr, nullptr),
              nullptr);
    OvObject *t, *v, *tb;
    OvErr_Fetch(&t, &v, &tb);
    EXPECT_EQ(t, OvExc_SyntaxWarning);
    EXPECT_EQ(v, inst);  // the instance itself is raised
    Ov_XDECREF(t);
    Ov_XDECREF(v);
    Ov_XDECREF(tb);

    // A given source line is shown without its leading blanks.
    OvObject *msg = OvString_FromString("m");
    OvObject *line = OvString_FromString(" \t\fx = 1");
    OvObject *r = _OvWarnings_WarnExplicit(OvExc_UserWarning, msg, file, 2, nullptr, nullptr, line);
    // Success gives a new reference to None, which the caller has to release; null means an
    // exception is pending.
    EXPECT_EQ(r, Ov_None);
    Ov_XDECREF(r);
    // A line handed in is printed without an indent, unlike a line the printer reads from the file
    // itself, which gets two spaces.
    EXPECT_EQ(taken(), "f.ov:2: UserWarning: m\nx = 1\n");
    // A filename that is no str shows the header only.
    OvObject *five = OvInt_FromLong(5);
    // The number appears as its str() in the header, and no source line follows.
    r = _OvWarnings_WarnExplicit(OvExc_UserWarning, msg, five, 2, nullptr, nullptr, nullptr);
    Ov_XDECREF(r);
    EXPECT_EQ(taken(), "5:2: UserWarning: m\n");
    Ov_DECREF(five);
    Ov_DECREF(line);
    Ov_DECREF(msg);
    Ov_DECREF(file);
    Ov_DECREF(inst);
}

TEST_F(Warnings, FilenameFromTheModuleGlobals)
{
    set_filters({filter("always")});
    // A name ending in .ovc or .ovo, in either case, loses its last letter so that it names the
    // source: "x.ovc" becomes "x.ov". Other endings, such as .ovx, stay as they are.
    struct Case {
        const char *file, *shown;
    } cases[] = {{"x.ovc", "x.ov"}, {"X.OVO", "X.OV"}, {"x.ov", "x.ov"}, {"y.ovx", "y.ovx"}};
    for (const Case &c : cases) {
        // Set in the sys dict because that is what serves as the globals while no frame runs.
        set_sys("__file__", OvString_FromString(c.file));
        OvErr_WarnEx(OvExc_UserWarning, "w", 1);
        EXPECT_EQ(taken(), std::string(c.shown) + ":1: UserWarning: w\n");
    }
    // Without __file__ the filename comes from the module name, but "__main__" first tries
    // sys.argv[0]. The next three calls have no argv, a usable one and an empty one; the first and
    // last fall back to "__main__".
    OvDict_DelItemString(interp->sysdict, "__file__");
    set_sys("__name__", OvString_FromString("__main__"));
    OvErr_WarnEx(OvExc_UserWarning, "w", 1);
    EXPECT_EQ(taken(), "__main__:1: UserWarning: w\n");
    set_sys("argv", Ov_BuildValue("[s]", "prog.ov"));
    OvErr_WarnEx(OvExc_UserWarning, "w", 1);
    EXPECT_EQ(taken(), "prog.ov:1: UserWarning: w\n");
    set_sys("argv", Ov_BuildValue("[s]", ""));
    OvErr_WarnEx(OvExc_UserWarning, "w", 1);
    EXPECT_EQ(taken(), "__main__:1: UserWarning: w\n");
    // No __name__: module and filename "<string>".
    OvDict_DelItemString(interp->sysdict, "__name__");
    OvErr_WarnEx(OvExc_UserWarning, "w", 1);
    EXPECT_EQ(taken(), "<string>:1: UserWarning: w\n");
}

TEST_F(Warnings, ShowwarningOverridesThePrinter)
{
    set_filters({filter("always")});
    OvObject *seen = OvList_New(0);
    // Keeps each argument tuple it is called with. The list holds a reference, so the tuples can
    // be examined after the call has returned.
    OvObject *fn = callfix::fn([seen](OvObject *args) {
        OvList_Append(seen, args);
        Ov_RETURN_NONE;
    });
    OvObject *owner = OvString_FromString("owner");
    // Wrapped in a bound method because a plain callable object is not accepted as showwarning.
    // The binding puts owner in front of the arguments.
    set_warnings_attr("showwarning", OvMethod_New(fn, owner, nullptr));
    EXPECT_EQ(OvErr_WarnExplicit(OvExc_UserWarning, "hi", "f.ov", 4, nullptr, nullptr), 0);
    // The override replaces the printer, so nothing reaches stderr.
    EXPECT_EQ(taken(), "");
    ASSERT_EQ(OvList_GET_SIZE(seen), 1);
    OvObject *args = OvList_GET_ITEM(seen, 0);
    // Owner plus the four values passed on: message, category, filename and line.
    ASSERT_EQ(OvTuple_GET_SIZE(args), 5);
    EXPECT_EQ(OvTuple_GET_ITEM(args, 0), owner);
    // The text "hi" arrives as an instance of the category, not as a string.
    EXPECT_EQ(Ov_TYPE(OvTuple_GET_ITEM(args, 1)), (OvTypeObject *)OvExc_UserWarning);
    EXPECT_EQ(OvTuple_GET_ITEM(args, 2), OvExc_UserWarning);
    EXPECT_EQ(str(OvTuple_GET_ITEM(args, 3)), "f.ov");
    EXPECT_EQ(OvInt_AsLong(OvTuple_GET_ITEM(args, 4)), 4);

    // set_warnings_attr drops one reference, and this extra one leaves the test its own to release
    // at the end.
    Ov_INCREF(fn);
    set_warnings_attr("showwarning", fn);  // a plain callable is refused
    // The refusal comes when a warning is about to be shown; setting the attribute succeeded.
    EXPECT_EQ(OvErr_WarnExplicit(OvExc_UserWarning, "hi", "f.ov", 4, nullptr, nullptr), -1);
    EXPECT_EQ(error(), "TypeError: warnings.showwarning() must be set to a function or method");
    Ov_DECREF(fn);
    Ov_DECREF(owner);
    Ov_DECREF(seen);
}

TEST_F(Warnings, WithoutSysNothingIsRemembered)
{
    delete err;
    err = nullptr;
    OvObject *saved = interp->sysdict;
    // Without the sys dict there is neither a sys.stderr to print to nor a registry to remember
    // in. The complaint goes to the process's own stderr, captured separately here, and the second
    // call is not suppressed.
    interp->sysdict = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(OvErr_WarnEx(OvExc_UserWarning, "early", 1), 0);
    EXPECT_EQ(OvErr_WarnEx(OvExc_UserWarning, "early", 1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "lost sys.stderr\nlost sys.stderr\n");
    // Put back before TearDown, which still works on this interpreter.
    interp->sysdict = saved;
}

// A temporary source file, removed at the end of the scope.
struct SourceFile {
    std::string path;
    explicit SourceFile(const std::string &text)
    {
        // mkstemp writes the chosen name over the X's, so this must be a writable array, and path
        // can be copied only afterwards.
        char name[] = "/tmp/warnsrcXXXXXX";
        int fd = mkstemp(name);
        path = name;
        // The stream takes over the descriptor, so fclose closes both. Binary mode is for the line
        // endings, which the tests choose on purpose.
        FILE *f = fdopen(fd, "wb");
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
    ~SourceFile() { unlink(path.c_str()); }
};

TEST_F(Warnings, PrinterQuotesTheSourceLine)
{
    SourceFile src("first\r\n  \tsecond line\rthird");
    EXPECT_EQ(OvErr_WarnExplicit(OvExc_UserWarning, "old", src.path.c_str(), 2, nullptr, nullptr),
              0);
    // The blanks and the tab before the text are replaced by a fixed indent of two spaces.
    EXPECT_EQ(taken(), src.path + ":2: UserWarning: old\n  second line\n");
    EXPECT_EQ(OvErr_WarnExplicit(OvExc_UserWarning, "old", src.path.c_str(), 3, nullptr, nullptr),
              0);
    // The last line has no line ending in the file; the printer adds one.
    EXPECT_EQ(taken(), src.path + ":3: UserWarning: old\n  third\n");
}

TEST_F(Warnings, DisplaySourceLine)
{
    SourceFile src("alpha\nbeta\n");
    OvObject *f = OvSys_GetObject("stderr");
    // A null filename is an error, whereas a file that cannot be opened, further down, returns 0.
    EXPECT_EQ(_Ov_DisplaySourceLine(f, nullptr, 1, 4), -1);
    EXPECT_EQ(_Ov_DisplaySourceLine(f, src.path.c_str(), 1, 14), 0);
    EXPECT_EQ(taken(), std::string(14, ' ') + "alpha\n");
    EXPECT_EQ(_Ov_DisplaySourceLine(f, src.path.c_str(), 5, 2), 0);  // past the end
    EXPECT_EQ(taken(), "  \n");
    EXPECT_EQ(_Ov_DisplaySourceLine(f, src.path.c_str(), 0, 2), 0);
    EXPECT_EQ(_Ov_DisplaySourceLine(f, "/nonexistent/dir/x.ov", 1, 2), 0);
    EXPECT_EQ(taken(), "");

    // A file that moved is found by its last component in a sys.path directory.
    size_t slash = src.path.rfind('/');
    // The directory is made up and uses backslashes, so the lookup must split on those too in
    // order to get the bare file name.
    std::string moved = "C:\\elsewhere\\" + src.path.substr(slash + 1);
    // The 3 is no string and must be skipped for the search to reach the real directory after it.
    set_sys("path", Ov_BuildValue("[is]", 3, src.path.substr(0, slash).c_str()));
    EXPECT_EQ(_Ov_DisplaySourceLine(f, moved.c_str(), 2, 4), 0);
    EXPECT_EQ(taken(), "    beta\n");
}

}  // namespace

namespace {

TEST_F(Warnings, LibraryWarningsGoThroughTheFilters)
{
    // DeprecationWarning becomes an error, so a library call that warns is seen to fail with null.
    set_filters({filter("error", OvExc_DeprecationWarning), filter("always")});
    int x = 0;
    OvObject *c = OvCObject_FromVoidPtr(&x, nullptr);  // no warning without -3
    EXPECT_NE(c, nullptr);
    Ov_XDECREF(c);
    Ov_Ov3kWarningFlag = 1;
    const std::string cobject = "exceptions.DeprecationWarning: CObject type is not supported in "
                                "3.x. Please use capsule objects instead.";
    EXPECT_EQ(OvCObject_FromVoidPtr(&x, nullptr), nullptr);
    EXPECT_EQ(raised(), cobject);
    // The warning comes before the description check.
    EXPECT_EQ(OvCObject_FromVoidPtrAndDesc(&x, nullptr, nullptr), nullptr);
    EXPECT_EQ(raised(), cobject);
    Ov_Ov3kWarningFlag = 0;

    OvObject *a = OvFloat_FromDouble(1.0), *b = OvFloat_FromDouble(4.0);
    // At 2 the flag makes the division of two floats warn, and since the filter turns that into an
    // error there is no quotient.
    Ov_DivisionWarningFlag = 2;
    EXPECT_EQ(OvNumber_Divide(a, b), nullptr);
    EXPECT_EQ(raised(), "exceptions.DeprecationWarning: classic float division");
    Ov_DivisionWarningFlag = 0;
    // The same operands divide normally once the flag is off: 1.0 / 4.0 is 0.25.
    OvObject *q = OvNumber_Divide(a, b);
    EXPECT_EQ(OvFloat_AsDouble(q), 0.25);
    Ov_XDECREF(q);
    Ov_DECREF(a);
    Ov_DECREF(b);
}

}  // namespace

namespace {

TEST_F(Warnings, DictPortingWarnings)
{
    set_filters({filter("error", OvExc_DeprecationWarning)});
    // Same key, different values: {1: 2} orders before {1: 3}, and the two are unequal, which the
    // last comparison relies on.
    OvObject *a = Ov_BuildValue("{i:i}", 1, 2), *b = Ov_BuildValue("{i:i}", 1, 3);
    OvObject *key = OvInt_FromLong(1);
    OvObject *r = OvObject_RichCompare(a, b, Ov_LT);  // without -3: the three-way order
    EXPECT_EQ(r, Ov_True);
    Ov_XDECREF(r);
    r = OvObject_CallMethod(a, "has_key", "(O)", key);
    EXPECT_EQ(r, Ov_True);
    Ov_XDECREF(r);
    Ov_Ov3kWarningFlag = 1;
    // The raised warning ends the comparison, so the result is null rather than True as before.
    EXPECT_EQ(OvObject_RichCompare(a, b, Ov_LT), nullptr);
    EXPECT_EQ(raised(), "exceptions.DeprecationWarning: dict inequality comparisons not "
                        "supported in 3.x");
    EXPECT_EQ(OvObject_CallMethod(a, "has_key", "(O)", key), nullptr);
    EXPECT_EQ(raised(), "exceptions.DeprecationWarning: dict.has_key() not supported in 3.x; "
                        "use the in operator");
    // Equality does not warn.
    r = OvObject_RichCompare(a, b, Ov_EQ);
    EXPECT_EQ(r, Ov_False);
    Ov_XDECREF(r);
    Ov_Ov3kWarningFlag = 0;
    Ov_DECREF(key);
    Ov_DECREF(a);
    Ov_DECREF(b);
}

}  // namespace

namespace {

TEST_F(Warnings, EqualityWithoutHashUnderPortingFlag)
{
    set_filters({filter("error", OvExc_DeprecationWarning)});
    Ov_Ov3kWarningFlag = 1;
    OvObject *eq = callfix::fn([](OvObject *) { Ov_RETURN_TRUE; });
    // The warning, even turned into an error, never fails the class creation.
    OvObject *args = Ov_BuildValue("(s(O){s:O})", "E", &OvBaseObject_Type, "__eq__", eq);
    // Calls type with a name, a bases tuple and a dict that defines __eq__ but not __hash__, which
    // is the condition for the warning.
    OvObject *E = OvObject_Call((OvObject *)&OvType_Type, args, nullptr);
    EXPECT_NE(E, nullptr);
    // The error was also cleared, so nothing is left pending beside the valid class.
    EXPECT_EQ(OvErr_Occurred(), nullptr);
    Ov_XDECREF(E);
    Ov_DECREF(args);
    // Creating a like class under "always" shows that the warning really is issued and was not
    // just skipped above.
    set_filters({filter("always")});
    args = Ov_BuildValue("(s(O){s:O})", "F", &OvBaseObject_Type, "__eq__", eq);
    E = OvObject_Call((OvObject *)&OvType_Type, args, nullptr);
    EXPECT_EQ(taken(), "sys:1: DeprecationWarning: Overriding __eq__ blocks inheritance of "
                       "__hash__ in 3.x\n");
    Ov_XDECREF(E);
    Ov_DECREF(args);
    Ov_Ov3kWarningFlag = 0;
    Ov_DECREF(eq);
}

}  // namespace

namespace {

TEST_F(Warnings, StaticTypeOverAHeapTypeUnderPortingFlag)
{
    // Calling type at run time yields a dynamically allocated class, the kind of base the warning
    // is about.
    OvObject *args = Ov_BuildValue("(s(O){})", "Heap", &OvBaseObject_Type);
    OvTypeObject *heap = (OvTypeObject *)OvObject_Call((OvObject *)&OvType_Type, args, nullptr);
    Ov_DECREF(args);
    ASSERT_NE(heap, nullptr);
    // Static because a readied type object must outlive whatever still refers to it after the
    // test.
    static OvTypeObject Loud = {.ob_refcnt = 1, .ob_type = &OvType_Type, .tp_name = "Loud",
                                .tp_basicsize = sizeof(OvObject), .tp_flags = Ov_TPFLAGS_DEFAULT};
    // Copied before either type is readied. Two are needed because readying a type a second time
    // would not go through the checks again.
    static OvTypeObject Strict = Loud;
    Strict.tp_name = "Strict";
    // Instances of a subtype must be at least as large as those of the base, and a class made at
    // run time may need more than a bare OvObject.
    Loud.tp_basicsize = Strict.tp_basicsize = heap->tp_basicsize;
    Loud.tp_base = Strict.tp_base = heap;
    Ov_Ov3kWarningFlag = 1;
    set_filters({filter("always")});
    EXPECT_EQ(OvType_Ready(&Loud), 0);
    EXPECT_EQ(taken(), "sys:1: DeprecationWarning: type 'Loud' is not dynamically allocated but "
                       "its base type 'Heap' is dynamically allocated\n");
    set_filters({filter("error")});
    // Here the warning turned into an error does make the call fail, in contrast to the creation
    // of a class with __eq__.
    EXPECT_EQ(OvType_Ready(&Strict), -1);
    EXPECT_EQ(OvErr_ExceptionMatches(OvExc_DeprecationWarning), 1);
    OvErr_Clear();
    Ov_Ov3kWarningFlag = 0;
}

}  // namespace

namespace {

OvObject *noop(OvObject *, OvObject *) { Ov_RETURN_NONE; }

TEST_F(Warnings, PortingWarningsOfBuiltinsAndSort)
{
    // The entry of nulls ends the table, so the only method name it can list is "f".
    static OvMethodDef defs[] = {{"f", noop, METH_NOARGS, nullptr}, {nullptr, nullptr, 0, nullptr}};
    set_filters({filter("error", OvExc_DeprecationWarning)});
    OvObject *list = Ov_BuildValue("[iii]", 3, 1, 2);
    OvObject *append = OvObject_GetAttrString(list, "append");
    // The variable holds the bound extend method; the comparisons below only need two different
    // builtin methods of the list.
    OvObject *sort = OvObject_GetAttrString(list, "extend");
    ASSERT_TRUE(append != nullptr && sort != nullptr);
    // A three-way comparison: negative, zero or positive, as for 1 and 3, which gives -2.
    OvObject *cmp = callfix::fn([](OvObject *args) {
        return OvInt_FromLong(OvInt_AsLong(callfix::arg(args, 0)) -
                              OvInt_AsLong(callfix::arg(args, 1)));
    });
    // Without -3 nothing warns.
    OvObject *r = _OvList_SortImpl((OvListObject *)list, cmp, nullptr, 0);
    EXPECT_EQ(r, Ov_None);
    Ov_XDECREF(r);
    r = OvObject_RichCompare(append, sort, Ov_LT);
    // Which of the two methods orders first is left open; the point is that the comparison works
    // without an error.
    EXPECT_NE(r, nullptr);
    Ov_XDECREF(r);
    Ov_Ov3kWarningFlag = 1;
    // The filter turns the warning into an error, so the sort gives null instead of None.
    EXPECT_EQ(_OvList_SortImpl((OvListObject *)list, cmp, nullptr, 0), nullptr);
    EXPECT_EQ(raised(), "exceptions.DeprecationWarning: the cmp argument is not supported in 3.x");
    EXPECT_EQ(OvObject_RichCompare(append, sort, Ov_LT), nullptr);
    EXPECT_EQ(raised(), "exceptions.DeprecationWarning: builtin_function_or_method order "
                        "comparisons not supported in 3.x");
    r = OvObject_RichCompare(append, sort, Ov_EQ);  // equality does not warn
    EXPECT_EQ(r, Ov_False);
    Ov_XDECREF(r);
    EXPECT_EQ(Ov_FindMethod(defs, list, "__methods__"), nullptr);
    EXPECT_EQ(raised(), "exceptions.DeprecationWarning: __methods__ not supported in 3.x");
    Ov_Ov3kWarningFlag = 0;
    // The name __methods__ is not in the table; with the flag off the lookup answers it with a
    // list of the table's method names.
    r = Ov_FindMethod(defs, list, "__methods__");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(take_text(OvObject_Repr(r)), "['f']");
    Ov_DECREF(r);
    Ov_DECREF(cmp);
    Ov_DECREF(sort);
    Ov_DECREF(append);
    Ov_DECREF(list);
}

}  // namespace

// A warning's location comes from the frame stack_level - 1 levels out; past the outermost
// frame it is the sys module at line 1.
TEST_F(Warnings, LocationFromTheRunningFrames)
{
    set_filters({filter("always")});
    // Makes a frame that is never run. Its line is therefore the one the code starts on, and its
    // globals supply the module name and the filename for the warning.
    auto make_frame = [&](const char *module, const char *file, int line, OvFrameObject *back) {
        OvCodeBuilder b(module, file, line);
        b.line(line).op(LOAD_CONST, b.constant(Ov_None)).op(RETURN_VALUE);
        OvCodeObject *co = b.build();
        OvObject *globals = Ov_BuildValue("{ssss}", "__name__", module, "__file__", file);
        OvFrameObject *f = OvFrame_New(OvThreadState_GET(), co, globals, nullptr);
        // The link is set by hand. The frame owns a reference to the one behind it, hence the
        // increment, which accepts null for the outermost frame.
        f->f_back = back;
        Ov_XINCREF(back);
        Ov_DECREF(globals);
        Ov_DECREF(co);
        return f;
    };
    OvFrameObject *outer = make_frame("outer", "outer.ov", 7, nullptr);
    OvFrameObject *inner = make_frame("inner", "inner.ov", 40, outer);
    OvThreadState *tstate = OvThreadState_GET();
    // Makes inner look like the running frame. Level 1 is then inner, level 2 is outer, and level
    // 3 runs past the end of the chain.
    tstate->frame = inner;
    OvErr_WarnEx(OvExc_UserWarning, "w", 1);
    EXPECT_EQ(taken(), "inner.ov:40: UserWarning: w\n");
    OvErr_WarnEx(OvExc_UserWarning, "w", 2);
    EXPECT_EQ(taken(), "outer.ov:7: UserWarning: w\n");
    OvErr_WarnEx(OvExc_UserWarning, "w", 3);
    EXPECT_EQ(taken(), "sys:1: UserWarning: w\n");
    // Cleared before the frames are released, so that the thread state does not point at freed
    // memory.
    tstate->frame = nullptr;
    Ov_DECREF(inner);
    Ov_DECREF(outer);
}

namespace {

// The filter list that start-up makes, for each of the options that change it. The list is
// made once per process, so each case runs as a test of its own.
struct StartupCase {
    const char *name;
    int porting, division, bytes;
    // Only the action word of the last filter, the one for BytesWarning; the rest of the list
    // follows from the flags.
    const char *filters;
};

// The test library finds this by its signature and prints the case's name in messages instead of
// the raw bytes of the struct.
void PrintTo(const StartupCase &c, std::ostream *os) { *os << c.name; }

class StartupFilters : public ExcClassTest, public testing::WithParamInterface<StartupCase> {
protected:
    void TearDown() override
    {
        // Done here rather than in the test body, so the flags are reset even when an ASSERT
        // leaves the body early.
        Ov_Ov3kWarningFlag = Ov_DivisionWarningFlag = Ov_BytesWarningFlag = 0;
        ExcClassTest::TearDown();
    }
};

// Ends in a comma and a space because another entry always follows it in the joined text.
constexpr const char *kDeprecation = "('ignore', None, <type 'exceptions.DeprecationWarning'>, None, 0), ";
constexpr const char *kRest = "('ignore', None, <type 'exceptions.PendingDeprecationWarning'>, None, 0), "
                              "('ignore', None, <type 'exceptions.ImportWarning'>, None, 0), ";

std::string expected_filters(const StartupCase &c)
{
    // Either the porting or the division flag drops the DeprecationWarning entry. The case
    // "division" thus expects three filters, starting with PendingDeprecationWarning, and "none"
    // expects four.
    return std::string("[") + (c.porting || c.division ? "" : kDeprecation) + kRest + "('" +
           c.filters + "', None, <type 'exceptions.BytesWarning'>, None, 0)]";
}

TEST_P(StartupFilters, DependOnTheWarningOptions)
{
    const StartupCase &c = GetParam();
    // The flags have to be in place before the module is made, because the filter list is built
    // from them then.
    Ov_Ov3kWarningFlag = c.porting;
    Ov_DivisionWarningFlag = c.division;
    Ov_BytesWarningFlag = c.bytes;
    OvObject *module = _OvWarnings_Init();
    ASSERT_NE(module, nullptr);
    OvObject *filters = OvObject_GetAttrString(module, "filters");
    ASSERT_NE(filters, nullptr);
    EXPECT_EQ(take_text(OvObject_Repr(filters)), expected_filters(c));
    // The action words are shared by every filter that uses them.
    Ov_ssize_t n = OvList_GET_SIZE(filters);
    // Counted from the end, since the DeprecationWarning entry at the front may be missing. These
    // two, for ImportWarning and PendingDeprecationWarning, are "ignore" in every case, and
    // comparing pointers shows that it is one string object.
    EXPECT_EQ(OvTuple_GET_ITEM(OvList_GET_ITEM(filters, n - 2), 0),
              OvTuple_GET_ITEM(OvList_GET_ITEM(filters, n - 3), 0));
    Ov_DECREF(filters);
}

// The last case has the bytes flag at 3, showing that values above 2 also give "error". The names
// become part of the test names, so they must be unique and contain only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Options, StartupFilters,
    testing::Values(StartupCase{"none", 0, 0, 0, "ignore"}, StartupCase{"porting", 1, 0, 0, "ignore"},
                    StartupCase{"division", 0, 1, 0, "ignore"},
                    StartupCase{"divisionall", 0, 2, 0, "ignore"},
                    StartupCase{"bytes", 0, 0, 1, "default"},
                    StartupCase{"bytesbytes", 0, 0, 2, "error"},
                    StartupCase{"all", 1, 0, 3, "error"}),
    [](const testing::TestParamInfo<StartupCase> &info) { return std::string(info.param.name); });

}  // namespace
