// Traceback entries: making them as frames are left, printing a chain under
// sys.tracebacklimit, and finding and showing source lines.
#include "fixture.h"
#include "internal/codebuilder.h"
#include "internal/traceback.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class TracebackTest : public OvTest {
protected:
    std::string dir;
    OvObject *globals = nullptr;
    OvObject *out = nullptr;  // a file object over a temporary file
    FILE *out_fp = nullptr;

    void SetUp() override
    {
        OvTest::SetUp();
        _Ov_ReadyTypes();
        ASSERT_EQ(_OvFrame_Init(), 1);
        interp->sysdict = OvDict_New();
        globals = OvDict_New();
        char templ[] = "/tmp/tbtestXXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        out_fp = tmpfile();
        out = OvFile_FromFile(out_fp, "<out>", "w+", fclose);
    }

    void TearDown() override
    {
        Ov_XDECREF(out);
        Ov_XDECREF(globals);
        Ov_CLEAR(interp->sysdict);
        std::string cmd = "rm -rf " + dir;
        (void)system(cmd.c_str());
        OvTest::TearDown();
    }

    // Writes a source file under the temporary directory; returns its path.
    std::string write_source(const std::string &name, const std::string &text)
    {
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // Everything written to `out` so far.
    std::string written()
    {
        fflush(out_fp);
        std::string s;
        rewind(out_fp);
        int c;
        while ((c = fgetc(out_fp)) != EOF)
            s.push_back((char)c);
        return s;
    }

    void set_sys(const char *name, OvObject *v)
    {
        OvDict_SetItemString(interp->sysdict, name, v);
        Ov_DECREF(v);
    }

    // A frame of code named `name` from `filename` whose first instruction is on `line`.
    OvFrameObject *frame_at(const std::string &filename, const char *name, int line)
    {
        OvCodeBuilder b(name, filename.c_str(), 1);
        b.line(line).op(LOAD_CONST, b.constant(Ov_None)).op(RETURN_VALUE);
        OvCodeObject *co = b.build();
        OvFrameObject *f = OvFrame_New(tstate, co, globals, nullptr);
        Ov_DECREF(co);
        f->f_lasti = 0;
        return f;
    }

    // Pushes entries for frames on lines 1..n of filename, the innermost (line n) first, as
    // an exception leaving them would; the pending traceback is then the chain.
    void make_chain(const std::string &filename, int n)
    {
        OvErr_SetString(OvExc_ValueError, "x");
        for (int line = n; line >= 1; line--) {
            std::string name = "f" + std::to_string(line);
            OvFrameObject *f = frame_at(filename, name.c_str(), line);
            ASSERT_EQ(OvTraceBack_Here(f), 0);
            Ov_DECREF(f);
        }
    }

    // Prints the pending traceback to `out` and returns what was written.
    std::string print_pending(int *result = nullptr)
    {
        OvObject *t, *v, *tb;
        OvErr_Fetch(&t, &v, &tb);
        int r = OvTraceBack_Print(tb, out);
        if (result != nullptr)
            *result = r;
        Ov_XDECREF(t);
        Ov_XDECREF(v);
        Ov_XDECREF(tb);
        return written();
    }
};

