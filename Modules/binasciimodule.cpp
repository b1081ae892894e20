// The binascii module: binary data to and from uuencode, base64, BinHex 4 (hqx) with its
// run-length coding, hexadecimal and quoted-printable text, and the CRC-CCITT and CRC-32
// checksums.
#include <cctype>
#include <cstdint>

#include "bytes_methods.h"
#include "internal/core.h"
#include "internal/modinit.h"

// Each converter or checksum parses its arguments into a View, and most of the converters then
// size an Output for the result, push the bytes through a table or a bit accumulator, and hand the
// trimmed string to the caller. The base64, hqx and uuencode pairs share the two six-bit
// accumulators and differ in alphabet, padding and treatment of stray characters. The
// quoted-printable encoder instead runs twice, once to count and once to fill. A failure sets an
// exception and returns null, and the destructors of the locals then release the input buffer and
// any partial output. The calls share no mutable state apart from the two exception objects, which
// initbinascii creates.
OV_SOURCE_FILE("Modules\\binasciimodule");

namespace {

// Raised for malformed input such as an illegal character or bad padding. Null until initbinascii
// runs.
OvObject *Error;
// Raised by the hqx decoders when the input stops too early, as opposed to being wrong.
OvObject *Incomplete;

constexpr unsigned char base64_alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr unsigned char hqx_alphabet[] =
    "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
// Marks a run in the hqx run-length coding: the byte before it is repeated, and the byte after it
// is the count. A count of 0 stands for a literal 0x90.
constexpr unsigned char RUNCHAR = 0x90;
// Table entries that are not digits. They lie above 63, so they can't be mistaken for a 6-bit
// value.
constexpr unsigned char SKIP = 0x7D, FAIL = 0x7E, DONE = 0x7F, NOT_BASE64 = 0xFF;

// The decoding and checksum tables, computed from the alphabets and the polynomials when the
// library is built.
struct Tables {
    // Covers 7-bit characters only, so a reader must rule out bytes above 0x7F before indexing.
    unsigned char base64[128];
    // Covers the whole byte range, so any input byte can index it unchecked.
    unsigned char hqx[256];
    uint16_t crc_ccitt[256];
    uint32_t crc32[256];

