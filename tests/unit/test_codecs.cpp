// The codec registry (lookup, cache, calls by name) and the error-handler registry with the
// five built-in handlers.
#include "codecfixture.h"

namespace {

using CodecRegistry = CodecTest;
using ErrorHandlers = CodecTest;

// Registers a new search function answering `answer`; the registry keeps it.
void register_searcher(OvObject *answer)
{
    // The function is released once registered, because the registry holds its own reference. A
    // failed ASSERT returns only from this helper, so the calling test carries on and shows the
    // problem in its own checks.
    OvObject *f = CodecTest::searcher(answer);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(OvCodec_Register(f), 0);
    Ov_DECREF(f);
}

// The names table pairs each registered name with the C function expected behind it, so a handler
// stored under the wrong name is caught as well as a missing one.
TEST_F(CodecRegistry, StartsWithoutTheEncodingsPackageAndTheFiveHandlers)
{
    // Initialising must succeed and leave no exception pending even though no encodings package
    // can be imported. The empty search path then shows that nothing was registered on the way.
    ASSERT_EQ(_OvCodec_InitRegistry(), 0);
    EXPECT_FALSE(OvErr_Occurred());
    EXPECT_EQ(OvList_GET_SIZE(interp->codec_search_path), 0);
    const char *names[][2] = {{"strict", "strict_errors"},
                              {"ignore", "ignore_errors"},
                              {"replace", "replace_errors"},
                              {"xmlcharrefreplace", "xmlcharrefreplace_errors"},
                              {"backslashreplace", "backslashreplace_errors"}};
    for (auto &n : names) {
        OvObject *h = OvCodec_LookupError(n[0]);
        ASSERT_NE(h, nullptr) << n[0];
        // The type check comes before the cast below, which reads the method table straight out of
        // the object.
        ASSERT_TRUE(OvCFunction_Check(h));
        EXPECT_STREQ(((OvCFunctionObject *)h)->m_ml->ml_name, n[1]);
        // METH_O means the handler is called with exactly one argument, the exception object.
        EXPECT_EQ(OvCFunction_GetFlags(h), METH_O);
        Ov_DECREF(h);
    }
    // The first lookup then finds no search function.
    EXPECT_EQ(_OvCodec_Lookup("utf-8"), nullptr);
    // An empty search path has its own message, different from the "unknown encoding" text given
    // when search functions exist but none knows the name.
    EXPECT_EQ(raised(), "LookupError: no codec search functions registered: can't find encoding");
}

// The cache key is the name with ASCII letters lower-cased and spaces turned into hyphens.
// "utf-8", "UTF-8" and "Utf 8" all become "utf-8", while the underscore in "utf_8" is kept and so
// makes a second key.
TEST_F(CodecRegistry, NormalisedNamesShareOneCacheEntry)
{
    OvObject *info = codec_info(Ov_None, Ov_None);
    register_searcher(info);
    OvObject *a = _OvCodec_Lookup("utf-8");
    OvObject *b = _OvCodec_Lookup("UTF-8");
    OvObject *c = _OvCodec_Lookup("Utf 8");
    OvObject *d = _OvCodec_Lookup("utf_8");
    // Byte 0xC9 lies outside ASCII and must stay as it is, whatever the locale; only the X and the
    // space change, which gives "\xC9x-y".
    OvObject *e = _OvCodec_Lookup("\xC9X y");
    EXPECT_EQ(a, info);
    EXPECT_EQ(b, info);
    EXPECT_EQ(c, info);
    EXPECT_EQ(d, info);
    EXPECT_EQ(e, info);
    // Five lookups reach the search function three times, and it sees the normalised name rather
    // than the caller's spelling. The second and third lookups are answered from the cache.
    EXPECT_EQ(asked, (std::vector<std::string>{"utf-8", "utf_8", "\xC9x-y"}));
    EXPECT_EQ(OvDict_Size(interp->codec_search_cache), 3);
    // Each successful lookup returned a new reference, even when the answer came from the cache.
    // Null is allowed for here because the EXPECT checks above do not stop the test.
    for (OvObject *o : {a, b, c, d, e})
        Ov_XDECREF(o);
    Ov_DECREF(info);
}

TEST_F(CodecRegistry, LookupFailures)
{
    // A null name must give a TypeError, since normalising it would read through the pointer.
    EXPECT_EQ(_OvCodec_Lookup(nullptr), nullptr);
    EXPECT_EQ(raised(), "TypeError: bad argument type for built-in operation");

    // A function that knows nothing: the name is reported as given; nothing is cached.
    register_searcher(Ov_None);
    EXPECT_EQ(_OvCodec_Lookup("My Codec"), nullptr);
    EXPECT_EQ(raised(), "LookupError: unknown encoding: My Codec");
    // Asking again shows that a failure is not remembered: the function is called a second time
    // with "my-codec". If misses were cached, the registration further down could not take effect.
    EXPECT_EQ(_OvCodec_Lookup("My Codec"), nullptr);
    raised();
    EXPECT_EQ(asked, (std::vector<std::string>{"my-codec", "my-codec"}));

    // A later function that knows the name makes the same lookup succeed.
    OvObject *info = codec_info(Ov_None, Ov_None);
    register_searcher(info);
    // The first function still answers None, which means "not mine", so the search moves on to the
    // second one.
    OvObject *r = _OvCodec_Lookup("My Codec");
    EXPECT_EQ(r, info);
    Ov_XDECREF(r);
    Ov_DECREF(info);
}

// The three bad answers separate the two conditions: a tuple of the wrong length, a list of the
// right length, and a string of length four. A test of length alone would let the last two
// through.
TEST_F(CodecRegistry, SearchResultsMustBeFourTuples)
{
    OvObject *three = OvTuple_Pack(3, Ov_None, Ov_None, Ov_None);
    OvObject *list = OvList_New(4);
    OvObject *text = OvString_FromString("abcd");
    for (OvObject *bad : {three, list, text}) {
        // The search path belongs to the interpreter state, and functions registered in an earlier
        // round would be asked first. Each bad answer therefore gets a new interpreter, made
        // current before anything is registered.
        OvInterpreterState *fresh = OvInterpreterState_New();
        OvThreadState *ts = OvThreadState_New(fresh);
        OvThreadState *old = OvThreadState_Swap(ts);
        asked.clear();
        register_searcher(bad);
        OvObject *info = codec_info(Ov_None, Ov_None);
        register_searcher(info);  // never asked
        EXPECT_EQ(_OvCodec_Lookup("x"), nullptr);
        EXPECT_EQ(raised(), "TypeError: codec search functions must return 4-tuples");
        // One entry means the lookup stopped at the bad answer instead of trying the next
        // function, which would have returned a proper tuple.
        EXPECT_EQ(asked.size(), 1u);
        Ov_DECREF(info);
        // The old thread state is made current again before the temporary one is cleared and
        // deleted. The interpreter goes last because the thread state belongs to it.
        OvThreadState_Swap(old);
        OvThreadState_Clear(ts);
        OvThreadState_Delete(ts);
        OvInterpreterState_Delete(fresh);
    }
    // A search function's own exception ends the lookup.
    OvObject *f = raising();
    // The test is back in the fixture's interpreter, where nothing has been registered yet, so
    // this function is the first one asked.
    ASSERT_EQ(OvCodec_Register(f), 0);
    EXPECT_EQ(_OvCodec_Lookup("x"), nullptr);
    EXPECT_EQ(raised(), "ValueError: boom");
    Ov_DECREF(f);
    Ov_DECREF(three);
    Ov_DECREF(list);
    Ov_DECREF(text);
}

// Null and a non-callable object give different messages for a search function, but the same
// message for an error handler.
TEST_F(CodecRegistry, RegistrationWantsACallable)
{
    EXPECT_EQ(OvCodec_Register(nullptr), -1);
    EXPECT_EQ(raised(), "TypeError: bad argument type for built-in operation");
    OvObject *n = OvInt_FromLong(5);
    EXPECT_EQ(OvCodec_Register(n), -1);
    EXPECT_EQ(raised(), "TypeError: argument must be callable");
    // A refused handler must not be stored; the call reports -1 with the exception set, just as
    // the search function registration does.
    EXPECT_EQ(OvCodec_RegisterError("mine", n), -1);
    EXPECT_EQ(raised(), "TypeError: handler must be callable");
    EXPECT_EQ(OvCodec_RegisterError("mine", nullptr), -1);
    EXPECT_EQ(raised(), "TypeError: handler must be callable");
    Ov_DECREF(n);
}

TEST_F(CodecRegistry, EncodeAndDecodeCallTheCodec)
{
    // Results: a 2-tuple whose second item is not a number is accepted.
    OvObject *good = Ov_BuildValue("(ss)", "out", "not a number");
    OvObject *three = Ov_BuildValue("(iii)", 1, 2, 3);
    // The encoder answers with the 2-tuple and the decoder with the 3-tuple, so one registered
    // codec covers both the accepted and the refused shape.
    OvObject *info = codec_info(good, three);
    register_searcher(info);
    OvObject *arg = OvString_FromString("in");

    // Only the first item of the codec's tuple is handed back. The second is not looked at, which
    // is why a string can stand where a length is expected.
    EXPECT_EQ(take_text(OvCodec_Encode(arg, "mine", nullptr)), "out");
    EXPECT_EQ(take_text(_OvCodec_EncodeText(arg, "mine", "ignore")), "out");
    // calls holds the argument tuple of each codec call in order, so index 0 is the plain form and
    // index 1 the text form.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(OvTuple_GET_SIZE(calls[0]), 1);  // errors passed only when given
    // The comparison is by pointer: the codec gets the caller's own object, not a converted copy.
    EXPECT_EQ(OvTuple_GET_ITEM(calls[0], 0), arg);
    ASSERT_EQ(OvTuple_GET_SIZE(calls[1]), 2);
    EXPECT_STREQ(OvString_AS_STRING(OvTuple_GET_ITEM(calls[1], 1)), "ignore");

    EXPECT_EQ(OvCodec_Decode(arg, "mine", nullptr), nullptr);
    EXPECT_EQ(raised(), "TypeError: decoder must return a tuple (object,integer)");
    EXPECT_EQ(_OvCodec_DecodeText(arg, "mine", nullptr), nullptr);
    EXPECT_EQ(raised(), "TypeError: decoder must return a tuple (object,integer)");

    Ov_DECREF(arg);
    Ov_DECREF(info);
    Ov_DECREF(good);
    Ov_DECREF(three);
}

// The size rule holds on the encoding side too, and the message then speaks of the encoder.
TEST_F(CodecRegistry, EncoderThreeTupleIsRefused)
{
    OvObject *three = Ov_BuildValue("(iii)", 1, 2, 3);
    OvObject *info = codec_info(three, three);
    register_searcher(info);
    EXPECT_EQ(OvCodec_Encode(Ov_None, "x", nullptr), nullptr);
    EXPECT_EQ(raised(), "TypeError: encoder must return a tuple (object,integer)");
    Ov_DECREF(info);
    Ov_DECREF(three);
}

TEST_F(CodecRegistry, Accessors)
{
    OvObject *stream_result = OvString_FromString("stream");
    // The third argument is what both stream factories return, so the results below can be
    // compared with it by pointer.
    OvObject *info = codec_info(Ov_None, Ov_None, stream_result);
    register_searcher(info);
    OvObject *enc = OvCodec_Encoder("x");
    OvObject *dec = OvCodec_Decoder("x");
    // The accessors return items 0 and 1 of the search result themselves, each as a new reference
    // that has to be released.
    EXPECT_EQ(enc, OvTuple_GET_ITEM(info, 0));
    EXPECT_EQ(dec, OvTuple_GET_ITEM(info, 1));
    Ov_XDECREF(enc);
    Ov_XDECREF(dec);
    OvObject *r = OvCodec_StreamReader("x", Ov_None, nullptr);
    OvObject *w = OvCodec_StreamWriter("x", Ov_None, "replace");
    EXPECT_EQ(r, stream_result);
    EXPECT_EQ(w, stream_result);
    // Only the two stream factories were called; fetching the encoder and decoder calls nothing.
    // The errors argument is again left out when it is null, hence one argument and then two.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(OvTuple_GET_SIZE(calls[0]), 1);
    EXPECT_EQ(OvTuple_GET_SIZE(calls[1]), 2);
    Ov_XDECREF(r);
    Ov_XDECREF(w);
    // A plain tuple has no incremental factories.
    EXPECT_EQ(OvCodec_IncrementalEncoder("x", nullptr), nullptr);
    // With a start position of 0, rfind can match only at the very beginning, so this checks the
    // exception's class name and leaves the rest of the message open.
    EXPECT_EQ(raised().rfind("AttributeError", 0), 0u);
    EXPECT_EQ(_OvCodecInfo_GetIncrementalDecoder(info, "strict"), nullptr);
    EXPECT_EQ(raised().rfind("AttributeError", 0), 0u);
    Ov_DECREF(info);
    Ov_DECREF(stream_result);
}

// ---- Handlers --------------------------------------------------------------------------------

// A UnicodeEncodeError over units with (start, end).
OvObject *encode_error(std::initializer_list<Ov_UCS2> units, Ov_ssize_t start, Ov_ssize_t end)
{
    // The range is passed on unchecked, so that a row can use an odd one, such as start 1 with end
    // 0.
    std::vector<Ov_UCS2> v(units);
    return OvUnicodeEncodeError_Create("ascii", v.data(), (Ov_ssize_t)v.size(), start, end,
                                       "ordinal not in range(128)");
}

// The replacement of a handler's (replacement, position) answer, with the position.
std::string answer_text(OvObject *answer, Ov_ssize_t *pos)
{
    // A null answer becomes a text naming the exception, so the caller's comparison fails with the
    // cause visible. In that case pos is left as the caller set it.
    if (answer == nullptr)
        return "<null: " + CodecTest::raised() + ">";
    // EXPECT is used because the ASSERT macros return without a value and cannot appear in a
    // function that returns a string.
    EXPECT_TRUE(OvTuple_CheckExact(answer));
    EXPECT_EQ(OvTuple_GET_SIZE(answer), 2);
    *pos = OvInt_AsSsize_t(OvTuple_GET_ITEM(answer, 1));
    // The replacement is only borrowed from the tuple, so its text has to be built before the
    // tuple is released.
    std::string r = CodecTest::show(OvTuple_GET_ITEM(answer, 0));
    Ov_DECREF(answer);
    return r;
}

TEST_F(ErrorHandlers, EncodeErrorReplacements)
{
    // units only points at an array that lives as long as the rows initialised with it. Rows must
    // therefore be written in place in the table, not assembled elsewhere and copied in.
    struct Row {
        OvObject *(*handler)(OvObject *);
        std::initializer_list<Ov_UCS2> units;
        Ov_ssize_t start, end;
        const char *text;
        Ov_ssize_t pos;
    };
    // A surrogate pair counts as one character for the XML handler: 0x10000 + (0x3D << 10) + 0x200
    // = 128512. If the range covers only the first half, that unit is written alone as 55357. The
    // backslash handler works unit by unit, with two hex digits below 0x100 and four from there
    // on.
    const Row rows[] = {
        {OvCodec_IgnoreErrors, {'a', 0xE9, 'b'}, 1, 2, "", 2},
        {OvCodec_IgnoreErrors, {'a', 0xE9, 'b'}, 1, 0, "", 1},  // end 0 reads as 1
        {OvCodec_ReplaceErrors, {'a', 0xE9, 0xEA, 'b'}, 1, 3, "??", 3},
        {OvCodec_XMLCharRefReplaceErrors, {'a', 0xE9, 'b'}, 1, 2, "&#233;", 2},
        {OvCodec_XMLCharRefReplaceErrors, {0xD83D, 0xDE00}, 0, 2, "&#128512;", 2},
        {OvCodec_XMLCharRefReplaceErrors, {0xD83D, 'x'}, 0, 1, "&#55357;", 1},
        {OvCodec_XMLCharRefReplaceErrors, {0xD83D, 0xDE00}, 0, 1, "&#55357;", 1},  // pair cut
        {OvCodec_XMLCharRefReplaceErrors, {1, 0x2C, 0x3E7, 0xFFFF}, 0, 4,
         "&#1;&#44;&#999;&#65535;", 4},
        {OvCodec_BackslashReplaceErrors, {0xE9}, 0, 1, "\\xe9", 1},
        {OvCodec_BackslashReplaceErrors, {0x20AC, 0x05}, 0, 2, "\\u20ac\\x05", 2},
        {OvCodec_BackslashReplaceErrors, {0xD83D, 0xDE00}, 0, 2, "\\ud83d\\ude00", 2},
    };
    for (const Row &row : rows) {
        OvObject *exc = encode_error(row.units, row.start, row.end);
        ASSERT_NE(exc, nullptr);
        // No row expects -99, so a handler that fails before giving a position is noticed by the
        // second check too.
        Ov_ssize_t pos = -99;
        EXPECT_EQ(answer_text(row.handler(exc), &pos), row.text) << row.text;
        EXPECT_EQ(pos, row.pos) << row.text;
        Ov_DECREF(exc);
    }
}

TEST_F(ErrorHandlers, DecodeAndTranslateReplacements)
{
    // The literal is split because "\xFEb" would be read as a single, longer hex escape. The range
    // 1 to 3 covers the two bytes 0xFF and 0xFE.
    OvObject *dec = OvUnicodeDecodeError_Create("ascii", "a\xFF\xFE" "b", 4, 1, 3, "bad");
    const Ov_UCS2 units[] = {'a', 0x100, 0x101, 'b'};
    OvObject *tr = OvUnicodeTranslateError_Create(units, 4, 1, 3, "character maps to <undefined>");
    ASSERT_NE(dec, nullptr);
    ASSERT_NE(tr, nullptr);
    Ov_ssize_t pos;
    // A decode error gets one U+FFFD for the whole range of two bytes. The translate error below
    // gets one for each unit, so its range of two gives two.
    EXPECT_EQ(answer_text(OvCodec_ReplaceErrors(dec), &pos), "<fffd>");
    EXPECT_EQ(pos, 3);
    EXPECT_EQ(answer_text(OvCodec_IgnoreErrors(dec), &pos), "");
    EXPECT_EQ(pos, 3);
    EXPECT_EQ(answer_text(OvCodec_ReplaceErrors(tr), &pos), "<fffd><fffd>");
    EXPECT_EQ(pos, 3);
    EXPECT_EQ(answer_text(OvCodec_IgnoreErrors(tr), &pos), "");
    EXPECT_EQ(pos, 3);
    // The encode-only handlers name the class they cannot handle.
    for (auto h : {OvCodec_XMLCharRefReplaceErrors, OvCodec_BackslashReplaceErrors}) {
        EXPECT_EQ(h(dec), nullptr);
        EXPECT_EQ(raised(),
                  "TypeError: don't know how to handle UnicodeDecodeError in error callback");
        EXPECT_EQ(h(tr), nullptr);
        EXPECT_EQ(raised(),
                  "TypeError: don't know how to handle UnicodeTranslateError in error callback");
    }
    OvObject *n = OvInt_FromLong(1);
    // An object that is no exception at all is refused with the same message, which then names its
    // type.
    EXPECT_EQ(OvCodec_ReplaceErrors(n), nullptr);
    EXPECT_EQ(raised(), "TypeError: don't know how to handle int in error callback");
    Ov_DECREF(n);
    Ov_DECREF(dec);
    Ov_DECREF(tr);
}

TEST_F(ErrorHandlers, MalformedExceptionsAreRefused)
{
    // An encode error never initialised, then one whose object is a str.
    OvTypeObject *tp = (OvTypeObject *)OvExc_UnicodeEncodeError;
    OvObject *none = OvTuple_New(0);
    // Calling tp_new directly skips the initialiser, which leaves the object field null, a state
    // that a normal constructor call would not produce.
    OvObject *exc = tp->tp_new(tp, none, nullptr);
    Ov_DECREF(none);
    ASSERT_NE(exc, nullptr);
    EXPECT_EQ(OvCodec_IgnoreErrors(exc), nullptr);
    EXPECT_EQ(raised(), "TypeError: object attribute not set");
    // The field is overwritten directly and takes over this reference. That is why s is not
    // released separately: dropping the exception drops it too.
    OvObject *s = OvString_FromString("abc");
    ((OvUnicodeErrorObject *)exc)->object = s;
    EXPECT_EQ(OvCodec_ReplaceErrors(exc), nullptr);
    EXPECT_EQ(raised(), "TypeError: object attribute must be unicode");
    Ov_DECREF(exc);
}

TEST_F(ErrorHandlers, StrictRaisesTheInstanceItself)
{
    OvObject *exc = encode_error({'a', 0xE9}, 1, 2);
    EXPECT_EQ(OvCodec_StrictErrors(exc), nullptr);
    OvObject *t, *v, *tb;
    // Fetching hands over the three references and clears the pending state, so each round has to
    // release them before the variables are reused.
    OvErr_Fetch(&t, &v, &tb);
    EXPECT_EQ(t, OvExc_UnicodeEncodeError);
    // Pointer equality shows that the very instance is raised, neither wrapped nor rebuilt, so its
    // range and any attributes survive.
    EXPECT_EQ(v, exc);
    EXPECT_EQ(tb, nullptr);
    Ov_XDECREF(t);
    Ov_XDECREF(v);
    // Any exception instance is raised as it is, replacing what was pending.
    OvObject *ve = OvObject_CallFunction(OvExc_ValueError, "(s)", "x");
    // A KeyError is left pending on purpose; the handler must overwrite it rather than return
    // early because an error is already set.
    OvErr_SetString(OvExc_KeyError, "pending");
    EXPECT_EQ(OvCodec_StrictErrors(ve), nullptr);
    OvErr_Fetch(&t, &v, &tb);
    EXPECT_EQ(t, OvExc_ValueError);
    EXPECT_EQ(v, ve);
    Ov_XDECREF(t);
    Ov_XDECREF(v);
    // An old-style instance is raised with its class.
    OvObject *name = OvString_FromString("Old");
    OvObject *dict = OvDict_New();
    OvObject *bases = OvTuple_New(0);
    OvObject *cls = OvClass_New(bases, dict, name);
    ASSERT_NE(cls, nullptr);
    OvObject *inst = OvInstance_NewRaw(cls, nullptr);
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(OvCodec_StrictErrors(inst), nullptr);
    OvErr_Fetch(&t, &v, &tb);
    // For an old-style instance the raised type is its class object, not the C type that such
    // instances share.
    EXPECT_EQ(t, cls);
    EXPECT_EQ(v, inst);
    Ov_XDECREF(t);
    Ov_XDECREF(v);
    Ov_XDECREF(tb);
    for (OvObject *o : {inst, cls, bases, dict, name})
        Ov_DECREF(o);
    OvObject *n = OvInt_FromLong(1);
    EXPECT_EQ(OvCodec_StrictErrors(n), nullptr);
    EXPECT_EQ(raised(), "TypeError: codec must pass exception instance");
    Ov_DECREF(n);
    Ov_DECREF(ve);
    Ov_DECREF(exc);
}

TEST_F(ErrorHandlers, RegistryByName)
{
    OvObject *strict = OvCodec_LookupError("strict");
    // A null name stands for "strict", so both lookups must give the same object.
    OvObject *null_name = OvCodec_LookupError(nullptr);
    EXPECT_NE(strict, nullptr);
    EXPECT_EQ(strict, null_name);
    Ov_XDECREF(strict);
    Ov_XDECREF(null_name);
    EXPECT_EQ(OvCodec_LookupError("no-such-handler"), nullptr);
    EXPECT_EQ(raised(), "LookupError: unknown error handler name 'no-such-handler'");
    // Registering under a built-in name replaces it.
    OvObject *mine = answering(Ov_None);
    ASSERT_EQ(OvCodec_RegisterError("strict", mine), 0);
    // Looking up null after the replacement shows that the default goes through the registry by
    // name and is not tied to the built-in function.
    OvObject *found = OvCodec_LookupError(nullptr);
    EXPECT_EQ(found, mine);
    Ov_XDECREF(found);
    Ov_DECREF(mine);
}

TEST_F(ErrorHandlers, ErrorTexts)
{
    // Each row owns the exception built for it; the loop below releases it once its text has been
    // compared.
    struct Row {
        OvObject *exc;
        const char *text;
    };
    const Ov_UCS2 units[] = {'a', 0xE9, 0x20AC};
    const Row rows[] = {
        {OvUnicodeEncodeError_Create("ascii", units, 3, 1, 2, "ordinal not in range(128)"),
         "'ascii' codec can't encode character u'\\xe9' in position 1: ordinal not in "
         "range(128)"},
        {OvUnicodeEncodeError_Create("ascii", units, 3, 2, 3, "r"),
         "'ascii' codec can't encode character u'\\u20ac' in position 2: r"},
        {OvUnicodeEncodeError_Create("latin-1", units, 3, 1, 3, "r"),
         "'latin-1' codec can't encode characters in position 1-2: r"},
        {OvUnicodeTranslateError_Create(units, 3, 2, 3, "character maps to <undefined>"),
         "can't translate character u'\\u20ac' in position 2: character maps to <undefined>"},
        {OvUnicodeTranslateError_Create(units, 3, 0, 2, "x"),
         "can't translate characters in position 0-1: x"},
    };
    for (const Row &row : rows) {
        ASSERT_NE(row.exc, nullptr);
        EXPECT_EQ(take_text(OvObject_Str(row.exc)), row.text);
        Ov_DECREF(row.exc);
    }
    // Construction checks the argument kinds.
    EXPECT_EQ(OvObject_CallFunction(OvExc_UnicodeEncodeError, "(ssnns)", "a", "b", (Ov_ssize_t)0,
                                    (Ov_ssize_t)1, "r"),
              nullptr);
    // The argument count is right, but the object is a str where unicode is required. Only the
    // exception class is compared.
    EXPECT_EQ(raised().rfind("TypeError", 0), 0u);
    EXPECT_EQ(OvObject_CallFunction(OvExc_UnicodeTranslateError, "(snns)", "b", (Ov_ssize_t)0,
                                    (Ov_ssize_t)1, "r"),
              nullptr);
    EXPECT_EQ(raised().rfind("TypeError", 0), 0u);
}

}  // namespace

