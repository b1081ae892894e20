// The multibyte codec engine driven by a synthetic codec record whose encode answers scripted
// statuses (output growth, incomplete and illegal stretches, internal errors, handler answers,
// pending limits), and the anchors of the generated CJK charset maps.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "Orvane.h"
#include "Modules/cjkcodecs/cjkcodecs.h"

namespace cn {
#include "Modules/cjkcodecs/mappings_cn.h"
}
namespace kr {
#include "Modules/cjkcodecs/mappings_kr.h"
}
namespace tw {
#include "Modules/cjkcodecs/mappings_tw.h"
}
namespace hk {
#include "Modules/cjkcodecs/mappings_hk.h"
}

namespace {

// One scripted answer: consume this many units (writing their low bytes), then report status.
struct Step {
    // An upper bound, not a promise: scripted_encode stops sooner when the input or the output
    // runs out.
    int consume;
    // Handed to the engine unchanged. A positive value is the length of an illegal stretch
    // starting at the first unit not consumed; the negative MBERR_ values name the other outcomes.
    Ov_ssize_t status;
};
// Read front to back through next_step and shared by the calls of one test. A test that assigns a
// new script after using the old one must also set next_step back to 0, or the new steps are
// skipped.
std::vector<Step> script;
size_t next_step;

// The arguments as they were on entry, before the step consumed anything, so outleft shows how
// much room the engine had made by then.
struct Call {
    Ov_ssize_t inleft, outleft;
    int flags;
};
// Grows over the whole test, across several eval calls; tests that index it after an earlier eval
// clear it first.
std::vector<Call> calls;

// Without a scripted step: every unit as its low byte, or "too small" when it does not fit.
MultibyteCodecStatus scripted_encode(MultibyteCodecState *, const void *, const Ov_UCS2 **inbuf,
                                     Ov_ssize_t inleft, unsigned char **outbuf,
                                     Ov_ssize_t outleft, int flags)
{
    // Recorded before a step is chosen, so a call answered with "too small" counts too and the
    // retry is the next entry.
    calls.push_back({inleft, outleft, flags});
    Step s;
    if (next_step < script.size())
        s = script[next_step++];
    else if (outleft < inleft)
        return MBERR_TOOSMALL;
    else
        s = {(int)inleft, 0};
    // Both cursors move through the caller's pointers, which is how the engine learns how far the
    // step got. The cast keeps the low byte only: unit 0x0141 would be written as 0x41.
    for (int i = 0; i < s.consume && i < inleft && outleft > 0; i++, outleft--)
        *(*outbuf)++ = (unsigned char)*(*inbuf)++;
    // Returned even when the loop stopped short of s.consume.
    return s.status;
}

// Bytes below 0x80 are units; 0xFF begins a sequence that never ends.
MultibyteCodecStatus waiting_decode(MultibyteCodecState *, const void *,
                                    const unsigned char **inbuf, Ov_ssize_t inleft,
                                    Ov_UCS2 **outbuf, Ov_ssize_t outleft)
{
    // Whatever the reason for leaving, *inbuf points at the first byte not decoded, and the units
    // before it are already in the output.
    while (inleft > 0) {
        // The 0xFF is not consumed, so it and the bytes after it stay with the engine as pending
        // input. This is what lets the tests fill the pending buffer byte by byte.
        if (**inbuf == 0xFF)
            return MBERR_TOOFEW;
        // An illegal stretch of one byte, for 0x80 to 0xFE; 0xFF was dealt with above.
        if (**inbuf >= 0x80)
            return 1;
        // Tested after the byte is classified, so a full output buffer does not hide an illegal or
        // incomplete byte.
        if (outleft < 1)
            return MBERR_TOOSMALL;
        *(*outbuf)++ = *(*inbuf)++;
        inleft--;
        outleft--;
    }
    return 0;
}

// Static storage matters: the capsule made in SetUp holds the plain address of the first record
// and has no destructor.
const MultibyteCodecDef synthetic_codecs[] = {
    {"synthetic", nullptr, nullptr, scripted_encode, nullptr, nullptr, waiting_decode, nullptr,
     nullptr},
    CJK_CODEC_END,
};

// Run after "codec" is in __main__, because the two class bodies read that name. show turns a
// failure into text, so a test compares results and errors alike as strings. The handlers give one
// answer of the wrong type, one negative position, one position out of range and one replacement
// of 100 units, longer than the first output buffer of a short input.
const char *const prelude =
    "import _multibytecodec, _codecs\n"
    "class E(_multibytecodec.MultibyteIncrementalEncoder):\n"
    "    codec = codec\n"
    "class D(_multibytecodec.MultibyteIncrementalDecoder):\n"
    "    codec = codec\n"
    "def show(f):\n"
    "    try:\n"
    "        return repr(f())\n"
    "    except Exception, e:\n"
    "        return '%s: %s' % (type(e).__name__, e)\n"
    "_codecs.register_error('t.list', lambda e: [u'', e.end])\n"
    "_codecs.register_error('t.last', lambda e: (u'', -1))\n"
    "_codecs.register_error('t.far', lambda e: (u'', 99))\n"
    "_codecs.register_error('t.long', lambda e: (u'x' * 100, e.end))\n";

// Each test gets a fresh interpreter with the record registered and wrapped as "codec"; the
// scripts then steer the engine from the C++ side while eval drives it from the script side.
class SyntheticCodec : public ::testing::Test {
protected:
    // The dictionary of __main__, not released here and of no use once TearDown has finalized the
    // interpreter.
    OvObject *globals = nullptr;