TEST_F(TracebackTest, HereChainsEntriesInFrontOfThePendingTraceback)
{
    OvErr_SetString(OvExc_ValueError, "x");
    OvFrameObject *inner = frame_at("a.ov", "inner", 7);
    OvFrameObject *outer = frame_at("a.ov", "outer", 3);
    ASSERT_EQ(OvTraceBack_Here(inner), 0);
    ASSERT_EQ(OvTraceBack_Here(outer), 0);
    OvTracebackObject *head = (OvTracebackObject *)tstate->pending_traceback;
    ASSERT_NE(head, nullptr);
    ASSERT_TRUE(OvTraceBack_Check((OvObject *)head));
    EXPECT_EQ(head->tb_frame, outer);
    EXPECT_EQ(head->tb_lineno, 3);
    EXPECT_EQ(head->tb_lasti, 0);
    ASSERT_NE(head->tb_next, nullptr);
    EXPECT_EQ(head->tb_next->tb_frame, inner);
    EXPECT_EQ(head->tb_next->tb_lineno, 7);
    EXPECT_EQ(head->tb_next->tb_next, nullptr);
    EXPECT_EQ(Ov_REFCNT(head->tb_next), 1);  // only the head holds it

    // A traced frame reports its own f_lineno.
    Ov_INCREF(Ov_None);
    outer->f_trace = Ov_None;
    outer->f_lineno = 42;
    ASSERT_EQ(OvTraceBack_Here(outer), 0);
    EXPECT_EQ(((OvTracebackObject *)tstate->pending_traceback)->tb_lineno, 42);

    // The attributes are read-only members.
    OvObject *tb = tstate->pending_traceback;
    OvObject *lineno = OvObject_GetAttrString(tb, "tb_lineno");
    ASSERT_NE(lineno, nullptr);
    EXPECT_EQ(OvInt_AsLong(lineno), 42);
    Ov_DECREF(lineno);
    OvObject *next = OvObject_GetAttrString(tb, "tb_next");
    EXPECT_EQ(next, (OvObject *)head);
    Ov_XDECREF(next);
    EXPECT_EQ(OvObject_SetAttrString(tb, "tb_lineno", Ov_None), -1);
    EXPECT_EQ(pending(), OvExc_TypeError);
    OvErr_Clear();

    // Misuse: a pending traceback that is no traceback, or no frame.
    OvObject *one = OvInt_FromLong(1);
    tstate->pending_type = OvExc_ValueError;
    Ov_INCREF(OvExc_ValueError);
    Ov_INCREF(one);
    tstate->pending_traceback = one;
    EXPECT_EQ(OvTraceBack_Here(inner), -1);
    EXPECT_NE(error_text(OvExc_SystemError).find("bad argument to internal function"),
              std::string::npos);
    EXPECT_EQ(OvTraceBack_Here((OvFrameObject *)one), -1);
    EXPECT_EQ(pending(), OvExc_SystemError);
    OvErr_Clear();
    Ov_DECREF(one);
    Ov_DECREF(inner);
    Ov_DECREF(outer);
}

TEST_F(TracebackTest, PrintHonoursTheTracebackLimit)
{
    std::string src = write_source("m.ov", "line1\n\tline2\nline3\n  line4\nline5\n");
    struct Case {
        OvObject *limit;  // null: sys.tracebacklimit unset
        int first, last;  // entries printed, by line; first 0: nothing at all
    };
    Case cases[] = {
        {nullptr, 1, 5},
        {OvInt_FromLong(2), 4, 5},
        {OvInt_FromLong(0), 0, 0},
        {OvInt_FromLong(-3), 0, 0},
        {OvString_FromString("2"), 1, 5},
        {OvBool_FromLong(1), 5, 5},
    };
    for (Case &c : cases) {
        OvDict_Clear(interp->sysdict);
        if (c.limit != nullptr)
            set_sys("tracebacklimit", c.limit);
        ASSERT_EQ(ftruncate(fileno(out_fp), 0), 0);
        rewind(out_fp);
        make_chain(src, 5);
        int r = -1;
        std::string text = print_pending(&r);
        EXPECT_EQ(r, 0);
        std::string expect;
        if (c.first != 0) {
            expect = "Traceback (most recent call last):\n";
            const char *lines[] = {"", "line1", "line2", "line3", "line4", "line5"};
            for (int k = c.first; k <= c.last; k++)
                expect += "  File \"" + src + "\", line " + std::to_string(k) + ", in f" +
                          std::to_string(k) + "\n    " + lines[k] + "\n";
        }
        EXPECT_EQ(text, expect);
    }
    EXPECT_EQ(OvTraceBack_Print(nullptr, out), 0);
    EXPECT_EQ(OvTraceBack_Print(Ov_None, out), -1);
    EXPECT_EQ(pending(), OvExc_SystemError);
}

