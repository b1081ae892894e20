// The C-string helpers: the bounded formatter, the integer readers and the case-blind
// comparisons.
#include <gtest/gtest.h>
#include <errno.h>
#include <sys/mman.h>
#include <string>
#include "Orvane.h"

namespace {

// Checks the C-string helpers against tables of exact results. fmt formats into a fixed buffer and
// insists that the returned count equals the stored length, so it suits only text that fits;
// Bounded covers truncation. The tables of formatted text call fmt while the array is being built,
// and the loop after them merely compares. The integer readers answer in three ways, by value,
// stop position and errno, and their table rows check all three.
std::string fmt(const char *format, ...)
{
    char buf[256];
    va_list va;
    va_start(va, format);
    int n = OvOS_vsnprintf(buf, sizeof buf, format, va);
    va_end(va);
    EXPECT_GE(n, 0) << format;
    EXPECT_EQ((size_t)n, strlen(buf)) << format;
    return buf;
}

struct FmtCase {
    // Owns its text, because the buffer inside fmt is gone once fmt returns.
    std::string got;
    const char *want;
};

TEST(CStrFormat, LengthModifiersFollowTheHostDataModel)
{
    // The short and byte modifiers cut the promoted int: 65537 is 0x10001, so %hu shows 1, and 255
    // as a signed byte is -1. Pointers print as sixteen uppercase digits, null included, and a
    // width pads them with blanks.
    const FmtCase cases[] = {
        // "%ld" is 32 bits: -1 must not come out as 4294967295 or swallow the next value.
        {fmt("%ld %ld", (Ov_long)-1, (Ov_long)7), "-1 7"},
        {fmt("%lu", (Ov_ulong)0xFFFFFFFFu), "4294967295"},
        {fmt("%lx|%lX", (Ov_ulong)0xDEADBEEFu, (Ov_ulong)0xABCu), "deadbeef|ABC"},
        {fmt("%zd", (Ov_ssize_t)-5000000000LL), "-5000000000"},
        {fmt("%zu", (size_t)10000000000ULL), "10000000000"},
        {fmt("%Id|%Iu", (Ov_ssize_t)-5000000000LL, (size_t)5000000000ULL),
         "-5000000000|5000000000"},
        {fmt("%I64d", (Ov_longlong)INT64_MIN), "-9223372036854775808"},
        {fmt("%I32d", (Ov_long)-3), "-3"},
        {fmt("%lld|%llu", (Ov_longlong)INT64_MIN, (Ov_ulonglong)UINT64_MAX),
         "-9223372036854775808|18446744073709551615"},
        {fmt("%hd|%hu|%hhd|%hhu", 65535, 65537, 255, 257), "-1|1|-1|1"},
        {fmt("%d|%i", INT_MIN, INT_MAX), "-2147483648|2147483647"},
        {fmt("%x|%o", UINT_MAX, 8u), "ffffffff|10"},
        {fmt("%p", (void *)0xDEADBEEF), "00000000DEADBEEF"},
        {fmt("%p", (void *)nullptr), "0000000000000000"},
        {fmt("%p", (void *)0xFEDCBA9876543210ULL), "FEDCBA9876543210"},
        {fmt("[%20p][%-18p]", (void *)0x1, (void *)0x2),
         "[    0000000000000001][0000000000000002  ]"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.got, c.want);
}

TEST(CStrFormat, FlagsWidthAndPrecision)
{
    // A zero with precision 0 prints no digits, though a width still pads it. %#x adds no prefix
    // to 0, and %#.3o adds no further zero to 010. A negative * width means left alignment; a
    // negative * precision counts as none given.
    const FmtCase cases[] = {
        {fmt("[%5d][%-5d][%05d]", 42, 42, -42), "[   42][42   ][-0042]"},
        {fmt("[%+d][% d][%+d]", 42, 42, -42), "[+42][ 42][-42]"},
        {fmt("[%.3d][%.0d][%5.0d]", 7, 0, 0), "[007][][     ]"},
        // A precision turns the zero flag off.
        {fmt("[%010.3d]", 7), "[       007]"},
        {fmt("[%#x][%#X][%#x]", 255, 255, 0), "[0xff][0XFF][0]"},
        {fmt("[%#010x]", 255), "[0x000000ff]"},
        {fmt("[%#o][%#o][%#.0o][%#.3o]", 8, 0, 0, 8), "[010][0][0][010]"},
        {fmt("[%*d][%*d]", 4, 1, -4, 1), "[   1][1   ]"},
        {fmt("[%.*d][%.*d]", 3, 5, -1, 5), "[005][5]"},
        {fmt("[%s][%5s][%-5s][%.2s]", "abc", "abc", "abc", "abc"),
         "[abc][  abc][abc  ][ab]"},
        {fmt("[%.*s]", 2, "abcdef"), "[ab]"},
        {fmt("[%s]", (const char *)nullptr), "[(null)]"},
        {fmt("[%c][%3c][%-3c]", 'x', 'y', 'z'), "[x][  y][z  ]"},
        {fmt("100%% [%5%]"), "100% [%]"},
        {fmt(""), ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.got, c.want);

    // Precision bounds the read: the text need not be terminated.
    const char unterminated[3] = {'a', 'b', 'c'};
    EXPECT_EQ(fmt("%.3s|", unterminated), "abc|");
}

TEST(CStrFormat, FloatsKeepTheArgumentsInStep)
{
    // In the mixed rows a float read with the wrong size would shift the arguments after it, such
    // as the 2 behind %Lf. Zero padding goes between the sign and the digits.
    const FmtCase cases[] = {
        {fmt("%.3f", 3.14159), "3.142"},
        {fmt("%g|%g", 0.1, 1e20), "0.1|1e+20"},
        {fmt("%e", 12345.678), "1.234568e+04"},
        {fmt("[%08.2f][%-7.1f]", -3.5, 2.0), "[-0003.50][2.0    ]"},
        {fmt("[%*.*f]", 7, 2, 1.5), "[   1.50]"},
        {fmt("%f %d %s", 1.0, 3, "x"), "1.000000 3 x"},
        {fmt("%d %Lf %d", 1, (long double)0.5, 2), "1 0.500000 2"},
        {fmt("%#.0f|%+g", 2.0, 1.0), "2.|+1"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.got, c.want);
}

TEST(CStrFormat, UnsupportedDirectivesAreCopiedWithTheRest)
{
    // No "%n": nothing is stored, and the rest of the format comes out as it stands.
    int stored = 12345;
    EXPECT_EQ(fmt("a%nb%d", &stored, 5), "a%nb%d");
    EXPECT_EQ(stored, 12345);
    // The first %d is converted before the unknown directive is met. The second is copied as text,
    // since an unknown directive does not tell how large its argument is or where the next one
    // starts.
    EXPECT_EQ(fmt("%d %y %d", 1, 2), "1 %y %d");
    EXPECT_EQ(fmt("%ls", "wide"), "%ls");
    EXPECT_EQ(fmt("tail %"), "tail %");
}

// Formats into a buffer of size bytes inside a larger area, and checks that nothing beyond
// the buffer was touched.
struct Bounded {
    char area[32];
    int result;
    Bounded(size_t size, const char *format, ...)
    {
        // Every byte starts as a marker, so a write at or past size shows up in the loop below.
        memset(area, '#', sizeof area);
        va_list va;
        va_start(va, format);
        // size may be 0, but must not exceed the 32 bytes of area.
        result = OvOS_vsnprintf(area, size, format, va);
        va_end(va);
        for (size_t i = size; i < sizeof area; i++)
            EXPECT_EQ(area[i], '#') << "byte " << i << " of " << format;
    }
};

TEST(CStrFormat, LegacyTruncationResults)
{
    // There are three outcomes. Text shorter than size returns its length, text of exactly size
    // characters returns size although its last character is lost, and longer text returns -1. A
    // caller therefore detects a cut by a result that is negative or not below size.
    struct {
        size_t size;
        const char *text;
        int result;
        const char *stored;
    } cases[] = {
        {4, "abcdef", -1, "abc"},
        {4, "ab", 2, "ab"},
        {4, "abcd", 4, "abc"},  // exactly size characters: the last one is lost
        {4, "abc", 3, "abc"},
        {1, "", 0, ""},
        {1, "a", 1, ""},
        {1, "ab", -1, ""},
    };
    for (const auto &c : cases) {
        Bounded b(c.size, "%s", c.text);
        EXPECT_EQ(b.result, c.result) << c.text;
        EXPECT_STREQ(b.area, c.stored) << c.text;
    }

    // Cut inside a directive, integer and float alike.
    Bounded digits(4, "%d", 123456);
    EXPECT_EQ(digits.result, -1);
    EXPECT_STREQ(digits.area, "123");
    Bounded real(4, "x%f", 1.5);
    EXPECT_EQ(real.result, -1);
    EXPECT_STREQ(real.area, "x1.");
    Bounded pointer(8, "%p", (void *)0xABCDEF);
    EXPECT_EQ(pointer.result, -1);
    EXPECT_STREQ(pointer.area, "0000000");

    // Size 0 stores nothing at all.
    Bounded none(0, "abc");
    EXPECT_EQ(none.result, -1);
    EXPECT_EQ(none.area[0], '#');
    // Empty text has exactly size characters when size is 0, so the result is 0 and not -1, and
    // the null buffer is not written.
    EXPECT_EQ(OvOS_snprintf(nullptr, 0, ""), 0);
}

TEST(CStrFormat, HugeFieldsCountWithoutOverflow)
{
    char buf[16];
    // The width is the largest int. Just 15 blanks are stored, while the count has to pass the
    // buffer size without wrapping round.
    EXPECT_EQ(OvOS_snprintf(buf, sizeof buf, "%2147483647d", 1), -1);
    EXPECT_EQ(std::string(buf), std::string(15, ' '));
    EXPECT_EQ(OvOS_snprintf(buf, sizeof buf, "%.2147483647d", 1), -1);
    EXPECT_EQ(std::string(buf), std::string(15, '0'));
    // This width exceeds even 64 bits, so reading its digits must not wrap round to some small
    // width.
    EXPECT_EQ(OvOS_snprintf(buf, sizeof buf, "%99999999999999999999s|", "a"), -1);
    // A negative width asks for left alignment, but INT_MIN has no positive int counterpart. The 1
    // still comes first, with padding up to the terminator.
    EXPECT_EQ(OvOS_snprintf(buf, sizeof buf, "%*d", INT_MIN, 1), -1);
    EXPECT_STREQ(buf, "1              ");
}

TEST(CStrFormat, OversizedRequestOnlyTerminates)
{
    // The largest size the formatter accepts. One more makes it return -666 and store only a
    // terminator in the buffer's last byte, which is buf[limit] in the first call.
    const size_t limit = 2147483646;
    size_t area = limit + 2;
    // This maps about 2 GiB of address space, but pages get memory only when touched, and the test
    // touches just the two ends.
    void *mem = mmap(nullptr, area, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS |
                     MAP_NORESERVE, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    char *buf = (char *)mem;
    buf[0] = 'x';
    buf[limit] = 'y';
    EXPECT_EQ(OvOS_snprintf(buf, limit + 1, "ab"), -666);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(buf[limit], '\0');
    // The largest accepted size formats as usual.
    buf[limit - 1] = 'z';
    EXPECT_EQ(OvOS_snprintf(buf, limit, "ab%d", 5), 3);
    EXPECT_STREQ(buf, "ab5");
    // The last byte of the buffer is zeroed as well, far behind the three characters of text; the
    // 'z' was put there to show it.
    EXPECT_EQ(buf[limit - 1], '\0');
    munmap(mem, area);
}

struct ReadCase {
    const char *text;
    int base;
    Ov_ulong value;
    size_t end;  // offset of the stop position
    int err;     // errno afterwards (set to 0 before the call)
};

TEST(CStrRead, UnsignedPrefixesDigitsAndOverflow)
{
    // Base 0 takes the base from the prefix, and a prefix without a valid digit after it counts as
    // a lone 0: "0x" stops after one character. Digits past an overflow are still consumed, so the
    // twenty nines stop at 20 with the value held at 4294967295. Leading zeros do not count
    // towards overflow, and no sign is accepted.
    const ReadCase cases[] = {
        {"0x1F", 0, 31, 4, 0},
        {"0X1f", 16, 31, 4, 0},
        {"0x", 0, 0, 1, 0},
        {"0xg", 0, 0, 1, 0},
        {"0x", 16, 0, 1, 0},
        {"0b102", 0, 2, 4, 0},
        {"0b", 2, 0, 1, 0},
        {"0B1", 2, 1, 3, 0},
        {"0o17", 0, 15, 4, 0},
        {"0O8", 0, 0, 1, 0},
        {"0o17", 8, 15, 4, 0},
        {"017", 0, 15, 3, 0},
        {"019", 0, 1, 2, 0},
        {"0", 0, 0, 1, 0},
        {"0x10", 10, 0, 1, 0},   // base 10 takes no prefix
        {"0o7", 16, 0, 1, 0},    // a "0" not followed by the base's letter is skipped
        {"07", 16, 7, 2, 0},
        {"  \t\n42x", 0, 42, 6, 0},
        {"4294967295", 10, 4294967295u, 10, 0},
        {"4294967296", 10, 4294967295u, 10, ERANGE},
        {"99999999999999999999zz", 10, 4294967295u, 20, ERANGE},
        {"0000000000000000000004294967295", 10, 4294967295u, 31, 0},
        {"FFFFFFFF", 16, 4294967295u, 8, 0},
        {"0x100000000", 0, 4294967295u, 11, ERANGE},
        {"11111111111111111111111111111111", 2, 4294967295u, 32, 0},
        {"111111111111111111111111111111111", 2, 4294967295u, 33, ERANGE},
        {"1z141z3", 36, 4294967295u, 7, 0},
        {"1z141z4", 36, 4294967295u, 7, ERANGE},
        {"zzzzzz", 36, 2176782335u, 6, 0},
        {"10", 36, 36, 2, 0},
        {"Z", 35, 0, 0, 0},
        {"-1", 0, 0, 0, 0},
        {"+1", 10, 0, 0, 0},
        {"abc", 10, 0, 0, 0},
        {"", 0, 0, 0, 0},
        {"   ", 10, 0, 3, 0},
    };
    for (const auto &c : cases) {
        char *end = nullptr;
        // Cleared for each row, so an ERANGE from an earlier row cannot pass for this one's.
        errno = 0;
        Ov_ulong v = OvOS_strtoul(c.text, &end, c.base);
        EXPECT_EQ(v, c.value) << c.text << " base " << c.base;
        EXPECT_EQ((size_t)(end - c.text), c.end) << c.text << " base " << c.base;
        EXPECT_EQ(errno, c.err) << c.text << " base " << c.base;
    }
}

TEST(CStrRead, BadBaseLeavesErrnoAlone)
{
    // These bases lie outside 0 and 2 to 36. The call skips the blanks, returns 0 and leaves errno
    // as it was, so a caller cannot learn of a bad base from errno.
    for (int base : {1, -1, 37}) {
        const char *text = "  12";
        char *end = nullptr;
        errno = EDOM;
        EXPECT_EQ(OvOS_strtoul(text, &end, base), 0u);
        EXPECT_EQ(end, text + 2);
        EXPECT_EQ(errno, EDOM);
    }
    errno = 0;
    EXPECT_EQ(OvOS_strtoul("123", nullptr, 10), 123u);  // the end pointer is optional
    EXPECT_EQ(OvOS_strtol("-12", nullptr, 10), -12);
}

TEST(CStrRead, SignedRangeAndSigns)
{
    // A value out of range gives OV_LONG_MAX on both sides, so -2147483649 does not yield the
    // minimum. Blanks may follow the sign, which makes "- 7" a valid -7, and a sign without digits
    // is still consumed, leaving the stop position at 1.
    struct {
        const char *text;
        int base;
        Ov_long value;
        size_t end;
        int err;
    } cases[] = {
        {"-2147483648", 10, OV_LONG_MIN, 11, 0},
        {"2147483647", 10, OV_LONG_MAX, 10, 0},
        {"2147483648", 10, OV_LONG_MAX, 10, ERANGE},
        {"-2147483649", 10, OV_LONG_MAX, 11, ERANGE},
        {"-4294967296", 10, OV_LONG_MAX, 11, ERANGE},
        {"0xffffffff", 0, OV_LONG_MAX, 10, ERANGE},
        {"- 7", 10, -7, 3, 0},
        {"  +0x10", 0, 16, 7, 0},
        {"\t-0b101", 0, -5, 7, 0},
        {"-0x7fffffff", 16, -2147483647, 11, 0},
        {"-017", 0, -15, 4, 0},
        {"-", 10, 0, 1, 0},
        {"+-1", 10, 0, 1, 0},
    };
    for (const auto &c : cases) {
        char *end = nullptr;
        errno = 0;
        Ov_long v = OvOS_strtol(c.text, &end, c.base);
        EXPECT_EQ(v, c.value) << c.text;
        EXPECT_EQ((size_t)(end - c.text), c.end) << c.text;
        EXPECT_EQ(errno, c.err) << c.text;
    }
}

TEST(CStrCompare, CaseBlindResults)
{
    // The result is the difference of the lowercased characters at the first mismatch, with the
    // terminator as 0: "a" against "c" is -2, and "ab" against "a" is 'b'. '[' and '{' are 32
    // apart, just like the two cases of a letter, so folding by that bit alone would wrongly make
    // them equal.
    struct {
        const char *a, *b;
        Ov_ssize_t n;  // -1: unbounded comparison
        int want;
    } cases[] = {
        {"abc", "ABC", -1, 0},
        {"a", "c", -1, -2},
        {"B", "a", -1, 1},
        {"ab", "a", -1, 'b'},
        {"a", "ab", -1, -'b'},
        {"", "", -1, 0},
        {"Hello World", "hELLO wORLD", -1, 0},
        {"abcd", "ABCE", 3, 0},
        {"abcd", "ABCE", 4, 'd' - 'e'},
        {"ab", "AB", 10, 0},
        {"ab", "abc", 3, -'c'},
        {"x", "y", 0, 0},
        {"abc", "abd", 2, 0},
        {"[", "{", -1, '[' - '{'},  // only letters fold
    };
    for (const auto &c : cases) {
        // A negative n selects the unbounded function. 0 still goes to the bounded one, which then
        // compares nothing and reports equality.
        int got = c.n < 0 ? OvOS_mystricmp(c.a, c.b) : OvOS_mystrnicmp(c.a, c.b, c.n);
        EXPECT_EQ(got, c.want) << c.a << " / " << c.b << " n=" << c.n;
    }
}

}  // namespace