    void SetUp() override
    {
        // Set before Ov_Initialize, so that start-up already runs without the site module.
        Ov_NoSiteFlag = 1;
        Ov_Initialize();
        // The script, its index and the record of calls are namespace-level variables that outlive
        // a fixture, so leftovers of the previous test are dropped here.
        script.clear();
        next_step = 0;
        calls.clear();
        // Must come before __create_codec, which refuses a record from a table that was not
        // registered, as OnlyKnownRecordsMakeCodecs shows.
        cjk_register_codecs(synthetic_codecs);
        OvObject *m = OvImport_ImportModule("_multibytecodec");
        ASSERT_NE(m, nullptr);
        OvObject *create = OvObject_GetAttrString(m, "__create_codec");
        Ov_DECREF(m);
        ASSERT_NE(create, nullptr);
        // The cast only drops the const that OvCapsule_New does not accept. The null destructor is
        // right because the record is static.
        OvObject *cap = OvCapsule_New((void *)&synthetic_codecs[0], MULTIBYTECODEC_CAPSULE_NAME,
                                      nullptr);
        OvObject *codec = OvObject_CallFunctionObjArgs(create, cap, nullptr);
        Ov_DECREF(cap);
        Ov_DECREF(create);
        ASSERT_NE(codec, nullptr);
        globals = OvModule_GetDict(OvImport_AddModule("__main__"));
        // The dictionary keeps its own reference, so the local one is released next. The name must
        // exist before the prelude runs.
        OvDict_SetItemString(globals, "codec", codec);
        Ov_DECREF(codec);
        ASSERT_EQ(OvRun_SimpleString(prelude), 0);
    }

    void TearDown() override { Ov_Finalize(); }

    // Runs the statements, then shows the expression: its repr, or "Class: message".
    std::string eval(const std::string &expr, const std::string &before = "")
    {
        // "before" runs at module level and outside show: names it sets stay for later eval calls,
        // and an exception in it gives "<run failed>". The lambda delays the expression until show
        // is inside its try block.
        std::string code = before + "_r = show(lambda: " + expr + ")\n";
        if (OvRun_SimpleString(code.c_str()) != 0)
            return "<run failed>";
        OvObject *r = OvDict_GetItemString(globals, "_r");
        // The text is copied into the returned std::string, so a later eval may rebind _r without
        // harm to it.
        return r != nullptr && OvString_Check(r) ? OvString_AS_STRING(r) : "<no result>";
    }
};

TEST_F(SyntheticCodec, TooSmallGrowsTheOutputByHalfAndRetries)
{
    script = {{0, MBERR_TOOSMALL}};
    EXPECT_EQ(eval("codec.encode(u'abc')"), "('abc', 3)");
    ASSERT_EQ(calls.size(), 2u);
    // 2 bytes per unit plus 16, then half of that with the low bit set.
    EXPECT_EQ(calls[0].outleft, 22);
    // 22 + (11 | 1) = 33. The whole buffer is offered again because the first call wrote nothing.
    EXPECT_EQ(calls[1].outleft, 33);
    // A one-shot encode is complete in itself, so the engine asks for both flush and reset.
    EXPECT_EQ(calls[0].flags, MBENC_FLUSH | MBENC_RESET);
}

TEST_F(SyntheticCodec, ALargeNeedGrowsTheOutputByTheNeed)
{
    // Nothing consumed and an illegal stretch of one: the handler is asked about 'a', and 'b' is
    // left for the third call.
    script = {{0, 1}};
    EXPECT_EQ(eval("codec.encode(u'ab', 't.long')"), "('" + std::string(100, 'x') + "b', 2)");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].inleft, 100);  // the handler's text, encoded with the flush flag
    EXPECT_EQ(calls[1].flags, MBENC_FLUSH);
    // The buffer starts at 2 * 2 + 16 = 20 bytes. The text needs 100, more than half of 20, so the
    // need itself is added: 120 bytes, less 100 written, leaves 20.
    EXPECT_EQ(calls[2].outleft, 20);  // 20 + 100 bytes, 100 of them written
}

