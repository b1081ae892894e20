// The strop module: the older string functions over the bytes of a str, classified by the C
// runtime. Every function but maketrans first issues a DeprecationWarning.
#include "internal/core.h"
#include "internal/modinit.h"

#include <cctype>
#include <cerrno>

// Implements byte-string operations for scripts: splitting, joining, searching, trimming, case
// mapping, number parsing, tab expansion, table translation and replacement. The method table
// routes each call to a strop_ function, which deals with the warning, unpacks its arguments into
// raw pointers and lengths, does the work on the bytes and returns a new reference, or null on
// failure. The strip variants share do_strip and the case functions share map_bytes, while the
// search functions share one argument parser. Character classes come from the C runtime, so its
// current locale affects the results. Module start-up also publishes three strings listing the
// members of those classes.
OV_SOURCE_FILE("Modules\\stropmodule");

namespace {

// The cast in these helpers is required: the ctype functions are defined only for EOF and values
// that fit an unsigned char, and a plain char above 127 can be negative. With it, byte 0xE9 is
// passed as 233 rather than -23.
inline bool c_space(char c) { return isspace((unsigned char)c) != 0; }
inline bool c_lower(char c) { return islower((unsigned char)c) != 0; }
inline bool c_upper(char c) { return isupper((unsigned char)c) != 0; }
inline char c_tolower(char c) { return (char)tolower((unsigned char)c); }
inline char c_toupper(char c) { return (char)toupper((unsigned char)c); }

// Issues the module's DeprecationWarning; false when a filter turned it into an error.
bool warn_obsolete()
{
    // OvErr_WarnEx gives nonzero when the warning became an exception. That exception is already
    // set, so callers just return null and must not go on to do the work.
    return OvErr_WarnEx(OvExc_DeprecationWarning, "strop functions are obsolete; use string methods", 1) == 0;
}

// The bytes of a str, or of a unicode's default-encoded str.
bool text_bytes(OvObject *arg, char **s, Ov_ssize_t *n) { return OvString_AsStringAndSize(arg, s, n) == 0; }

// A new reference to arg.
OvObject *same(OvObject *arg)
{
    // The extra reference lets functions return their own argument on the same terms as a freshly
    // built object: the caller owns one reference either way.
    Ov_INCREF(arg);
    return arg;
}

// ---- split and join ----

// Appends s[i:j] to list as a str; false on failure.
bool append_piece(OvObject *list, const char *s, Ov_ssize_t i, Ov_ssize_t j)
{
    // The piece is the half-open range i to j, so i equal to j gives an empty string, which
    // strop_splitfields relies on for adjacent separators.
    OvObject *item = OvString_FromStringAndSize(s + i, j - i);
    if (item == nullptr)
        return false;
    int r = OvList_Append(list, item);
    // The local reference is dropped whether or not the append worked; after a success the list
    // keeps the item alive.
    Ov_DECREF(item);
    return r == 0;
}

// Splits on runs of whitespace, so empty pieces do not arise: "  a  b " gives "a" and "b", and a
// blank or empty string gives an empty list. Returns a new list that the caller owns, or null with
// the partial list released.
OvObject *split_whitespace(const char *s, Ov_ssize_t len, Ov_ssize_t maxsplit)
{
    OvObject *list = OvList_New(0);
    if (list == nullptr)
        return nullptr;
    Ov_ssize_t i = 0, words = 0;
    while (i < len) {
        while (i < len && c_space(s[i]))
            i++;
        // j marks the start of the word while i runs on to its end. They stay equal only when the
        // remaining text was all whitespace, and then nothing is appended.
        Ov_ssize_t j = i;
        while (i < len && !c_space(s[i]))
            i++;
        if (j < i) {
            if (!append_piece(list, s, j, i))
                goto fail;
            // Whitespace after the word is skipped before the limit is tested, so the remainder
            // starts at a word and is left out if only blanks followed.
            while (i < len && c_space(s[i]))
                i++;
            // A maxsplit of 0 means no limit. With "a b c" and 1, "a" is appended, words reaches
            // 1, and the rest goes in unsplit as "b c". Whitespace at the end of that remainder is
            // kept.
            if (maxsplit != 0 && ++words >= maxsplit) {
                if (i < len && !append_piece(list, s, i, len))
                    goto fail;
                break;
            }
        }
    }
    return list;
fail:
    Ov_DECREF(list);
    return nullptr;
}

const char splitfields__doc__[] =
    "split(s [,sep [,maxsplit]]) -> list of strings\n"
    "splitfields(s [,sep [,maxsplit]]) -> list of strings\n"
    "\n"
    "Return a list of the words in the string s, using sep as the\n"
    "delimiter string.  If maxsplit is nonzero, splits into at most\n"
    "maxsplit words.  If sep is not specified, any whitespace string\n"
    "is a separator.  Maxsplit defaults to 0.";

// Serves both split and splitfields. Without a separator it hands over to split_whitespace; with
// one it cuts at each occurrence from left to right, without overlap, and keeps empty pieces.
OvObject *strop_splitfields(OvObject *, OvObject *args)
{
    if (!warn_obsolete())
        return nullptr;
    const char *s, *sub = nullptr;
    Ov_ssize_t len, n = 0, maxsplit = 0;
    if (!_OvArg_ParseTuple_SizeT(args, "t#|z#n:split", &s, &len, &sub, &n, &maxsplit))
        return nullptr;
    // A null sub means no separator was supplied, which differs from a supplied separator of
    // length zero; the latter is rejected below, since matching it would never move i forward.
    if (sub == nullptr)
        return split_whitespace(s, len, maxsplit);
    if (n == 0) {
        OvErr_SetString(OvExc_ValueError, "empty separator");
        return nullptr;
    }
    OvObject *list = OvList_New(0);
    if (list == nullptr)
        return nullptr;
    // j is the start of the piece being gathered and i is the scan position. Both jump past the
    // separator after a match, so everything before j has already been emitted.
    Ov_ssize_t i = 0, j = 0, splits = 0;
    // This bound keeps the memcmp inside the string. Comparing the first byte beforehand avoids a
    // call at most positions.
    while (i + n <= len) {
        if (s[i] == sub[0] && memcmp(s + i, sub, (size_t)n) == 0) {
            if (!append_piece(list, s, j, i))
                goto fail;
            i = j = i + n;
            if (maxsplit != 0 && ++splits >= maxsplit)
                break;
        } else {
            i++;
        }
    }
    // The tail is appended even when empty, so the list has one piece more than there were cuts:
    // "a," gives "a" and "", and an empty input gives one empty string. When maxsplit stopped the
    // loop, the tail still holds the later separators: "a,b,c" with 1 gives "a" and "b,c".
    if (!append_piece(list, s, j, len))
        goto fail;
    return list;
fail:
    Ov_DECREF(list);
    return nullptr;
}

const char joinfields__doc__[] =
    "join(list [,sep]) -> string\n"
    "joinfields(list [,sep]) -> string\n"
    "\n"
    "Return a string composed of the words in list, with\n"
    "intervening occurrences of sep.  Sep defaults to a single\n"
    "space.";

// Joins by copying into one buffer that doubles as needed and is trimmed at the end. Lists are
// read directly, other sequences through their sq_item slot. Items must be str objects; anything
// else raises TypeError.
OvObject *strop_joinfields(OvObject *, OvObject *args)
{
    if (!warn_obsolete())
        return nullptr;
    OvObject *seq;
    const char *sep = " ";
    Ov_ssize_t seplen = 1;
    if (!_OvArg_ParseTuple_SizeT(args, "O|t#:join", &seq, &sep, &seplen))
        return nullptr;
    Ov_ssize_t seqlen = OvSequence_Size(seq);
    if (seqlen < 0 && OvErr_Occurred() != nullptr)
        return nullptr;
    OvSequenceMethods *sq = Ov_TYPE(seq)->tp_as_sequence;
    // A single item needs neither separator nor copying, so the item itself is returned, passing
    // on the reference obtained from sq_item.
    if (seqlen == 1) {
        if (sq == nullptr || sq->sq_item == nullptr) {
            OvErr_Format(OvExc_TypeError, "'%.200s' object does not support indexing", Ov_TYPE(seq)->tp_name);
            return nullptr;
        }
        OvObject *item = sq->sq_item(seq, 0);
        if (item != nullptr && OvString_Check(item))
            return item;
        Ov_XDECREF(item);
        OvErr_SetString(OvExc_TypeError, "first argument must be sequence of strings");
        return nullptr;
    }
    bool is_list = OvList_Check(seq);
    if (!is_list && (sq == nullptr || sq->sq_item == nullptr)) {
        OvErr_SetString(OvExc_TypeError, "first argument must be a sequence");
        return nullptr;
    }
    // sz is the allocated size of res and reslen the number of bytes filled so far. An empty
    // sequence leaves reslen at 0 and ends as an empty string.
    Ov_ssize_t sz = 100, reslen = 0;
    OvObject *res = OvString_FromStringAndSize(nullptr, sz);
    if (res == nullptr)
        return nullptr;
    for (Ov_ssize_t i = 0; i < seqlen; i++) {
        OvObject *item;
        if (is_list) {
            // A list subclass may report a length of its own: read only the items it holds.
            if (i >= OvList_GET_SIZE(seq))
                break;
            item = OvList_GET_ITEM(seq, i);
            // Taking a reference here gives both branches an owned item, so the exits below can
            // release it in the same way.
            Ov_INCREF(item);
        } else {
            item = sq->sq_item(seq, i);
        }
        if (item == nullptr || !OvString_Check(item)) {
            Ov_XDECREF(item);
            OvErr_SetString(OvExc_TypeError, "first argument must be sequence of strings");
            goto fail;
        }
        {
            // need counts a separator for the first item too, although none is written there. The
            // estimate is therefore never too small for the copies below. Both additions are
            // checked before any byte is written.
            Ov_ssize_t slen = OvString_GET_SIZE(item);
            Ov_ssize_t need;
            if (__builtin_add_overflow(reslen, slen, &need) || __builtin_add_overflow(need, seplen, &need)) {
                Ov_DECREF(item);
                OvErr_SetString(OvExc_OverflowError, "input too long");
                goto fail;
            }
            // Growth doubles until the size is strictly above need: from 100, a need of 250 goes
            // to 200 and then 400. The test against half the maximum comes first so that the
            // doubling cannot overflow.
            if (need >= sz) {
                while (need >= sz) {
                    if (sz > OV_SSIZE_T_MAX / 2) {
                        Ov_DECREF(item);
                        OvErr_SetString(OvExc_OverflowError, "input too long");
                        goto fail;
                    }
                    sz *= 2;
                }
                // The resize may move the string, which is why it takes the address of res and why
                // the write pointer is computed only afterwards. On failure this path does not
                // touch res again, leaving its disposal to _OvString_Resize.
                if (_OvString_Resize(&res, sz) < 0) {
                    Ov_DECREF(item);
                    return nullptr;
                }
            }
            char *p = OvString_AS_STRING(res) + reslen;
            // Writing the separator before each item but the first avoids having to remove one at
            // the end.
            if (i > 0) {
                memcpy(p, sep, (size_t)seplen);
                p += seplen;
                reslen += seplen;
            }
            memcpy(p, OvString_AS_STRING(item), (size_t)slen);
            reslen += slen;
            Ov_DECREF(item);
        }
    }
    // Cuts the spare capacity off, so the string's length equals the bytes actually written.
    if (_OvString_Resize(&res, reslen) < 0)
        return nullptr;
    return res;
fail:
    Ov_DECREF(res);
    return nullptr;
}

// ---- searching ----

// Parses (s, sub[, start[, end]]) and brings start and end into [0, len(s)].
bool parse_search(OvObject *args, const char *format, const char **s, Ov_ssize_t *len, const char **sub,
                  Ov_ssize_t *n, Ov_ssize_t *start, Ov_ssize_t *end)
{
    *start = 0;
    *end = OV_SSIZE_T_MAX;
    // The format string is supplied by the caller because it carries the function name used in
    // error messages. The defaults set above survive when start and end are omitted, and the clamp
    // below turns the huge end into the length.
    if (!_OvArg_ParseTuple_SizeT(args, format, s, len, sub, n, start, end))
        return false;
    // Slice rules: for a length of 5, an end of 9 becomes 5, -2 becomes 3, and -9 becomes -4 and
    // then 0.
    if (*end > *len)
        *end = *len;
    if (*end < 0) {
        *end += *len;
        if (*end < 0)
            *end = 0;
    }
    // A negative start counts from the end in the same way, but start has no upper clamp. One
    // beyond end stays so, and find and rfind then answer -1 because their loops do not run.
    if (*start < 0) {
        *start += *len;
        if (*start < 0)
            *start = 0;
    }
    return true;
}

const char find__doc__[] =
    "find(s, sub [,start [,end]]) -> in\n"
    "\n"
    "Return the lowest index in s where substring sub is found,\n"
    "such that sub is contained within s[start,end].  Optional\n"
    "arguments start and end are interpreted as in slice notation.\n"
    "\n"
    "Return -1 on failure.";

OvObject *strop_find(OvObject *, OvObject *args)
{
    if (!warn_obsolete())
        return nullptr;
    const char *s, *sub;
    Ov_ssize_t len, n, i, last;
    if (!parse_search(args, "t#t#|nn:find", &s, &len, &sub, &n, &i, &last))
        return nullptr;
    // An empty sub matches at once at the start position, provided the range is not reversed.
    // Handling it here also means the loop never reads sub[0] of an empty string.
    if (n == 0 && i <= last)
        return OvInt_FromSsize_t(i);
    // After the subtraction, last is the highest index at which sub still fits. In "banana" with
    // "ana" it is 6 - 3 = 3, and the first match is at 1. If sub is longer than the range, last
    // falls below i and the result is -1.
    for (last -= n; i <= last; i++)
        if (s[i] == sub[0] && memcmp(s + i, sub, (size_t)n) == 0)
            return OvInt_FromSsize_t(i);
    return OvInt_FromLong(-1);
}

const char rfind__doc__[] =
    "rfind(s, sub [,start [,end]]) -> int\n"
    "\n"
    "Return the highest index in s where substring sub is found,\n"
    "such that sub is contained within s[start,end].  Optional\n"
    "arguments start and end are interpreted as in slice notation.\n"
    "\n"
    "Return -1 on failure.";

OvObject *strop_rfind(OvObject *, OvObject *args)
{
    if (!warn_obsolete())
        return nullptr;
    const char *s, *sub;
    Ov_ssize_t len, n, i, last;
    if (!parse_search(args, "t#t#|nn:rfind", &s, &len, &sub, &n, &i, &last))
        return nullptr;
    // Mirror image of find: an empty sub is found at the end of the range, not at its start.
    if (n == 0 && i <= last)
        return OvInt_FromSsize_t(last);
    // Scans downwards from the last place where sub fits, so the first hit is the highest index.
    // "banana" with "ana" starts at 3 and matches there.
    for (Ov_ssize_t j = last - n; j >= i; j--)
        if (s[j] == sub[0] && memcmp(s + j, sub, (size_t)n) == 0)
            return OvInt_FromSsize_t(j);
    return OvInt_FromLong(-1);
}

const char count__doc__[] =
    "count(s, sub[, start[, end]]) -> int\n"
    "\n"
    "Return the number of occurrences of substring sub in string\n"
    "s[start:end].  Optional arguments start and end are\n"
    "interpreted as in slice notation.";

OvObject *strop_count(OvObject *, OvObject *args)
{
    if (!warn_obsolete())
        return nullptr;
    const char *s, *sub;
    Ov_ssize_t len, n, i, last;
    if (!parse_search(args, "t#t#|nn:count", &s, &len, &sub, &n, &i, &last))
        return nullptr;
    // An empty sub matches before each byte and once at the end, so the whole of "abc" gives 3 + 1
    // - 0 = 4.
    if (n == 0)
        return OvInt_FromSsize_t(last + 1 - i);
    // m is one past the last index at which sub fits, hence the strict comparison in the loop.
    Ov_ssize_t m = last + 1 - n, r = 0;
    while (i < m) {
        if (memcmp(s + i, sub, (size_t)n) == 0) {
            r++;
            // Skipping the whole match makes the count non-overlapping: "banana" with "ana"
            // matches at 1, jumps to 4, which equals m, and gives 1.
            i += n;
        } else {
            i++;
        }
    }
    return OvInt_FromSsize_t(r);
}

// ---- single-object functions ----

enum StripMode { LEFT = 1, RIGHT = 2, BOTH = 3 };

// Shared body of the three strip functions. It issues no warning itself, so each caller must do
// that first. LEFT and RIGHT are separate bits, and BOTH sets the two together.
OvObject *do_strip(OvObject *arg, int mode)
{
    char *s;
    Ov_ssize_t len;
    if (!text_bytes(arg, &s, &len))
        return nullptr;
    Ov_ssize_t i = 0, j = len;
    if (mode & LEFT)
        while (i < j && c_space(s[i]))
            i++;
    // The right scan stops at i, not at 0, so a string of blanks that the left scan has consumed
    // ends with i equal to j and gives an empty string.
    if (mode & RIGHT)
        while (j > i && c_space(s[j - 1]))
            j--;
    // When nothing was trimmed, the argument is returned with a new reference instead of a copy.
    if (i == 0 && j == len)
        return same(arg);
    return OvString_FromStringAndSize(s + i, j - i);
}

const char strip__doc__[] =
    "strip(s) -> string\n"
    "\n"
    "Return a copy of the string s with leading and trailing\n"
    "whitespace removed.";

OvObject *strop_strip(OvObject *, OvObject *arg)
{
    if (!warn_obsolete())
        return nullptr;
    return do_strip(arg, BOTH);
}

const char lstrip__doc__[] =
    "lstrip(s) -> string\n"
    "\n"
    "Return a copy of the string s with leading whitespace removed.";

OvObject *strop_lstrip(OvObject *, OvObject *arg)
{
    if (!warn_obsolete())
        return nullptr;
    return do_strip(arg, LEFT);
}

const char rstrip__doc__[] =
    "rstrip(s) -> string\n"
    "\n"
    "Return a copy of the string s with trailing whitespace removed.";

OvObject *strop_rstrip(OvObject *, OvObject *arg)
{
    if (!warn_obsolete())
        return nullptr;
    return do_strip(arg, RIGHT);
}

// Maps every byte of arg through map(index, byte); answers arg itself when no byte changed.
template <typename Map>
OvObject *map_bytes(OvObject *arg, Map map)
{
    // The warning is issued here on behalf of the case functions, so they must not issue it again.
    if (!warn_obsolete())
        return nullptr;
    char *s;
    Ov_ssize_t n;
    if (!text_bytes(arg, &s, &n))
        return nullptr;
    if (n == 0)
        return same(arg);
    // The result starts with uninitialised bytes; the loop fills all n of them before anyone else
    // can see the object.
    OvObject *result = OvString_FromStringAndSize(nullptr, n);
    if (result == nullptr)
        return nullptr;
    char *out = OvString_AS_STRING(result);
    bool changed = false;
    for (Ov_ssize_t i = 0; i < n; i++) {
        out[i] = map(i, s[i]);
        // Only a real difference counts as a change, so a map that gives back the same byte leaves
        // the flag clear and the new string is dropped.
        changed |= out[i] != s[i];
    }
    if (!changed) {
        Ov_DECREF(result);
        return same(arg);
    }
    return result;
}

const char lower__doc__[] =
    "lower(s) -> string\n"
    "\n"
    "Return a copy of the string s converted to lowercase.";

OvObject *strop_lower(OvObject *, OvObject *arg)
{
    // The class test comes before the conversion, so only bytes the current locale calls uppercase
    // are passed to tolower.
    return map_bytes(arg, [](Ov_ssize_t, char c) { return c_upper(c) ? c_tolower(c) : c; });
}

const char upper__doc__[] =
    "upper(s) -> string\n"
    "\n"
    "Return a copy of the string s converted to uppercase.";

OvObject *strop_upper(OvObject *, OvObject *arg)
{
    return map_bytes(arg, [](Ov_ssize_t, char c) { return c_lower(c) ? c_toupper(c) : c; });
}

const char capitalize__doc__[] =
    "capitalize(s) -> string\n"
    "\n"
    "Return a copy of the string s with only its first character\n"
    "capitalized.";

OvObject *strop_capitalize(OvObject *, OvObject *arg)
{
    // The index matters here: the first byte is raised and the later ones are lowered, so "hELLO"
    // becomes "Hello". A first byte that is not a letter stays, and the rest is still lowered.
    return map_bytes(arg, [](Ov_ssize_t i, char c) {
        if (i == 0)
            return c_lower(c) ? c_toupper(c) : c;
        return c_upper(c) ? c_tolower(c) : c;
    });
}

const char swapcase__doc__[] =
    "swapcase(s) -> string\n"
    "\n"
    "Return a copy of the string s with upper case characters\n"
    "converted to lowercase and vice versa.";

OvObject *strop_swapcase(OvObject *, OvObject *arg)
{
    // Both tests look at the original byte, so a letter is converted once and not turned back.
    return map_bytes(arg, [](Ov_ssize_t, char c) {
        if (c_lower(c))
            return c_toupper(c);
        return c_upper(c) ? c_tolower(c) : c;
    });
}

// ---- conversions to numbers ----

// Raises ValueError with "<what>: <text>", the text cut to 200 bytes.
void literal_error(const char *what, const char *text)
{
    // 256 bytes are enough for the callers here: the longest prefix has 26 characters, and with ":
    // ", 200 bytes of text and the terminator that makes 229.
    char buffer[256];
    OvOS_snprintf(buffer, sizeof buffer, "%s: %.200s", what, text);
    OvErr_SetString(OvExc_ValueError, buffer);
}

const char atoi__doc__[] =
    "atoi(s [,base]) -> int\n"
    "\n"
    "Return the integer represented by the string s in the given\n"
    "base, which defaults to 10.  The string s must consist of one\n"
    "or more digits, possibly preceded by a sign.  If base is 0, it\n"
    "is chosen from the leading characters of s, 0 for octal, 0x or\n"
    "0X for hexadecimal.  If base is 16, a preceding 0x or 0X is\n"
    "accepted.";

// Parses a native integer, allowing whitespace on either side. A malformed literal raises
// ValueError, and so does one out of range, with a different message.
OvObject *strop_atoi(OvObject *, OvObject *args)
{
    if (!warn_obsolete())
        return nullptr;
    char *s;
    int base = 10;
    if (!_OvArg_ParseTuple_SizeT(args, "s|i:atoi", &s, &base))
        return nullptr;
    if ((base != 0 && base < 2) || base > 36) {
        OvErr_SetString(OvExc_ValueError, "invalid base for atoi()");
        return nullptr;
    }
    // s itself moves forward, so the end == s test below means that no digits were consumed, and
    // error messages show the text without leading blanks.
    while (*s != '\0' && c_space(*s))
        s++;
    // The conversion functions report a range error through errno but do not reset it on success,
    // so a stale value would look like overflow.
    errno = 0;
    char *end;
    Ov_long x;
    // With base 0 and a leading zero, the literal is read as unsigned, so hex and octal forms can
    // use the full width of the type. Those above the signed maximum pass the range check and then
    // go through the cast to the signed type.
    if (base == 0 && s[0] == '0')
        x = (Ov_long)OvOS_strtoul(s, &end, base);
    else
        x = OvOS_strtol(s, &end, base);
    bool overflow = errno != 0;
    // The end == s test must come first: only when something was consumed is end[-1] known to
    // belong to the number.
    bool invalid = end == s || !isalnum((unsigned char)end[-1]);
    if (!invalid) {
        while (*end != '\0' && c_space(*end))
            end++;
        invalid = *end != '\0';
    }
    // Bad syntax is reported before overflow, so a literal that is both too long and followed by
    // junk is called invalid.
    if (invalid) {
        literal_error("invalid literal for atoi()", s);
        return nullptr;
    }
    if (overflow) {
        literal_error("atoi() literal too large", s);
        return nullptr;
    }
    return OvInt_FromLong(x);
}

const char atol__doc__[] =
    "atol(s [,base]) -> long\n"
    "\n"
    "Return the long integer represented by the string s in the\n"
    "given base, which defaults to 10.  The string s must consist\n"
    "of one or more digits, possibly preceded by a sign.  If base\n"
    "is 0, it is chosen from the leading characters of s, 0 for\n"
    "octal, 0x or 0X for hexadecimal.  If base is 16, a preceding\n"
    "0x or 0X is accepted.  A trailing L or l is not accepted,\n"
    "unless base is 0.";

// Unlike atoi, this hands the digits to OvLong_FromString, so there is no native range to
// overflow. That call leaves end at the first unread character, and the code below decides what
// may follow.
OvObject *strop_atol(OvObject *, OvObject *args)
{
    if (!warn_obsolete())
        return nullptr;
    char *s;
    int base = 10;
    if (!_OvArg_ParseTuple_SizeT(args, "s|i:atol", &s, &base))
        return nullptr;
    if ((base != 0 && base < 2) || base > 36) {
        OvErr_SetString(OvExc_ValueError, "invalid base for atol()");
        return nullptr;
    }
    while (*s != '\0' && c_space(*s))
        s++;
    // An empty or blank string gets its own message here, before the parser sees it.
    if (*s == '\0') {
        OvErr_SetString(OvExc_ValueError, "empty string for atol()");
        return nullptr;
    }
    char *end;
    OvObject *x = OvLong_FromString(s, &end, base);
    if (x == nullptr)
        return nullptr;
    // One L suffix is accepted, and only for base 0: "12L" passes there, but with base 10 the L is
    // left over and makes the literal invalid.
    if (base == 0 && (*end == 'l' || *end == 'L'))
        end++;
    while (*end != '\0' && c_space(*end))
        end++;
    if (*end != '\0') {
        literal_error("invalid literal for atol()", s);
        // x already holds a parsed number at this point, so it has to be released on the error
        // path.
        Ov_DECREF(x);
        return nullptr;
    }
    return x;
}

const char atof__doc__[] =
    "atof(s) -> float\n"
    "\n"
    "Return the floating point number represented by the string s.";

OvObject *strop_atof(OvObject *, OvObject *args)
{
    if (!warn_obsolete())
        return nullptr;
    char *s;
    if (!_OvArg_ParseTuple_SizeT(args, "s:atof", &s))
        return nullptr;
    while (*s != '\0' && c_space(*s))
        s++;
    if (*s == '\0') {
        OvErr_SetString(OvExc_ValueError, "empty string for atof()");
        return nullptr;
    }
    char *end;
    double x = OvOS_string_to_double(s, &end, OvExc_OverflowError);
    // -1.0 is both the failure value and the legitimate result for "-1", so the pending exception
    // is what tells them apart.
    if (x == -1.0 && OvErr_Occurred() != nullptr)
        return nullptr;
    // Trailing whitespace is allowed; anything else left over, as in "1.5x", makes the whole
    // literal invalid.
    while (*end != '\0' && c_space(*end))
        end++;
    if (*end != '\0') {
        literal_error("invalid literal for atof()", s);
        return nullptr;
    }
    return OvFloat_FromDouble(x);
}

// ---- tabs, translation and replacement ----

const char expandtabs__doc__[] =
    "expandtabs(string, [tabsize]) -> string\n"
    "\n"
    "Expand tabs in a string, i.e. replace them by one or more spaces,\n"
    "depending on the current column and the tabsize (default 8).\n"
    "The column number is reset to zero after each newline occurring in the\n"
    "string.  This doesn't understand other non-printing characters.";

// Works in two passes: the first computes the exact output size with overflow checks, the second
// writes. The column rules of both must stay the same, because the second pass writes without
// checking bounds.
OvObject *strop_expandtabs(OvObject *, OvObject *args)
{
    if (!warn_obsolete())
        return nullptr;
    const char *s;
    Ov_ssize_t len;
    int tabsize = 8;
    if (!_OvArg_ParseTuple_SizeT(args, "s#|i:expandtabs", &s, &len, &tabsize))
        return nullptr;
    // This check also protects the remainder operations below from dividing by zero.
    if (tabsize < 1) {
        OvErr_SetString(OvExc_ValueError, "tabsize must be at least 1");
        return nullptr;
    }
    Ov_ssize_t total = 0, col = 0;
    for (Ov_ssize_t k = 0; k < len; k++) {
        // A tab advances to the next multiple of tabsize and so adds between 1 and tabsize
        // columns. With size 8, "ab\tc" is at column 2, adds 6, and ends with a total of 9.
        Ov_ssize_t add = s[k] == '\t' ? tabsize - col % tabsize : 1;
        if (__builtin_add_overflow(col, add, &col))
            goto too_long;
        // col already includes the newline byte itself when the line is added to total; the next
        // line then starts at column 0.
        if (s[k] == '\n') {
            if (__builtin_add_overflow(total, col, &total))
                goto too_long;
            col = 0;
        }
    }
    // Adds the last line, which has no newline to trigger the sum inside the loop.
    if (__builtin_add_overflow(total, col, &total))
        goto too_long;
    {
        // The enclosing block keeps result out of scope at the too_long label, since C++ does not
        // let a goto jump over an initialisation into its scope.
        OvObject *result = OvString_FromStringAndSize(nullptr, total);
        if (result == nullptr)
            return nullptr;
        char *out = OvString_AS_STRING(result);
        col = 0;
        for (Ov_ssize_t k = 0; k < len; k++) {
            char c = s[k];
            if (c == '\t') {
                Ov_ssize_t spaces = tabsize - col % tabsize;
                memset(out, ' ', (size_t)spaces);
                out += spaces;
                col += spaces;
            } else {
                *out++ = c;
                col = c == '\n' ? 0 : col + 1;
            }
        }
        return result;
    }
too_long:
    OvErr_SetString(OvExc_OverflowError, "result is too long");
    return nullptr;
}

const char maketrans__doc__[] =
    "maketrans(frm, to) -> string\n"
    "\n"
    "Return a translation table (a string of 256 bytes long)\n"
    "suitable for use in string.translate.  The strings frm and to\n"
    "must be of the same length.";

// Builds the 256-byte table that strop_translate takes: the identity mapping first, then the
// overrides from frm to to. Two empty strings therefore give the plain identity table.
OvObject *strop_maketrans(OvObject *, OvObject *args)
{
    const char *frm, *to;
    Ov_ssize_t fn, tn;
    if (!_OvArg_ParseTuple_SizeT(args, "t#t#:maketrans", &frm, &fn, &to, &tn))
        return nullptr;
    if (fn != tn) {
        OvErr_SetString(OvExc_ValueError, "maketrans arguments must have same length");
        return nullptr;
    }
    OvObject *result = OvString_FromStringAndSize(nullptr, 256);
    if (result == nullptr)
        return nullptr;
    unsigned char *c = (unsigned char *)OvString_AS_STRING(result);
    for (int i = 0; i < 256; i++)
        c[i] = (unsigned char)i;
    // Later pairs overwrite earlier ones, so "aa" to "xy" maps a to y. The index is cast because a
    // negative char would address memory before the table.
    for (Ov_ssize_t i = 0; i < fn; i++)
        c[(unsigned char)frm[i]] = (unsigned char)to[i];
    return result;
}

const char translate__doc__[] =
    "translate(s,table [,deletechars]) -> string\n"
    "\n"
    "Return a copy of the string s, where all characters occurring\n"
    "in the optional argument deletechars are removed, and the\n"
    "remaining characters have been mapped through the given\n"
    "translation table, which must be a string of length 256.";

// Maps or deletes each byte through one lookup array, compacting the result in place. The input
// must be a str object, since its bytes are read directly and it may itself be returned.
OvObject *strop_translate(OvObject *, OvObject *args)
{
    if (!warn_obsolete())
        return nullptr;
    OvObject *input;
    const char *table, *del = nullptr;
    Ov_ssize_t tablen, dellen = 0;
    if (!_OvArg_ParseTuple_SizeT(args, "St#|t#:translate", &input, &table, &tablen, &del, &dellen))
        return nullptr;
    if (tablen != 256) {
        OvErr_SetString(OvExc_ValueError, "translation table must be 256 characters long");
        return nullptr;
    }
    // Each byte's replacement, or -1 when it is deleted.
    int map[256];
    for (int i = 0; i < 256; i++)
        map[i] = (unsigned char)table[i];
    // Deletions are applied after the table is loaded, so they win over a mapping for the same
    // byte. The array holds int because all 256 byte values are valid replacements and -1 needs a
    // place of its own.
    for (Ov_ssize_t i = 0; i < dellen; i++)
        map[(unsigned char)del[i]] = -1;
    const unsigned char *s = (const unsigned char *)OvString_AS_STRING(input);
    Ov_ssize_t n = OvString_GET_SIZE(input);
    OvObject *result = OvString_FromStringAndSize(nullptr, n);
    if (result == nullptr)
        return nullptr;
    char *out = OvString_AS_STRING(result);
    Ov_ssize_t kept = 0;
    bool changed = false;
    // Each input byte produces at most one output byte, so a buffer of n is enough. Deleting n
    // from "banana" writes b, a, a, a and leaves kept at 4.
    for (Ov_ssize_t i = 0; i < n; i++) {
        int m = map[s[i]];
        if (m < 0) {
            changed = true;
            continue;
        }
        // s is read as unsigned so that it compares correctly with m; a signed char above 127
        // would seem to differ from its own mapping.
        changed |= m != s[i];
        out[kept++] = (char)m;
    }
    if (!changed) {
        Ov_DECREF(result);
        return same(input);
    }
    // Shortens the string to the bytes kept; without this, deletions would leave unwritten bytes
    // at the end.
    if (_OvString_Resize(&result, kept) < 0)
        return nullptr;
    return result;
}

const char replace__doc__[] =
    "replace (str, old, new[, maxsplit]) -> string\n"
    "\n"
    "Return a copy of string str with all occurrences of substring\n"
    "old replaced by new. If the optional argument maxsplit is\n"
    "given, only the first maxsplit occurrences are replaced.";

// Counts the matches first, allocates the exact size, then copies in a second pass. Matches are
// taken from left to right without overlap.
OvObject *strop_replace(OvObject *, OvObject *args)
{
    if (!warn_obsolete())
        return nullptr;
    const char *s, *old, *repl;
    Ov_ssize_t len, oldlen, repllen, count = -1;
    if (!_OvArg_ParseTuple_SizeT(args, "t#t#t#|n:replace", &s, &len, &old, &oldlen, &repl, &repllen, &count))
        return nullptr;
    if (oldlen == 0) {
        OvErr_SetString(OvExc_ValueError, "empty pattern string");
        return nullptr;
    }
    // Zero is treated like the default of -1: a limit applies only when count is positive.
    if (count == 0)
        count = -1;
    OvObject *first = OvTuple_GET_ITEM(args, 0);
    // When nothing can match, the first argument itself is returned; the same happens below when
    // the scan finds nothing.
    if (len == 0 || oldlen > len)
        return same(first);
    Ov_ssize_t found = 0;
    for (Ov_ssize_t i = 0; i + oldlen <= len && (count < 0 || found < count);) {
        if (memcmp(s + i, old, (size_t)oldlen) == 0) {
            found++;
            i += oldlen;
        } else {
            i++;
        }
    }
    if (found == 0)
        return same(first);
    Ov_ssize_t newlen;
    // Each replacement changes the length by repllen - oldlen, which may be negative. Replacing
    // "an" with "o" in "banana" finds 2 matches, so the size is 2 * (1 - 2) + 6 = 4, for "booa".
    if (__builtin_mul_overflow(found, repllen - oldlen, &newlen) || __builtin_add_overflow(newlen, len, &newlen)) {
        OvErr_NoMemory();
        return nullptr;
    }
    OvObject *result = OvString_FromStringAndSize(nullptr, newlen);
    if (result == nullptr)
        return nullptr;
    char *out = OvString_AS_STRING(result);
    Ov_ssize_t i = 0;
    // Repeats the same left-to-right walk as the counting pass. It needs no bounds test because it
    // stops after the found-th match, which is known to exist.
    for (Ov_ssize_t done = 0; done < found;) {
        if (memcmp(s + i, old, (size_t)oldlen) == 0) {
            memcpy(out, repl, (size_t)repllen);
            out += repllen;
            i += oldlen;
            done++;
        } else {
            *out++ = s[i++];
        }
    }
    // Copies what follows the last replaced match, including occurrences beyond the limit.
    memcpy(out, s + i, (size_t)(len - i));
    return result;
}

// The flag must agree with how each function reads its second parameter: METH_O passes the single
// argument itself, METH_VARARGS a tuple to be parsed. The split and join pairs are two names for
// one function, and the null entry ends the table.
OvMethodDef strop_methods[] = {
    {"atof", strop_atof, METH_VARARGS, atof__doc__},
    {"atoi", strop_atoi, METH_VARARGS, atoi__doc__},
    {"atol", strop_atol, METH_VARARGS, atol__doc__},
    {"capitalize", strop_capitalize, METH_O, capitalize__doc__},
    {"count", strop_count, METH_VARARGS, count__doc__},
    {"expandtabs", strop_expandtabs, METH_VARARGS, expandtabs__doc__},
    {"find", strop_find, METH_VARARGS, find__doc__},
    {"join", strop_joinfields, METH_VARARGS, joinfields__doc__},
    {"joinfields", strop_joinfields, METH_VARARGS, joinfields__doc__},
    {"lstrip", strop_lstrip, METH_O, lstrip__doc__},
    {"lower", strop_lower, METH_O, lower__doc__},
    {"maketrans", strop_maketrans, METH_VARARGS, maketrans__doc__},
    {"replace", strop_replace, METH_VARARGS, replace__doc__},
    {"rfind", strop_rfind, METH_VARARGS, rfind__doc__},
    {"rstrip", strop_rstrip, METH_O, rstrip__doc__},
    {"split", strop_splitfields, METH_VARARGS, splitfields__doc__},
    {"splitfields", strop_splitfields, METH_VARARGS, splitfields__doc__},
    {"strip", strop_strip, METH_O, strip__doc__},
    {"swapcase", strop_swapcase, METH_O, swapcase__doc__},
    {"translate", strop_translate, METH_VARARGS, translate__doc__},
    {"upper", strop_upper, METH_O, upper__doc__},
    {nullptr, nullptr, 0, nullptr},
};

const char strop_module__doc__[] =
    "Common string manipulations, optimized for speed.\n"
    "\n"
    "Always use \"import string\" rather than referencing\n"
    "this module directly.";

// The byte values 0..255 for which the C runtime's classifier holds, in ascending order.
OvObject *class_string(int (*test)(int))
{
    // One slot per byte value is enough, since each value is stored at most once. In the "C"
    // locale, isspace yields six bytes: 9 to 13 and 32.
    char buf[256];
    int n = 0;
    for (int c = 0; c < 256; c++)
        if (test(c))
            buf[n++] = (char)c;
    return OvString_FromStringAndSize(buf, n);
}

void add_class_string(OvObject *m, const char *name, int (*test)(int))
{
    OvObject *s = class_string(test);
    if (s == nullptr) {
        // Failing to build one of these strings is not fatal: the error is cleared, the name is
        // left out and start-up goes on.
        OvErr_Clear();
        return;
    }
    OvModule_AddObject(m, name, s);
}

}  // namespace

// Runs when the module is initialised. A null module ends it early. The class strings are computed
// once here, so a later locale change affects the functions but not these strings.
extern "C" void initstrop(void)
{
    OvObject *m = Ov_InitModule4("strop", strop_methods, strop_module__doc__, nullptr, ORVANE_API_VERSION);
    if (m == nullptr)
        return;
    add_class_string(m, "whitespace", isspace);
    add_class_string(m, "lowercase", islower);
    add_class_string(m, "uppercase", isupper);
}