namespace {

using TextEncodings = CodecTest;

// A tuple subclass instance holding the items of `info`, whose class says whether it is a
// text encoding.
OvObject *non_text_info(OvObject *info)
{
    // The class is made by calling type with a name, a tuple of bases and a dictionary. The N
    // format hands the dictionary's reference to the call, so it is not released here.
    OvObject *dict = OvDict_New();
    OvDict_SetItemString(dict, "_is_text_encoding", Ov_False);
    OvObject *cls = OvObject_CallFunction((OvObject *)&OvType_Type, "s(O)N", "CodecInfo",
                                          (OvObject *)&OvTuple_Type, dict);
    if (cls == nullptr)
        return nullptr;
    // The parentheses wrap info as the single constructor argument. Without them the tuple's four
    // items would be passed as four arguments.
    OvObject *r = OvObject_CallFunction(cls, "(O)", info);
    Ov_DECREF(cls);
    return r;
}

TEST_F(TextEncodings, PortingModeWarnsAboutNonTextCodecs)
{
    OvObject *good = Ov_BuildValue("(Ni)", u("decoded"), 0);
    OvObject *plain = codec_info(good, good);
    OvObject *info = non_text_info(plain);
    ASSERT_NE(info, nullptr);
    // The text encoding mark sits on the class, so the result has to be a real subclass instance;
    // an exact tuple could not carry it.
    ASSERT_FALSE(OvTuple_CheckExact(info));
    register_searcher(info);
    OvObject *arg = OvString_FromString("x");

    // Without -3 the codec just works.
    EXPECT_EQ(take_u(_OvCodec_DecodeText(arg, "rot13", nullptr)), "decoded");

    // Under -3, with DeprecationWarning turned into an error by the filters.
    if (interp->sysdict == nullptr)
        interp->sysdict = OvDict_New();
    OvObject *name = OvString_FromString("sys");
    OvDict_SetItemString(interp->sysdict, "__name__", name);
    Ov_DECREF(name);
    OvObject *warnings = OvModule_New("warnings");
    // The fields are action, message, category, module and line. None matches any message or
    // module, and 0 matches any line.
    OvObject *filters = Ov_BuildValue("[(sOOOi)]", "error", Ov_None, OvExc_DeprecationWarning,
                                      Ov_None, 0);
    OvObject_SetAttrString(warnings, "filters", filters);
    OvDict_SetItemString(interp->modules, "warnings", warnings);
    Ov_DECREF(filters);
    Ov_DECREF(warnings);
    // The flag is global to the process and would change later tests. The checks in between are
    // EXPECTs, which do not return early, so the restoring line is reached.
    int saved = Ov_Ov3kWarningFlag;
    Ov_Ov3kWarningFlag = 1;
    EXPECT_EQ(_OvCodec_DecodeText(arg, "rot13", nullptr), nullptr);
    EXPECT_EQ(raised(), "DeprecationWarning: 'rot13' is not a text encoding; use codecs.decode() "
                        "to handle arbitrary codecs");
    // The encoding side is checked separately because its message must point to codecs.encode()
    // instead.
    EXPECT_EQ(_OvCodec_EncodeText(arg, "rot13", nullptr), nullptr);
    EXPECT_EQ(raised(), "DeprecationWarning: 'rot13' is not a text encoding; use codecs.encode() "
                        "to handle arbitrary codecs");
    // The plain forms never check.
    EXPECT_EQ(take_u(OvCodec_Decode(arg, "rot13", nullptr)), "decoded");
    Ov_Ov3kWarningFlag = saved;
    Ov_DECREF(arg);
    Ov_DECREF(info);
    Ov_DECREF(plain);
    Ov_DECREF(good);
}

}  // namespace