TEST_F(SyntheticCodec, StatusesBecomeErrors)
{
    struct Case {
        std::vector<Step> script;
        const char *expected;
    };
    // The step consumes one unit first, so the errors start at position 1. An incomplete sequence
    // covers the rest of u'abcd', positions 1 to 3, while status 2 covers two units, positions 1
    // to 2. The last two are negative values the engine does not know.
    const Case cases[] = {
        {{{1, MBERR_TOOFEW}},
         "UnicodeEncodeError: 'synthetic' codec can't encode characters in position 1-3: "
         "incomplete multibyte sequence"},
        {{{1, 2}},
         "UnicodeEncodeError: 'synthetic' codec can't encode characters in position 1-2: "
         "illegal multibyte sequence"},
        {{{0, MBERR_INTERNAL}}, "RuntimeError: internal codec error"},
        {{{0, -7}}, "RuntimeError: unknown runtime error"},
        {{{0, -4}}, "RuntimeError: unknown runtime error"},
    };
    for (const Case &c : cases) {
        script = c.script;
        // Each case has a single step, so without this the second case would already run past its
        // script.
        next_step = 0;
        EXPECT_EQ(eval("codec.encode(u'abcd')"), c.expected);
    }
}

TEST_F(SyntheticCodec, ErrorModesSkipTheStretch)
{
    // 'a' is consumed, 'bc' is the illegal stretch, and 'd' goes through the unscripted path.
    script = {{1, 2}};
    EXPECT_EQ(eval("codec.encode(u'abcd', 'ignore')"), "('ad', 4)");
    script = {{1, 2}};
    next_step = 0;
    calls.clear();
    // Replace encodes '?' through the codec itself, without flags.
    EXPECT_EQ(eval("codec.encode(u'abcd', 'replace')"), "('a?d', 4)");
    // The whole text, then the single '?', then the remaining 'd'.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].inleft, 1);
    EXPECT_EQ(calls[1].flags, 0);
}

TEST_F(SyntheticCodec, HandlerAnswers)
{
    script = {{0, 1}};
    EXPECT_EQ(eval("codec.encode(u'abc', 't.list')"),
              "TypeError: encoding error handler must return (unicode, int) tuple");
    script = {{0, 1}};
    next_step = 0;
    EXPECT_EQ(eval("codec.encode(u'abc', 't.far')"),
              "IndexError: position 99 from error handler out of bounds");
    // (u'', -1) resumes at the last unit.
    script = {{0, 1}};
    // Rewound so the new step is used; calls is cleared as well because the count below covers
    // this eval alone.
    next_step = 0;
    calls.clear();
    // A negative position counts from the end: 3 - 1 = 2, so 'b' is passed over along with the
    // failing 'a'.
    EXPECT_EQ(eval("codec.encode(u'abc', 't.last')"), "('c', 3)");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].inleft, 1);
}