    constexpr Tables()
    {
        // The defaults go in first; the alphabet and the special characters then overwrite their
        // own entries.
        for (int i = 0; i < 128; i++)
            base64[i] = NOT_BASE64;
        for (int i = 0; i < 64; i++)
            base64[base64_alphabet[i]] = (unsigned char)i;
        // The pad counts as a known character, so that the look-ahead in a2b_base64 stops on it.
        // The value 0 itself is not decoded, because the main loop deals with "=" before it looks
        // anything up.
        base64['='] = 0;
        for (int i = 0; i < 256; i++)
            hqx[i] = FAIL;
        for (int i = 0; i < 64; i++)
            hqx[hqx_alphabet[i]] = (unsigned char)i;
        hqx['\n'] = hqx['\r'] = SKIP;
        hqx[':'] = DONE;
        for (uint32_t i = 0; i < 256; i++) {
            // The CCITT table works from the top bit down, with the byte in the high half of a
            // 16-bit register. For i = 1, seven shifts give 0x8000 and the eighth brings in the
            // polynomial, so the entry is 0x1021. Bits pushed above bit 15 are lost in the cast.
            uint32_t c = i << 8;
            for (int k = 0; k < 8; k++)
                c = (c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1;
            crc_ccitt[i] = (uint16_t)c;
            // The CRC-32 table works from the low bit up, with the polynomial bit-reversed to
            // match. For i = 128, seven shifts give 1 and the eighth leaves 0xEDB88320.
            uint32_t r = i;
            for (int k = 0; k < 8; k++)
                r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
            crc32[i] = r;
        }
    }
};

constexpr Tables tables;

// The buffer argument of a call, released when the call ends.
struct View {
    Ov_buffer b;
    // The destructor runs even when argument parsing fails, so the fields must hold defined values
    // from the start.
    View() { b.obj = nullptr; b.buf = nullptr; b.len = 0; }
    ~View() { OvBuffer_Release(&b); }
    // The pointer is good only while the View lives, since its destructor gives the buffer back.
    const unsigned char *data() const { return (const unsigned char *)b.buf; }
    Ov_ssize_t len() const { return b.len; }
};

// An output str that grows as needed and is cut to what was written.
class Output {
public:
    // Allocates the string with its contents unset. If that fails, str_ stays null, and the caller
    // must test ok() before the first put.
    explicit Output(Ov_ssize_t capacity)
    {
        str_ = OvString_FromStringAndSize(nullptr, capacity < 0 ? 0 : capacity);
        if (str_ != nullptr) {
            start_ = p_ = (unsigned char *)OvString_AS_STRING(str_);
            end_ = start_ + OvString_GET_SIZE(str_);
        }
    }
    ~Output() { Ov_XDECREF(str_); }
    bool ok() const { return str_ != nullptr; }
    Ov_ssize_t size() const { return p_ - start_; }
    // Needs at least one byte already written.
    unsigned char last() const { return p_[-1]; }
    // Room for n more bytes; false with MemoryError set.
    bool reserve(Ov_ssize_t n)
    {
        // The capacity doubles until the request fits, which keeps repeated small requests cheap.
        // With 10 of 10 bytes used and 255 asked for, want goes 20, 40, 80, 160, 320 and stops
        // there, as 310 bytes are then free.
        if (end_ - p_ >= n)
            return true;
        // Taken before the resize, which may move the string and leave the old pointers dangling;
        // all three are rebuilt from this offset afterwards.
        Ov_ssize_t used = size(), cap = end_ - start_;
        Ov_ssize_t want = cap > 0 ? cap * 2 : 16;
        while (want - used < n)
            want *= 2;
        if (_OvString_Resize(&str_, want) < 0)
            return false;
        start_ = (unsigned char *)OvString_AS_STRING(str_);
        p_ = start_ + used;
        end_ = start_ + want;
        return true;
    }
    // Does no bounds check. The caller has either sized the output for its worst case or called
    // reserve first.
    void put(unsigned char c) { *p_++ = c; }
    // Cuts the string to the bytes written and passes its ownership to the caller. Clearing str_
    // keeps the destructor from dropping the reference that was just given away.
    OvObject *finish()
    {
        if (str_ == nullptr)
            return nullptr;
        if (_OvString_Resize(&str_, size()) < 0)
            return nullptr;
        OvObject *r = str_;
        str_ = nullptr;
        return r;
    }

private:
    OvObject *str_ = nullptr;
    unsigned char *start_ = nullptr, *p_ = nullptr, *end_ = nullptr;
};

// Returns null so that a converter can set the exception and leave in one statement.
OvObject *error(OvObject *type, const char *text)
{
    OvErr_SetString(type, text);
    return nullptr;
}

OvObject *no_memory()
{
    return OvErr_NoMemory();
}

// Takes 6-bit values in and hands out every completed byte.
struct SixBitDecoder {
    // Holds the leftbits bits not yet handed out, 0, 2, 4 or 6 of them between calls.
    uint32_t leftchar = 0;
    int leftbits = 0;
    template <typename Out>
    void add(unsigned value, Out out)
    {
        // The value must be below 64, or it would spill into the pending bits. For base64 "TW" the
        // values 19 and 22 make 1238 in 12 bits: the top 8 give 77, "M", and the low 4, which are
        // 6, wait for the next character.
        leftchar = (leftchar << 6) | value;
        leftbits += 6;
        if (leftbits >= 8) {
            leftbits -= 8;
            out((unsigned char)(leftchar >> leftbits));
            leftchar &= (1u << leftbits) - 1;
        }
    }
};

// Takes bytes in and writes a character of the alphabet for every completed 6-bit group;
// flush fills a last partial group with zero bits.
struct SixBitEncoder {
    uint32_t leftchar = 0;
    int leftbits = 0;
    void add(unsigned char byte, Output &out, const unsigned char *alphabet)
    {
        leftchar = (leftchar << 8) | byte;
        leftbits += 8;
        // A byte completes one group, or two when 4 bits were pending, so three bytes give four
        // characters and leave nothing over.
        while (leftbits >= 6) {
            leftbits -= 6;
            out.put(alphabet[(leftchar >> leftbits) & 0x3F]);
        }
        leftchar &= (1u << leftbits) - 1;
    }
    void flush(Output &out, const unsigned char *alphabet)
    {
        // At most one character comes out. After the single byte 0x4D the pending bits are 01;
        // shifted left by 4 they give 16, which is "Q" in base64.
        if (leftbits > 0)
            out.put(alphabet[(leftchar << (6 - leftbits)) & 0x3F]);
        leftbits = 0;
        leftchar = 0;
    }
};

// ---- uuencode --------------------------------------------------------------------------------

OvObject *binascii_a2b_uu(OvObject *, OvObject *args)
{
    View v;
    if (!OvArg_ParseTuple(args, "s*:a2b_uu", &v.b))
        return nullptr;
    const unsigned char *p = v.data();
    Ov_ssize_t left = v.len();
    // The length character; an empty line reads as a 0 byte.
    int bin_len = ((left > 0 ? *p : 0) - ' ') & 0x3F;
    if (left > 0) {
        p++;
        left--;
    }
    // The length is at most 63. "#" gives 3, and a backquote gives 0 just as a space does. Empty
    // input gives (0 - 32) & 0x3F = 32, and so decodes to 32 zero bytes.
    Output out(bin_len);
    if (!out.ok())
        return nullptr;
    SixBitDecoder dec;
    // The declared length drives the loop, not the input. An add yields at most one byte, so the
    // output can't pass bin_len.
    while (out.size() < bin_len) {
        unsigned value;
        unsigned char c = left > 0 ? *p : 0;
        if (left <= 0 || c == '\n' || c == '\r') {
            value = 0;  // a line cut short
        } else {
            // Both ends of the range, space and backquote, stand for 0; the mask below folds 64
            // onto it.
            if (c < ' ' || c > ' ' + 64)
                return error(Error, "Illegal char");
            value = (c - ' ') & 0x3F;
        }
        if (left > 0) {
            p++;
            left--;
        }
        dec.add(value, [&](unsigned char b) { out.put(b); });
    }
    // Once the declared bytes are out, the rest may hold only zero-valued padding and line ends.
    // Anything else means that the length character and the data disagree.
    for (; left > 0; left--, p++) {
        if (*p != ' ' && *p != ' ' + 64 && *p != '\n' && *p != '\r')
            return error(Error, "Trailing garbage");
    }
    return out.finish();
}

const unsigned char uu_alphabet[] =
    " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";

OvObject *binascii_b2a_uu(OvObject *, OvObject *args)
{
    View v;
    if (!OvArg_ParseTuple(args, "s*:b2a_uu", &v.b))
        return nullptr;
    Ov_ssize_t n = v.len();
    // The length has to fit in the single leading character; 45 bytes fill 60 characters.
    if (n > 45)
        return error(Error, "At most 45 bytes at once");
    // The length character, the newline and four characters for each started group of three: one
    // byte takes 2 + 4 = 6.
    Output out(2 + (n + 2) / 3 * 4);
    if (!out.ok())
        return nullptr;
    out.put((unsigned char)(' ' + (n & 0x3F)));
    SixBitEncoder enc;
    for (Ov_ssize_t i = 0; i < n; i++)
        enc.add(v.data()[i], out, uu_alphabet);
    // Whole groups of four: the last group's missing bytes are zero bits.
    for (Ov_ssize_t i = n; i % 3 != 0; i++)
        enc.add(0, out, uu_alphabet);
    out.put('\n');
    return out.finish();
}

// ---- base64 ----------------------------------------------------------------------------------

OvObject *binascii_a2b_base64(OvObject *, OvObject *args)
{
    View v;
    if (!OvArg_ParseTuple(args, "s*:a2b_base64", &v.b))
        return nullptr;
    const unsigned char *p = v.data();
    Ov_ssize_t n = v.len();
    if (n > INT64_MAX - 4)
        return no_memory();
    Output out(n / 4 * 3 + 3);
    if (!out.ok())
        return nullptr;
    SixBitDecoder dec;
    int quad_pos = 0;
    for (Ov_ssize_t i = 0; i < n; i++) {
        unsigned char c = p[i];
        // Bytes above 0x7F must be dropped here, before the 128-entry table is indexed further
        // down.
        if (c > 0x7F || c == '\r' || c == '\n' || c == ' ')
            continue;
        if (c == '=') {
            // A pad this early in a group of four can't end it, so it is ignored like a stray
            // character.
            if (quad_pos < 2)
                continue;
            if (quad_pos == 2) {
                // One pad after two characters ends the data only if another follows.
                Ov_ssize_t j = i + 1;
                // Steps over characters outside the alphabet and stops at a pad or a digit. "TQ=="
                // thus ends cleanly, while in "TQ=" the lone pad is ignored and the 4 bits left
                // over raise the padding error.
                while (j < n && (p[j] > 0x7F || tables.base64[p[j]] == NOT_BASE64))
                    j++;
                if (j >= n || p[j] != '=')
                    continue;
            }
            // The bits left in a padded group are filler; clearing the count keeps the check after
            // the loop from reporting them. Whatever follows the padding is not read.
            dec.leftbits = 0;
            break;
        }
        unsigned char value = tables.base64[c];
        // Characters outside the alphabet are skipped without an error and don't move quad_pos.
        if (value == NOT_BASE64)
            continue;
        quad_pos = (quad_pos + 1) & 3;
        dec.add(value, [&](unsigned char b) { out.put(b); });
    }
    // Bits remain here when the data stopped inside a group without valid padding.
    if (dec.leftbits != 0)
        return error(Error, "Incorrect padding");
    return out.finish();
}

OvObject *binascii_b2a_base64(OvObject *, OvObject *args)
{
    View v;
    if (!OvArg_ParseTuple(args, "s*:b2a_base64", &v.b))
        return nullptr;
    Ov_ssize_t n = v.len();
    // Keeps the size computed below within range.
    if (n > 0x3FFFFFFFFFFFFFD4LL)
        return error(Error, "Too much data for base64 line");
    // Four characters for each started group of three, plus the newline: 4 bytes need 8 + 1. Empty
    // input gives just the newline.
    Output out((n + 2) / 3 * 4 + 1);
    if (!out.ok())
        return nullptr;
    SixBitEncoder enc;
    for (Ov_ssize_t i = 0; i < n; i++)
        enc.add(v.data()[i], out, base64_alphabet);
    // Saved before flush, which resets the count that decides the number of pads. The byte "M"
    // leaves 2 bits and becomes "TQ==".
    int rest = enc.leftbits;
    enc.flush(out, base64_alphabet);
    if (rest == 2) {  // one byte in the last group
        out.put('=');
        out.put('=');
    } else if (rest == 4) {
        out.put('=');
    }
    out.put('\n');
    return out.finish();
}

// ---- BinHex 4 --------------------------------------------------------------------------------

OvObject *binascii_a2b_hqx(OvObject *, OvObject *args)
{
    View v;
    if (!OvArg_ParseTuple(args, "s*:a2b_hqx", &v.b))
        return nullptr;
    Ov_ssize_t n = v.len();
    if (n > INT64_MAX - 3)
        return no_memory();
    Output out(n / 4 * 3 + 3);
    if (!out.ok())
        return nullptr;
    SixBitDecoder dec;
    int done = 0;
    for (Ov_ssize_t i = 0; i < n; i++) {
        unsigned char value = tables.hqx[v.data()[i]];
        if (value == SKIP)
            continue;
        if (value == FAIL)
            return error(Error, "Illegal char");
        if (value == DONE) {
            done = 1;
            break;
        }
        dec.add(value, [&](unsigned char b) { out.put(b); });
    }
    // Leftover bits are accepted as filler after the colon. Without it they mean that the text was
    // cut inside a byte.
    if (dec.leftbits != 0 && !done)
        return error(Incomplete, "String has incomplete number of bytes");
    OvObject *bytes = out.finish();
    if (bytes == nullptr)
        return nullptr;
    OvObject *rv = Ov_BuildValue("Oi", bytes, done);
    // The tuple holds its own reference, so this one is dropped whether or not building it worked.
    Ov_DECREF(bytes);
    return rv;
}

OvObject *binascii_b2a_hqx(OvObject *, OvObject *args)
{
    View v;
    if (!OvArg_ParseTuple(args, "s*:b2a_hqx", &v.b))
        return nullptr;
    Ov_ssize_t n = v.len();
    if (n > (INT64_MAX / 2) - 3)
        return no_memory();
    // The extra 4 covers a partial last group, which takes at most 3 characters. No pads, colons
    // or line breaks are added.
    Output out(n / 3 * 4 + 4);
    if (!out.ok())
        return nullptr;
    SixBitEncoder enc;
    for (Ov_ssize_t i = 0; i < n; i++)
        enc.add(v.data()[i], out, hqx_alphabet);
    enc.flush(out, hqx_alphabet);
    return out.finish();
}

OvObject *binascii_rlecode_hqx(OvObject *, OvObject *args)
{
    View v;
    if (!OvArg_ParseTuple(args, "s*:rlecode_hqx", &v.b))
        return nullptr;
    const unsigned char *p = v.data();
    Ov_ssize_t n = v.len();
    if (n > (INT64_MAX / 2) - 3)
        return no_memory();
    // The worst case is input made up of 0x90 bytes, which take two bytes apiece.
    Output out(n * 2 + 2);
    if (!out.ok())
        return nullptr;
    for (Ov_ssize_t i = 0; i < n; i++) {
        unsigned char c = p[i];
        // A literal marker is written as 0x90 0x00, one at a time, and is not folded into runs.
        if (c == RUNCHAR) {
            out.put(RUNCHAR);
            out.put(0);
            continue;
        }
        Ov_ssize_t j = i + 1;
        // The count must fit in one byte, so a longer run is split: 300 equal bytes become a run
        // of 255 and one of 45.
        while (j < n && p[j] == c && j - i < 255)
            j++;
        Ov_ssize_t run = j - i;
        out.put(c);
        // A coded run costs three bytes, so it pays from four up. For a shorter run just one byte
        // is written and the next pass looks at the rest again.
        if (run >= 4) {
            out.put(RUNCHAR);
            out.put((unsigned char)run);
            // Leaves i on the last byte of the run, since the loop adds one more.
            i = j - 1;
        }
    }
    return out.finish();
}

OvObject *binascii_rledecode_hqx(OvObject *, OvObject *args)
{
    View v;
    if (!OvArg_ParseTuple(args, "s*:rledecode_hqx", &v.b))
        return nullptr;
    const unsigned char *p = v.data();
    Ov_ssize_t n = v.len();
    if (n > (INT64_MAX / 2) - 1)
        return no_memory();
    if (n == 0)
        return OvString_FromStringAndSize("", 0);
    // A first guess only. Three input bytes can stand for 255, so the loop reserves room before it
    // writes.
    Output out(n * 2);
    if (!out.ok())
        return nullptr;
    Ov_ssize_t i = 0;
    // A run repeats the byte before it, and the first byte has none; so a marker here must be the
    // literal form. Writing one byte now also makes last() valid in the loop.
    if (p[0] == RUNCHAR) {
        if (n < 2)
            return error(Incomplete, "");
        if (p[1] != 0)
            return error(Error, "Orphaned RLE code at start");
        out.put(RUNCHAR);
        i = 2;
    } else {
        out.put(p[0]);
        i = 1;
    }
    for (; i < n; i++) {
        unsigned char b = p[i];
        if (b != RUNCHAR) {
            if (!out.reserve(1))
                return nullptr;
            out.put(b);
            continue;
        }
        if (++i >= n)
            return error(Incomplete, "");
        unsigned count = p[i];
        // The literal form. A run that follows it repeats 0x90 itself.
        if (count == 0) {
            if (!out.reserve(1))
                return nullptr;
            out.put(RUNCHAR);
            continue;
        }
        if (!out.reserve(count))
            return nullptr;
        unsigned char last = out.last();
        // Starts at 1 because the count includes the byte already written: "a", 0x90, 4 gives
        // "aaaa". A count of 1 adds nothing.
        for (unsigned k = 1; k < count; k++)
            out.put(last);
    }
    return out.finish();
}

// ---- checksums -------------------------------------------------------------------------------

OvObject *binascii_crc_hqx(OvObject *, OvObject *args)
{
    View v;
    int start;
    if (!OvArg_ParseTuple(args, "s*i:crc_hqx", &v.b, &start))
        return nullptr;
    uint32_t crc = (uint32_t)start;
    // The high byte of the register, mixed with the data byte, picks the table entry, and the mask
    // holds the register to 16 bits. From 0, the byte 1 gives 0x1021. Empty data returns the
    // starting value unchanged.
    for (Ov_ssize_t i = 0; i < v.len(); i++)
        crc = ((crc << 8) & 0xFF00) ^ tables.crc_ccitt[((crc >> 8) & 0xFF) ^ v.data()[i]];
    return OvInt_FromLong((Ov_long)(int32_t)crc);
}

OvObject *binascii_crc32(OvObject *, OvObject *args)
{
    View v;
    unsigned int start = 0;
    if (!OvArg_ParseTuple(args, "s*|I:crc32", &v.b, &start))
        return nullptr;
    // The register is inverted on entry and again on exit, so a result passed back as the start
    // carries on where the last call stopped. The checksum of empty data from 0 is 0.
    uint32_t c = ~(uint32_t)start;
    for (Ov_ssize_t i = 0; i < v.len(); i++)
        c = tables.crc32[(c ^ v.data()[i]) & 0xFF] ^ (c >> 8);
    // The 32 bits are returned as a signed number, so a checksum with its top bit set comes out
    // negative.
    return OvInt_FromLong((Ov_long)(int32_t)~c);
}

// ---- hexadecimal -----------------------------------------------------------------------------

OvObject *binascii_b2a_hex(OvObject *, OvObject *args)
{
    static const unsigned char digits[] = "0123456789abcdef";
    View v;
    if (!OvArg_ParseTuple(args, "s*:b2a_hex", &v.b))
        return nullptr;
    // Keeps the doubling below from overflowing.
    if (v.len() > (INT64_MAX / 2) - 1)
        return no_memory();
    Output out(v.len() * 2);
    if (!out.ok())
        return nullptr;
    for (Ov_ssize_t i = 0; i < v.len(); i++) {
        out.put(digits[v.data()[i] >> 4]);
        out.put(digits[v.data()[i] & 0x0F]);
    }
    return out.finish();
}

// The value of a hexadecimal digit in either case, or -1.
int hex_value(unsigned char c)
{
    if (isdigit(c))
        return c - '0';
    // Folding the case first leaves one letter range to test: "B" becomes "b" and gives 11.
    c = _Ov_ctype_tolower[c];
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

OvObject *binascii_a2b_hex(OvObject *, OvObject *args)
{
    View v;
    if (!OvArg_ParseTuple(args, "s*:a2b_hex", &v.b))
        return nullptr;
    // An even length also makes reading i + 1 in the loop stay within the buffer.
    if (v.len() % 2 != 0)
        return error(OvExc_TypeError, "Odd-length string");
    Output out(v.len() / 2);
    if (!out.ok())
        return nullptr;
    for (Ov_ssize_t i = 0; i < v.len(); i += 2) {
        int hi = hex_value(v.data()[i]), lo = hex_value(v.data()[i + 1]);
        if (hi < 0 || lo < 0)
            return error(OvExc_TypeError, "Non-hexadecimal digit found");
        // "4d" gives 4 and 13, and so 0x4D.
        out.put((unsigned char)((hi << 4) | lo));
    }
    return out.finish();
}

// ---- quoted-printable ------------------------------------------------------------------------

bool is_hex(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

const char *const a2b_qp_kwlist[] = {"data", "header", nullptr};

OvObject *binascii_a2b_qp(OvObject *, OvObject *args, OvObject *kwargs)
{
    View v;
    int header = 0;
    if (!OvArg_ParseTupleAndKeywords(args, kwargs, "s*|i", (char **)a2b_qp_kwlist, &v.b,
                                     &header))
        return nullptr;
    const unsigned char *p = v.data();
    Ov_ssize_t n = v.len();
    // The input length is enough, because no branch below writes more bytes than it consumes.
    Output out(n);
    if (!out.ok())
        return nullptr;
    Ov_ssize_t i = 0;
    while (i < n) {
        if (p[i] == '=') {
            i++;
            if (i >= n)
                break;  // a last "=" is dropped
            if (p[i] == '\n') {  // soft line break
                i++;
            } else if (p[i] == '\r') {
                // Drops everything up to and including the next line feed, or to the end of the
                // data if there is none.
                while (i < n && p[i] != '\n')
                    i++;
                if (i < n)
                    i++;
            } else if (p[i] == '=') {
                out.put('=');
                i++;
            } else if (i + 1 < n && is_hex(p[i]) && is_hex(p[i + 1])) {
                // "=4D" becomes 0x4D. Digits of either case are accepted.
                out.put((unsigned char)((hex_value(p[i]) << 4) | hex_value(p[i + 1])));
                i += 2;
            } else {
                // An "=" that starts no valid escape is kept as it is, and the character after it
                // is handled by the next pass.
                out.put('=');
            }
        } else if (header && p[i] == '_') {
            out.put(' ');
            i++;
        } else {
            out.put(p[i]);
            i++;
        }
    }
    return out.finish();
}

// The encoder's output: counted on the first pass, written on the second.
struct QpSink {
    unsigned char *out;  // null while counting
    Ov_ssize_t size = 0;
    // Kept apart from the buffer so that the counting pass, which has none, can make the same
    // choices as the filling pass.
    unsigned char last = 0;
    void put(unsigned char c)
    {
        if (out != nullptr)
            out[size] = c;
        size++;
        last = c;
    }
    void put_hex(unsigned char c)
    {
        static const unsigned char digits[] = "0123456789ABCDEF";
        put(digits[c >> 4]);
        put(digits[c & 0x0F]);
    }
    // Turns a blank or tab just written into "=" and its digits.
    void quote_last()
    {
        unsigned char c = last;
        // The blank's own place takes the "=", so the output grows by two: "a " becomes "a=20".
        if (out != nullptr)
            out[size - 1] = '=';
        put_hex(c);
    }
};

const int MAXLINESIZE = 76;

// Must write the same number of bytes for the same arguments whether or not the sink has a buffer,
// because the first pass sets the size of the second. Soft and hard line ends both follow crlf.
void encode_qp(const unsigned char *p, Ov_ssize_t n, bool quotetabs, bool istext, bool header,
               bool crlf, QpSink &sink)
{
    auto line_end = [&] {
        if (crlf)
            sink.put('\r');
        sink.put('\n');
    };
    auto soft_break = [&] {
        sink.put('=');
        line_end();
    };
    // Characters on the current output line, set back to 0 by soft and hard breaks.
    int linelen = 0;
    Ov_ssize_t i = 0;
    while (i < n) {
        unsigned char c = p[i];
        bool last_byte = i + 1 == n;
        unsigned char next = last_byte ? 0 : p[i + 1];
        // These bytes need an escape: anything above 126, "=", control characters, a dot alone on
        // its line, which SMTP would read as the end of the message, and a blank or tab that ends
        // the data. Other blanks and tabs are escaped if quotetabs is set, CR and LF if istext is
        // not, and "_" in header mode, where it stands for a space.
        if (c > 126 || c == '=' || (header && c == '_') ||
            (c == '.' && linelen == 0 &&
             (last_byte || next == '\n' || next == '\r' || next == 0)) ||
            (!istext && (c == '\r' || c == '\n')) || ((c == '\t' || c == ' ') && last_byte) ||
            (c < 33 && c != '\r' && c != '\n' && (quotetabs || (c != '\t' && c != ' ')))) {
            // An escape must not be split, and room must stay for the "=" of a soft break. At 72
            // the escape brings the line to 75 and a break makes 76; at 73 the line is broken
            // first.
            if (linelen + 3 >= MAXLINESIZE) {
                soft_break();
                linelen = 0;
            }
            sink.put('=');
            sink.put_hex(c);
            linelen += 3;
            i++;
        } else if (istext && (c == '\n' || (c == '\r' && next == '\n'))) {
            // A blank or tab before a line end could be stripped in transit, so it is rewritten as
            // an escape once the line end is seen.
            if (sink.size > 0 && (sink.last == ' ' || sink.last == '\t'))
                sink.quote_last();
            line_end();
            linelen = 0;
            // CR LF counts as one line end. A CR with no LF after it goes to the branch below and
            // is copied as it is in text mode.
            i += c == '\r' ? 2 : 1;
        } else {
            // No break is needed when the line ends here anyway, so the 76th column may then hold
            // this character instead of the "=".
            if (!last_byte && next != '\n' && linelen + 1 >= MAXLINESIZE) {
                soft_break();
                linelen = 0;
            }
            sink.put(header && c == ' ' ? '_' : c);
            linelen++;
            i++;
        }
    }
}

const char *const b2a_qp_kwlist[] = {"data", "quotetabs", "istext", "header", nullptr};

OvObject *binascii_b2a_qp(OvObject *, OvObject *args, OvObject *kwargs)
{
    View v;
    int quotetabs = 0, istext = 1, header = 0;
    if (!OvArg_ParseTupleAndKeywords(args, kwargs, "s*|iii", (char **)b2a_qp_kwlist, &v.b,
                                     &quotetabs, &istext, &header))
        return nullptr;
    const unsigned char *p = v.data();
    Ov_ssize_t n = v.len();
    // Line ends follow the first line feed: after a carriage return they are CR LF.
    const unsigned char *lf = (const unsigned char *)memchr(p, '\n', (size_t)n);
    // The lf > p test keeps the look back from reading before the buffer when the data begins with
    // a line feed. Without any line feed, breaks are a bare LF.
    bool crlf = lf != nullptr && lf > p && lf[-1] == '\r';
    QpSink count{nullptr};
    encode_qp(p, n, quotetabs != 0, istext != 0, header != 0, crlf, count);
    // Allocated at the exact size that the first pass counted, so the second pass fills it without
    // growing or trimming.
    OvObject *rv = OvString_FromStringAndSize(nullptr, count.size);
    if (rv == nullptr)
        return nullptr;
    QpSink fill{(unsigned char *)OvString_AS_STRING(rv)};
    encode_qp(p, n, quotetabs != 0, istext != 0, header != 0, crlf, fill);
    return rv;
}

// These functions take a third argument that OvCFunction lacks. The METH_KEYWORDS flag in their
// table entries tells the caller to pass it, so the cast and the flag must go together.
#define KW_FUNC(f) (OvCFunction)(void (*)(void))(f)

const char hexlify_doc[] =
    "b2a_hex(data) -> s; Hexadecimal representation of binary data.\n\n"
    "This function is also available as \"hexlify()\".";
const char unhexlify_doc[] =
    "a2b_hex(hexstr) -> s; Binary data of hexadecimal representation.\n\n"
    "hexstr must contain an even number of hex digits (upper or lower case).\n"
    "This function is also available as \"unhexlify()\"";

// hexlify and unhexlify are second names for the same two functions. The null entry ends the
// table.
OvMethodDef binascii_methods[] = {
    {"a2b_uu", binascii_a2b_uu, METH_VARARGS, "(ascii) -> bin. Decode a line of uuencoded data"},
    {"b2a_uu", binascii_b2a_uu, METH_VARARGS, "(bin) -> ascii. Uuencode line of data"},
    {"a2b_base64", binascii_a2b_base64, METH_VARARGS,
     "(ascii) -> bin. Decode a line of base64 data"},
    {"b2a_base64", binascii_b2a_base64, METH_VARARGS,
     "(bin) -> ascii. Base64-code line of data"},
    {"a2b_hqx", binascii_a2b_hqx, METH_VARARGS, "ascii -> bin, done. Decode .hqx coding"},
    {"b2a_hqx", binascii_b2a_hqx, METH_VARARGS, "Encode .hqx data"},
    {"b2a_hex", binascii_b2a_hex, METH_VARARGS, hexlify_doc},
    {"a2b_hex", binascii_a2b_hex, METH_VARARGS, unhexlify_doc},
    {"hexlify", binascii_b2a_hex, METH_VARARGS, hexlify_doc},
    {"unhexlify", binascii_a2b_hex, METH_VARARGS, unhexlify_doc},
    {"rlecode_hqx", binascii_rlecode_hqx, METH_VARARGS, "Binhex RLE-code binary data"},
    {"rledecode_hqx", binascii_rledecode_hqx, METH_VARARGS, "Decode hexbin RLE-coded string"},
    {"crc_hqx", binascii_crc_hqx, METH_VARARGS,
     "(data, oldcrc) -> newcrc. Compute CRC-CCITT incrementally"},
    {"crc32", binascii_crc32, METH_VARARGS,
     "(data, oldcrc = 0) -> newcrc. Compute CRC-32 incrementally"},
    {"a2b_qp", KW_FUNC(binascii_a2b_qp), METH_VARARGS | METH_KEYWORDS,
     "Decode a string of qp-encoded data"},
    {"b2a_qp", KW_FUNC(binascii_b2a_qp), METH_VARARGS | METH_KEYWORDS,
     "b2a_qp(data, quotetabs=0, istext=1, header=0) -> s; \n"
     " Encode a string using quoted-printable encoding. \n\n"
     "On encoding, when istext is set, newlines are not encoded, and white \n"
     "space at end of lines is.  When istext is not set, \\r and \\n (CR/LF) are \n"
     "both encoded.  When quotetabs is set, space and tabs are encoded."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Creates the module, then the two exception types. The globals keep their references for the
// converters to use, while the module's dictionary makes the types visible to scripts.
extern "C" void initbinascii(void)
{
    OvObject *m = Ov_InitModule4_64("binascii", binascii_methods,
                                    "Conversion between binary data and ASCII", nullptr,
                                    ORVANE_API_VERSION);
    if (m == nullptr)
        return;
    OvObject *d = OvModule_GetDict(m);
    Error = OvErr_NewException("binascii.Error", nullptr, nullptr);
    OvDict_SetItemString(d, "Error", Error);
    Incomplete = OvErr_NewException("binascii.Incomplete", nullptr, nullptr);
    OvDict_SetItemString(d, "Incomplete", Incomplete);
}