TEST_F(TracebackTest, APathOfTheWrongTypeStopsAfterTheHeader)
{
    OvErr_SetString(OvExc_ValueError, "x");
    OvFrameObject *f = frame_at("x.ov", "f", 1);
    OvObject *old = f->f_code->co_filename;
    f->f_code->co_filename = OvInt_FromLong(5);
    Ov_DECREF(old);
    ASSERT_EQ(OvTraceBack_Here(f), 0);
    Ov_DECREF(f);
    int r = 0;
    std::string text = print_pending(&r);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(pending(), OvExc_TypeError);
    EXPECT_EQ(text, "Traceback (most recent call last):\n");
}

TEST_F(TracebackTest, SourceLinesAreFoundAndIndented)
{
    std::string src = write_source("s.ov", "first\n\t\f  second\r\nthird");
    struct Case {
        int lineno, indent;
        const char *expect;
    };
    Case cases[] = {
        {1, 4, "    first\n"},
        {2, 4, "    second\n"},       // leading tabs, form feeds and spaces go; CR LF is "\n"
        {3, 2, "  third\n"},          // a last line without newline gets one
        {9, 4, "    \n"},             // past the end: the indentation and an empty line
        {1, 14, "              first\n"},
        {0, 4, ""},
        {-1, 4, ""},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(ftruncate(fileno(out_fp), 0), 0);
        rewind(out_fp);
        EXPECT_EQ(_Ov_DisplaySourceLine(out, src.c_str(), c.lineno, c.indent), 0);
        EXPECT_EQ(written(), c.expect) << c.lineno;
    }
    EXPECT_EQ(_Ov_DisplaySourceLine(out, nullptr, 1, 4), -1);
    EXPECT_EQ(pending(), nullptr);
}

TEST_F(TracebackTest, MovedSourcesAreFoundOnTheSearchPath)
{
    std::string lib = dir + "/lib";
    ASSERT_EQ(mkdir(lib.c_str(), 0700), 0);
    write_source("lib/moved.ov", "found here\n");
    // The recorded path no longer exists; its last component (after "\") is in lib.
    std::string recorded = "C:\\old\\place\\moved.ov";
    OvObject *path = Ov_BuildValue("[isss]", 7, (dir + "/nothing").c_str(), (dir + "/").c_str(),
                                   lib.c_str());
    set_sys("path", path);
    EXPECT_EQ(_Ov_DisplaySourceLine(out, recorded.c_str(), 1, 4), 0);
    EXPECT_EQ(written(), "    found here\n");

    // Pseudo-file names and directories are not sources, even where such entries exist.
    write_source("<string>", "not a source\n");
    ASSERT_EQ(chdir(dir.c_str()), 0);
    ASSERT_EQ(ftruncate(fileno(out_fp), 0), 0);
    rewind(out_fp);
    EXPECT_EQ(_Ov_DisplaySourceLine(out, "<string>", 1, 4), 0);
    EXPECT_EQ(_Ov_DisplaySourceLine(out, lib.c_str(), 1, 4), 0);
    EXPECT_EQ(written(), "");

    // sys.path that is no list: nothing found, no error.
    set_sys("path", OvString_FromString(lib.c_str()));
    EXPECT_EQ(_Ov_DisplaySourceLine(out, recorded.c_str(), 1, 4), 0);
    EXPECT_EQ(written(), "");
    EXPECT_EQ(pending(), nullptr);
    ASSERT_EQ(chdir("/"), 0);
}

TEST_F(TracebackTest, LongChainsAreReleasedWithoutDeepRecursion)
{
    OvErr_SetString(OvExc_ValueError, "x");
    OvFrameObject *f = frame_at("x.ov", "f", 1);
    for (int i = 0; i < 200000; i++)
        ASSERT_EQ(OvTraceBack_Here(f), 0);
    Ov_DECREF(f);
    OvErr_Clear();
    EXPECT_EQ(tstate->pending_traceback, nullptr);
}

}  // namespace