TEST_F(SyntheticCodec, IncrementalEncoderKeepsPendingUnitsAndCountsThem)
{
    // The first call leaves its unit pending; the error of the second counts it.
    script = {{0, MBERR_TOOFEW}, {2, 1}};
    // The engine sees u'a' + u'bcd'. Two units are consumed, so the failing one has index 2, which
    // is 'c' (0x63), counted from the pending unit and not from the argument.
    EXPECT_EQ(eval("e.encode(u'bcd')", "e = E()\n_ = e.encode(u'a')\n"),
              "UnicodeEncodeError: 'synthetic' codec can't encode character u'\\x63' "
              "in position 2: illegal multibyte sequence");
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[1].inleft, 4);
    // No flush flag, because the call was not marked as final; a trailing incomplete stretch may
    // therefore wait.
    EXPECT_EQ(calls[1].flags, 0);
    // A failed call keeps the pending unit: the next call sees it again.
    calls.clear();
    // Both scripted steps are used up, so the default path writes the kept 'a' and the new 'x'.
    // "e" is still the object of the previous eval.
    EXPECT_EQ(eval("e.encode(u'x', True)"), "'ax'");
    EXPECT_EQ(calls[0].inleft, 2);
    // More than two units left over.
    script = {{0, MBERR_TOOFEW}};
    next_step = 0;
    // Three units stay unconsumed.
    EXPECT_EQ(eval("E().encode(u'abc')"), "UnicodeError: pending buffer overflow");
}

TEST_F(SyntheticCodec, DecoderPendingLimit)
{
    // Eight bytes just fit, and d keeps them for the next line, where a ninth byte overflows.
    EXPECT_EQ(eval("d.decode('\\xff' * 8)", "d = D()\n"), "u''");
    EXPECT_EQ(eval("d.decode('\\xff')"), "UnicodeError: pending buffer overflow");
    // 'a' is decoded first, so nine bytes are left over and not ten.
    EXPECT_EQ(eval("D().decode('a' + '\\xff' * 9)"), "UnicodeError: pending buffer overflow");
    // With the final flag the incomplete tail is an error; "replace" gives one U+FFFD for the two
    // bytes together.
    EXPECT_EQ(eval("D('replace').decode('a\\xff\\xff', True)"), "u'a\\ufffd'");
    // Two separate errors, the illegal 0x80 and the incomplete 0xFF, hence two replacements.
    EXPECT_EQ(eval("codec.decode('a\\x80\\xff', 'replace')"), "(u'a\\ufffd\\ufffd', 3)");
}

TEST_F(SyntheticCodec, OnlyKnownRecordsMakeCodecs)
{
    // The same functions as the synthetic record; what differs is that this table is not
    // registered.
    static const MultibyteCodecDef stranger[] = {
        {"stranger", nullptr, nullptr, scripted_encode, nullptr, nullptr, waiting_decode,
         nullptr, nullptr},
        CJK_CODEC_END,
    };
    OvObject *cap = OvCapsule_New((void *)&stranger[0], MULTIBYTECODEC_CAPSULE_NAME, nullptr);
    // The lambda in eval looks names up in __main__, so the capsule has to be there.
    OvDict_SetItemString(globals, "cap", cap);
    Ov_DECREF(cap);
    EXPECT_EQ(eval("_multibytecodec.__create_codec(cap)"), "ValueError: argument type invalid");
}

// ---- the generated maps ----

template <typename Index>
bool leads_within(const Index *m, unsigned lo, unsigned hi, unsigned tlo, unsigned thi)
{
    // True when the rows in use lie at leads lo to hi and their trail bounds lie within tlo to
    // thi.
    for (unsigned c = 0; c < 256; c++) {
        // Bottom above top marks a lead byte without entries, whose bounds mean nothing.
        if (m[c].bottom > m[c].top)
            continue;
        if (c < lo || c > hi || m[c].bottom < tlo || m[c].top > thi)
            return false;
    }
    return true;
}

