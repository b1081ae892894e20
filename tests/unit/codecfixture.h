// Fixture for the codec registry, error-handler and codec tests: readied types, exception
// classes and unicode, plus callables made in C whose answers a test chooses.
#ifndef HALVET_TEST_CODECFIXTURE_H
#define HALVET_TEST_CODECFIXTURE_H

#include <string>
#include <vector>
#include "unicodefixture.h"
#include "internal/unicodecodecs.h"

class CodecTest : public UniTest {
public:
    using UniTest::show;
    using UniTest::u;
    using UniTest::u16;

    // Names the search functions were asked for, argument tuples the coders and handlers got.
    static inline std::vector<std::string> asked;
    static inline std::vector<OvObject *> calls;  // owned
    // "reason (start, end)" of each exception the recorder saw.
    static inline std::vector<std::string> seen;

    void SetUp() override
    {
        UniTest::SetUp();
        ASSERT_EQ(_OvExc_ReadyClasses(), 0);
        asked.clear();
        calls.clear();
        seen.clear();
    }

protected:
    void TearDown() override
    {
        for (OvObject *o : calls)
            Ov_DECREF(o);
        calls.clear();
        UniTest::TearDown();
    }

public:
    // A search function that records the name and answers `answer` (borrowed, kept alive by
    // the function object).
    static OvObject *searcher(OvObject *answer)
    {
        static OvMethodDef def = {"search", search_impl, METH_O, nullptr};
        return OvCFunction_New(&def, answer);
    }
    // A callable that records its argument tuple and answers `answer`.
    static OvObject *answering(OvObject *answer)
    {
        static OvMethodDef def = {"answer", answer_impl, METH_VARARGS, nullptr};
        return OvCFunction_New(&def, answer);
    }
    // An error handler that records the exception's stretch and answers (u"?", end).
    static OvObject *recorder()
    {
        static OvMethodDef def = {"record", record_impl, METH_VARARGS, nullptr};
        return OvCFunction_New(&def, nullptr);
    }
    // A callable that raises ValueError "boom".
    static OvObject *raising()
    {
        static OvMethodDef def = {"raise", raise_impl, METH_VARARGS, nullptr};
        return OvCFunction_New(&def, nullptr);
    }
    // A codec information tuple whose four items answer `encoded`, `decoded` and the two
    // stream factories answer `stream`.
    static OvObject *codec_info(OvObject *encoded, OvObject *decoded, OvObject *stream = Ov_None)
    {
        OvObject *e = answering(encoded), *d = answering(decoded);
        OvObject *r = answering(stream), *w = answering(stream);
        OvObject *t = OvTuple_Pack(4, e, d, r, w);
        Ov_DECREF(e);
        Ov_DECREF(d);
        Ov_DECREF(r);
        Ov_DECREF(w);
        return t;
    }
    // Bytes of a str as text "61 e2 82".
    static std::string hex(OvObject *s)
    {
        if (s == nullptr)
            return "<null>";
        if (!OvString_Check(s))
            return "<not a str>";
        std::string r;
        for (Ov_ssize_t i = 0; i < OvString_GET_SIZE(s); i++) {
            char buf[4];
            snprintf(buf, sizeof buf, "%s%02x", i ? " " : "",
                     (unsigned char)OvString_AS_STRING(s)[i]);
            r += buf;
        }
        return r;
    }
    static std::string take_hex(OvObject *s)
    {
        std::string r = hex(s);
        Ov_XDECREF(s);
        return r;
    }
    // "Class: text" of the pending exception (its str()), cleared; "" when none is pending.
    static std::string raised()
    {
        OvObject *t, *v, *tb;
        OvErr_Fetch(&t, &v, &tb);
        if (t == nullptr)
            return "";
        OvErr_NormalizeException(&t, &v, &tb);
        std::string name = OvType_Check(t) ? ((OvTypeObject *)t)->tp_name : "?";
        size_t dot = name.rfind('.');
        if (dot != std::string::npos)
            name = name.substr(dot + 1);
        OvObject *text = v != nullptr ? OvObject_Str(v) : nullptr;
        std::string r = name + ": " + (text != nullptr ? OvString_AS_STRING(text) : "?");
        Ov_XDECREF(text);
        Ov_XDECREF(t);
        Ov_XDECREF(v);
        Ov_XDECREF(tb);
        OvErr_Clear();
        return r;
    }

private:
    static OvObject *search_impl(OvObject *self, OvObject *name)
    {
        asked.push_back(OvString_Check(name) ? OvString_AS_STRING(name) : "<not a str>");
        Ov_INCREF(self);
        return self;
    }
    static OvObject *answer_impl(OvObject *self, OvObject *args)
    {
        Ov_INCREF(args);
        calls.push_back(args);
        Ov_INCREF(self);
        return self;
    }
    static OvObject *record_impl(OvObject *, OvObject *args)
    {
        Ov_INCREF(args);
        calls.push_back(args);
        OvUnicodeErrorObject *e = (OvUnicodeErrorObject *)OvTuple_GET_ITEM(args, 0);
        seen.push_back(std::string(OvString_AS_STRING(e->reason)) + " (" +
                       std::to_string(e->start) + ", " + std::to_string(e->end) + ")");
        const Ov_UCS2 q = '?';
        return Ov_BuildValue("(Nn)", OvUnicode_FromUnicode(&q, 1), e->end);
    }
    static OvObject *raise_impl(OvObject *, OvObject *)
    {
        OvErr_SetString(OvExc_ValueError, "boom");
        return nullptr;
    }
};


// A codec test whose error handler "rec" is the recorder.
class RecordingCodecTest : public CodecTest {
protected:
    void SetUp() override
    {
        CodecTest::SetUp();
        OvObject *h = recorder();
        ASSERT_EQ(OvCodec_RegisterError("rec", h), 0);
        Ov_DECREF(h);
    }
};

#endif