TEST(CjkMaps, Gb18030FourByteRanges)
{
    const auto &r = cn::gb18030_bmp_ranges;
    // 206 ranges and a closing record that holds only the next base.
    ASSERT_EQ(sizeof r / sizeof r[0], 207u);
    struct Rec {
        unsigned i, first, last, base;
    };
    // The bases can be checked by hand: 0x80 to 0xA3 is 36 codes, so range 1 starts at 36, and its
    // two codes put range 2 at 38. At the end, 39394 + 26 = 39420.
    for (Rec e : {Rec{0, 0x80, 0xA3, 0}, Rec{1, 0xA5, 0xA6, 36}, Rec{2, 0xA9, 0xAF, 38},
                  Rec{204, 0xFF5F, 0xFFDF, 39265}, Rec{205, 0xFFE6, 0xFFFF, 39394},
                  Rec{206, 0, 0, 39420}}) {
        EXPECT_EQ(r[e.i].first, e.first) << e.i;
        EXPECT_EQ(r[e.i].last, e.last) << e.i;
        EXPECT_EQ(r[e.i].base, e.base) << e.i;
    }
    // Stops before the closing record, whose first code of 0 would break the ascending order.
    for (unsigned i = 0; i + 1 < 206; i++) {
        EXPECT_LT(r[i].last, r[i + 1].first) << i;
        // No gaps in the linear numbering: a range begins where the previous one ended.
        EXPECT_EQ(r[i + 1].base, r[i].base + r[i].last - r[i].first + 1) << i;
        // Neither the surrogates nor the private-use codes with two-byte codes.
        EXPECT_FALSE(r[i].last >= 0xD800 && r[i].first <= 0xE765) << i;
    }
}

TEST(CjkMaps, ChineseMaps)
{
    EXPECT_TRUE(leads_within(cn::gb2312_decmap, 0x21, 0x77, 0x21, 0x7E));
    EXPECT_TRUE(leads_within(cn::gbkext_decmap, 0x81, 0xFE, 0x40, 0xFE));
    EXPECT_TRUE(leads_within(cn::gb18030ext_decmap, 0xA1, 0xFE, 0x40, 0xFE));
    // The 2000 edition's A8BC; GB 2312's own A1A4 and A1AA, which GBK's fixed codes override.
    EXPECT_EQ(cjk_decmap(cn::gb18030ext_decmap, 0xA8, 0xBC), 0xE7C7);
    EXPECT_EQ(cjk_encmap(cn::gb18030ext_encmap, 0xE7C7), 0xA8BC);
    EXPECT_EQ(cjk_encmap(cn::gb18030ext_encmap, 0x1E3F), NOCHAR);
    EXPECT_EQ(cjk_encmap(cn::gbcommon_encmap, 0x1E3F), NOCHAR);
    // Row and cell are the two bytes without their high bits: A1A4 is looked up as 21, 24.
    EXPECT_EQ(cjk_decmap(cn::gb2312_decmap, 0x21, 0x24), 0x30FB);
    EXPECT_EQ(cjk_decmap(cn::gb2312_decmap, 0x21, 0x2A), 0x2015);
    EXPECT_EQ(cjk_encmap(cn::gbcommon_encmap, 0x30FB), 0x2124);
    EXPECT_EQ(cjk_encmap(cn::gbcommon_encmap, 0x00B7), NOCHAR);  // GBK's fixed A1A4
    // One map holds two forms: 0x5650 has both high bits clear and stands for D6D0, while 0x8140
    // is a GBK extension code stored as it is.
    EXPECT_EQ(cjk_encmap(cn::gbcommon_encmap, 0x4E2D), 0x5650);
    EXPECT_EQ(cjk_encmap(cn::gbcommon_encmap, 0x4E02), 0x8140);
}

TEST(CjkMaps, KoreanMaps)
{
    EXPECT_TRUE(leads_within(kr::ksx1001_decmap, 0x21, 0x7D, 0x21, 0x7E));
    EXPECT_TRUE(leads_within(kr::cp949ext_decmap, 0x81, 0xC6, 0x41, 0xFE));
    const Ov_UCS2 additions[] = {0x20AC, 0x00AE, 0x327E};
    for (unsigned i = 0; i < 3; i++) {
        EXPECT_EQ(cjk_decmap(kr::ksx1001_decmap, 0x22, 0x66 + i), additions[i]);
        // Lead 0x22 with trail 0x66 + i is the code 0x2266 + i, so this is the reverse of the line
        // before.
        EXPECT_EQ(cjk_encmap(kr::cp949_encmap, additions[i]), 0x2266 + i);
    }
    EXPECT_EQ(cjk_encmap(kr::cp949_encmap, 0xAC00), 0x3021);
    EXPECT_EQ(cjk_encmap(kr::cp949_encmap, 0xAC02), 0x8141);
    // The 11172 precomposed syllables, which CP949 covers in full.
    for (uint32_t s = 0xAC00; s <= 0xD7A3; s++)
        EXPECT_NE(cjk_encmap(kr::cp949_encmap, s), NOCHAR) << s;
}

TEST(CjkMaps, Big5AndItsExtensions)
{
    EXPECT_TRUE(leads_within(tw::big5_decmap, 0xA1, 0xF9, 0x40, 0xFE));
    // Big5 without C6A1-C8FE and F9D6-F9FE, which the CP950 extension holds.
    EXPECT_NE(cjk_decmap(tw::big5_decmap, 0xC6, 0x7E), UNIINV);
    EXPECT_NE(cjk_decmap(tw::big5_decmap, 0xF9, 0xD5), UNIINV);
    // Both ends of the two holes, and C7A1 from inside the first one.
    for (unsigned code : {0xC6A1u, 0xC7A1u, 0xC8FEu, 0xF9D6u, 0xF9FEu})
        EXPECT_EQ(cjk_decmap(tw::big5_decmap, code >> 8, code & 0xFF), UNIINV) << code;
    EXPECT_EQ(cjk_decmap(tw::cp950ext_decmap, 0xF9, 0xD6), 0x7881);
    EXPECT_EQ(cjk_encmap(tw::cp950ext_encmap, 0x7881), 0xF9D6);
    EXPECT_EQ(cjk_encmap(tw::big5_encmap, 0x7881), NOCHAR);
}

TEST(CjkMaps, HkscsWithinTheHintRegions)
{
    // One bit for each position, rounded up to whole bytes: 621, 60 and 125.
    EXPECT_EQ(sizeof hk::big5hkscs_hint1, (4966u + 7) / 8);
    EXPECT_EQ(sizeof hk::big5hkscs_hint2, (476u + 7) / 8);
    EXPECT_EQ(sizeof hk::big5hkscs_hint3, (996u + 7) / 8);
    // Bits past the end of each region are clear.
    EXPECT_EQ(hk::big5hkscs_hint1[620] >> 6, 0);
    // 476 = 59 * 8 + 4, so byte 59 uses its low four bits. In the same way 4966 leaves six bits in
    // byte 620, and 996 leaves four in byte 124.
    EXPECT_EQ(hk::big5hkscs_hint2[59] >> 4, 0);
    EXPECT_EQ(hk::big5hkscs_hint3[124] >> 4, 0);
    int entries = 0, outside = 0;
    for (unsigned c1 = 0; c1 < 256; c1++)
        for (unsigned c2 = 0; c2 < 256; c2++) {
            if (cjk_decmap(hk::big5hkscs_decmap, c1, c2) == UNIINV)
                continue;
            entries++;
            // A linear position with 191 trail values, 0x40 to 0xFE, for a lead byte, counted from
            // lead 0x87.
            int s = ((int)c1 - 0x87) * 191 + ((int)c2 - 0x40);
            // The trail test cannot be dropped: 88 3F would give 191 - 1 = 190, the same position
            // as 87 FE. The three intervals hold 4966, 476 and 996 positions, the sizes of the
            // hint tables.
            if (c2 < 0x40 || !((s >= 0 && s <= 4965) || (s >= 12130 && s <= 12605) ||
                               (s >= 21924 && s <= 22919)))
                outside++;
        }
    EXPECT_GT(entries, 4000);
    EXPECT_EQ(outside, 0);
    // In Big5-HKSCS this letter can join a following combining mark in a single code, so the map
    // gives a marker in place of a code.
    EXPECT_EQ(cjk_encmap(hk::big5hkscs_bmp_encmap, 0x00CA), MULTIC);
    EXPECT_EQ(cjk_encmap(hk::big5hkscs_bmp_encmap, 0x00EA), MULTIC);
    // The map is indexed by the low 16 bits of the code point.
    EXPECT_EQ(cjk_encmap(hk::big5hkscs_nonbmp_encmap, 0x0086), 0x8BC5);  // U+20086
    // 8BC5 is supplementary: its bit is set.
    int s = (0x8B - 0x87) * 191 + (0xC5 - 0x40);
    // s = 4 * 191 + 133 = 897, which is bit 1 of byte 112.
    EXPECT_TRUE(hk::big5hkscs_hint1[s >> 3] & (1 << (s & 7)));
}

}  // namespace
