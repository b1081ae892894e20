// Argument parsing for native functions: the format language, the positional, compatibility
// and keyword drivers, one converter per unit, and the messages of the family.
#include "internal/core.h"
#include "internal/floatformat.h"

// Converts the arguments of native functions into C values under a format string, storing them
// through pointers passed as variable arguments. The entry points wrap those in a va_list and call
// the positional or the keyword driver, which feeds one Parser argument by argument. Format
// position and va_list advance in step, so each unit must take exactly its own pointers. A
// conversion answers null or a message, which raise_unit_error turns into a TypeError unless an
// exception already stands. Once conversion has begun, each return goes through Parser::finish,
// which keeps or frees what was allocated.
OV_SOURCE_FILE("Orvane\\getargs");

namespace {

// args is then the argument object itself instead of a tuple of arguments.
constexpr int FLAG_COMPAT = 1;
// "#" lengths are written as Ov_ssize_t instead of int. The flag has to match the caller's
// variable, because put_size writes through an untyped pointer.
constexpr int FLAG_SIZE_T = 2;
constexpr int LEVEL_RECORD = 32;
constexpr int MAX_NESTING = 30;

// A capsule gives its pointer back only under the name it was made with, so keep and the
// destructors must use the same constant.
constexpr char CLEANUP_PTR[] = "getargs.cleanup_ptr";
constexpr char CLEANUP_BUFFER[] = "getargs.cleanup_buffer";

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// ':' introduces the function name and ';' a replacement message; neither belongs to the units.
bool ends_format(char c) { return c == '\0' || c == ':' || c == ';'; }
const char *type_label(OvObject *arg) { return arg == Ov_None ? "None" : Ov_TYPE(arg)->tp_name; }

// Runs when the cleanup list is dropped while the capsule still has its destructor, which is the
// failure path.
void free_block(OvObject *capsule) { OvMem_Free(OvCapsule_GetPointer(capsule, CLEANUP_PTR)); }

void release_view(OvObject *capsule)
{
    Ov_buffer *view = (Ov_buffer *)OvCapsule_GetPointer(capsule, CLEANUP_BUFFER);
    if (view != nullptr)
        OvBuffer_Release(view);
}

bool has_getbuffer(OvTypeObject *tp)
{
    // The type flag is tested before the slot is read, since a type without it makes no promise
    // that the slot is there.
    return tp->tp_as_buffer != nullptr && OvType_HasFeature(tp, Ov_TPFLAGS_HAVE_NEWBUFFER) &&
           tp->tp_as_buffer->bf_getbuffer != nullptr;
}

// Does the object pin its memory for the views it lends (a release-buffer slot), so that its
// bare segments may not be handed out? A legacy buffer counts as unpinned: its release slot
// only drops the pins of the new-style views it lends, while its segments are asked afresh of
// its base.
bool pinned(OvObject *arg)
{
    OvBufferProcs *pb = Ov_TYPE(arg)->tp_as_buffer;
    return pb != nullptr && pb->bf_releasebuffer != nullptr && !OvBuffer_Check(arg);
}

// The object's single read-only segment: its length (the pointer in *p), or -1 with the
// expected text in *err.
Ov_ssize_t read_segment(OvObject *arg, void **p, const char **err)
{
    OvBufferProcs *pb = Ov_TYPE(arg)->tp_as_buffer;
    if (pb == nullptr || pb->bf_getreadbuffer == nullptr || pb->bf_getsegcount == nullptr ||
        pinned(arg)) {
        *err = "string or read-only buffer";
        return -1;
    }
    // Callers receive one pointer and one length, so memory in several segments cannot be
    // described to them.
    if (pb->bf_getsegcount(arg, nullptr) != 1) {
        *err = "string or single-segment read-only buffer";
        return -1;
    }
    Ov_ssize_t n = pb->bf_getreadbuffer(arg, 0, p);
    if (n < 0)
        *err = "(unspecified)";
    return n;
}

// A contiguous read-only view of an object other than str: its get-buffer slot, or a view
// over its read-only segment. Null, or the expected text.
const char *view_of(OvObject *arg, Ov_buffer *view)
{
    if (Ov_TYPE(arg)->tp_as_buffer == nullptr)
        return "string or buffer";
    if (has_getbuffer(Ov_TYPE(arg))) {
        // An exception raised by the slot is left standing; raise_unit_error then keeps it in
        // place of the text returned here.
        if (Ov_TYPE(arg)->tp_as_buffer->bf_getbuffer(arg, view, OvBUF_SIMPLE) < 0)
            return "convertible to a buffer";
        if (!OvBuffer_IsContiguous(view, 'C')) {
            // The view is not on the cleanup list yet, so nobody else would release it.
            OvBuffer_Release(view);
            return "contiguous buffer";
        }
        return nullptr;
    }
    void *buf;
    const char *err;
    Ov_ssize_t n = read_segment(arg, &buf, &err);
    // The more exact text in err is dropped here in favour of one common wording.
    if (n < 0)
        return "convertible to a buffer";
    OvBuffer_FillInfo(view, arg, buf, n, 1, 0);
    return nullptr;
}

// Conversion of arguments against one format: the output locations, the cleanup list of the
// blocks and views made so far, and the level record of a failure inside nested groups.
class Parser {
public:
    // va is held by pointer, so that what one unit takes is gone for the next, also in the driver.
    // msgbuf belongs to the driver and must outlive the parser's messages.
    Parser(va_list *va, int flags, char *msgbuf, size_t msgsize)
        : va_(va), flags_(flags), msgbuf_(msgbuf), msgsize_(msgsize)
    {
        levels[0] = 0;
    }

    // Converts arg against the unit or group at *p_format, which is advanced past it on
    // success. Null, or the unit's message (an expected text composed with "must be").
    const char *convert(OvObject *arg, const char **p_format, int depth);

    // Ends the call: on success the caller keeps every block and view, on failure they are
    // freed and released. Returns ok.
    int finish(int ok)
    {
        // The list is dropped either way. Taking the destructors off first is what lets the blocks
        // and views survive a success; with them in place, dropping the list frees everything.
        if (cleanup_ != nullptr) {
            if (ok) {
                for (Ov_ssize_t i = 0; i < OvList_GET_SIZE(cleanup_); i++)
                    OvCapsule_SetDestructor(OvList_GET_ITEM(cleanup_, i), nullptr);
            }
            Ov_CLEAR(cleanup_);
        }
        return ok;
    }

    // Path to a failed item, one entry per nesting level, counted from 1 and ended by 0. A failure
    // in the second item of a group leaves 2, 0 and is reported as "item 1".
    int levels[LEVEL_RECORD];

private:
    va_list *va_;
    int flags_;
    char *msgbuf_;
    size_t msgsize_;
    // Created by the first keep, so a call without blocks or views never makes a list.
    OvObject *cleanup_ = nullptr;

    const char *group(OvObject *arg, const char **p_format, int depth);
    const char *unit(OvObject *arg, const char **p_format);
    const char *integer_unit(char c, OvObject *arg);
    const char *text_unit(char c, OvObject *arg, const char **p_format);
    const char *char_buffer_unit(OvObject *arg, const char **p_format);
    const char *writable_unit(OvObject *arg, const char **p_format);
    const char *encoded_unit(OvObject *arg, const char **p_format);
    const char *object_unit(OvObject *arg, const char **p_format);

    // "must be X, not T", or the expected text itself when it is a whole message.
    const char *mismatch(const char *expected, OvObject *arg)
    {
        // By convention a text that starts with '(' is already complete; "string" with an int
        // becomes "must be string, not int".
        if (expected[0] == '(')
            return expected;
        OvOS_snprintf(msgbuf_, msgsize_, "must be %.50s, not %.50s", expected, type_label(arg));
        return msgbuf_;
    }

    // Stores a "#" length through lenp in the width the flags choose.
    bool put_size(void *lenp, Ov_ssize_t n)
    {
        if (flags_ & FLAG_SIZE_T) {
            *(Ov_ssize_t *)lenp = n;
            return true;
        }
        // The check stands before the store, so an int variable never receives a truncated length.
        if (n > INT_MAX) {
            OvErr_SetString(OvExc_OverflowError, "size does not fit in an int");
            return false;
        }
        *(int *)lenp = (int)n;
        return true;
    }
    Ov_ssize_t get_size(void *lenp)
    {
        // Reads the capacity of "es#" and "et#" in the same width in which put_size will overwrite
        // it.
        return (flags_ & FLAG_SIZE_T) ? *(Ov_ssize_t *)lenp : *(int *)lenp;
    }

    // Registers a block or view on the cleanup list; on failure it is freed or released at
    // once and false is returned.
    bool keep(void *p, const char *name, OvCapsule_Destructor destructor)
    {
        if (cleanup_ == nullptr)
            cleanup_ = OvList_New(0);
        // Null when either the list or the capsule could not be made; in both cases nothing owns p
        // yet.
        OvObject *capsule = cleanup_ != nullptr ? OvCapsule_New(p, name, destructor) : nullptr;
        if (capsule == nullptr) {
            // The destructor also tells what p is: a plain block or a view.
            if (destructor == free_block)
                OvMem_Free(p);
            else
                OvBuffer_Release((Ov_buffer *)p);
            return false;
        }
        // From here on the capsule's destructor owns p, also when the append fails.
        int err = OvList_Append(cleanup_, capsule);
        // The list holds its own reference. If the append failed, this is the last one, and
        // dropping it frees p.
        Ov_DECREF(capsule);
        return err == 0;
    }
    bool keep_block(void *p) { return keep(p, CLEANUP_PTR, free_block); }
    bool keep_view(Ov_buffer *view) { return keep(view, CLEANUP_BUFFER, release_view); }
};

const char *Parser::convert(OvObject *arg, const char **p_format, int depth)
{
    if (**p_format == '(') {
        // Works on a copy, so the caller's position moves only when the whole group has been
        // converted.
        const char *format = *p_format + 1;
        const char *msg = group(arg, &format, depth);
        if (msg == nullptr)
            *p_format = format + 1;  // past the ')'
        return msg;
    }
    // A failing unit writes the end mark at its own depth; the groups around it add their entries
    // on the way out.
    const char *msg = unit(arg, p_format);
    if (msg != nullptr)
        levels[depth] = 0;
    return msg;
}

// A nested group: *p_format is just inside the '(' and is left at its ')'.
const char *Parser::group(OvObject *arg, const char **p_format, int depth)
{
    const char *format = *p_format;
    int count = 0;
    int level = 0;
    // Counts the items of this group alone: in "i(ii)s#)" they are i, the inner group and s, so 3.
    // 'e' is passed over because the letter after it, as in "es", is counted.
    for (const char *f = format; !ends_format(*f); f++) {
        if (*f == '(') {
            if (level == 0)
                count++;
            level++;
        } else if (*f == ')') {
            if (level == 0)
                break;
            level--;
        } else if (level == 0 && is_letter(*f) && *f != 'e') {
            count++;
        }
    }
    // A str is a sequence too, but is refused, so that "ab" cannot be taken apart by "(cc)".
    if (!OvSequence_Check(arg) || OvString_Check(arg)) {
        levels[depth] = 0;
        OvOS_snprintf(msgbuf_, msgsize_, "must be %d-item sequence, not %.50s", count,
                      type_label(arg));
        return msgbuf_;
    }
    Ov_ssize_t len = OvSequence_Size(arg);
    if (len != count) {
        levels[depth] = 0;
        OvOS_snprintf(msgbuf_, msgsize_, "must be sequence of length %d, not %d", count, (int)len);
        return msgbuf_;
    }
    for (int i = 0; i < count; i++) {
        OvObject *item = OvSequence_GetItem(arg, i);
        if (item == nullptr) {
            // The exception is dropped so that raise_unit_error can report the position of the
            // item instead.
            OvErr_Clear();
            levels[depth] = i + 1;
            levels[depth + 1] = 0;
            return "is not retrievable";
        }
        // The output locations borrow the item: the sequence keeps it alive.
        const char *msg = convert(item, &format, depth + 1);
        Ov_DECREF(item);
        if (msg != nullptr) {
            // Set on the way out, after the deeper levels have recorded theirs.
            levels[depth] = i + 1;
            return msg;
        }
    }
    *p_format = format;
    return nullptr;
}

// b B h H i I l n: the integer units that refuse floats.
const char *Parser::integer_unit(char c, OvObject *arg)
{
    // Runs parallel to the letters in units: the position of c there picks the text here. A new
    // letter has to be added to both at the same place.
    static const char *const expected[] = {"integer<b>", "integer<B>", "integer<h>", "integer<H>",
                                           "integer<i>", "integer<I>", "integer<l>", "integer<n>"};
    const char *units = "bBhHiIln";
    const char *what = expected[strchr(units, c) - units];
    void *p = va_arg(*va_, void *);
    if (OvFloat_Check(arg)) {
        // This exception stands, so the text returned next serves only as the sign of failure.
        OvErr_SetString(OvExc_TypeError, "integer argument expected, got float");
        return mismatch(what, arg);
    }
    // These units do not check the range but keep the low bits: 300 stored through 'B' becomes 44.
    if (c == 'B' || c == 'H' || c == 'I') {
        Ov_ulong v = OvInt_AsUnsignedLongMask(arg);
        // A masked -1 has the same bits as the error mark, so the pending exception decides.
        if (v == (Ov_ulong)-1 && OvErr_Occurred())
            return mismatch(what, arg);
        if (c == 'B')
            *(unsigned char *)p = (unsigned char)v;
        else if (c == 'H')
            *(unsigned short *)p = (unsigned short)v;
        else
            *(unsigned int *)p = v;
        return nullptr;
    }
    if (c == 'n') {
        Ov_ssize_t v = OvInt_AsSsize_t(arg);
        if (v == -1 && OvErr_Occurred())
            return mismatch(what, arg);
        *(Ov_ssize_t *)p = v;
        return nullptr;
    }
    Ov_long v = OvInt_AsLong(arg);
    if (v == -1 && OvErr_Occurred())
        return mismatch(what, arg);
    switch (c) {
    case 'b':
        // Unlike 'B', this unit checks its range and takes 0 to 255, despite sharing the signed
        // path.
        if (v < 0) {
            OvErr_SetString(OvExc_OverflowError, "unsigned byte integer is less than minimum");
            return mismatch(what, arg);
        }
        if (v > 255) {
            OvErr_SetString(OvExc_OverflowError, "unsigned byte integer is greater than maximum");
            return mismatch(what, arg);
        }
        *(unsigned char *)p = (unsigned char)v;
        break;
    case 'h':
        if (v < -32768) {
            OvErr_SetString(OvExc_OverflowError, "signed short integer is less than minimum");
            return mismatch(what, arg);
        }
        if (v > 32767) {
            OvErr_SetString(OvExc_OverflowError, "signed short integer is greater than maximum");
            return mismatch(what, arg);
        }
        *(short *)p = (short)v;
        break;
    case 'i':
        *(int *)p = v;
        break;
    default:  // 'l'
        *(Ov_long *)p = v;
        break;
    }
    return nullptr;
}

// s z and their "#" and "*" forms. A unicode argument gives the bytes of its default-encoded
// form, which the object keeps.
const char *Parser::text_unit(char c, OvObject *arg, const char **p_format)
{
    const char *format = *p_format;
    bool none_ok = c == 'z' && arg == Ov_None;
    if (*format == '*') {
        Ov_buffer *view = va_arg(*va_, Ov_buffer *);
        format++;
        if (none_ok) {
            // None gives a null buffer of length 0. The view is still registered below like the
            // others.
            OvBuffer_FillInfo(view, nullptr, nullptr, 0, 1, 0);
        } else if (OvString_Check(arg)) {
            OvBuffer_FillInfo(view, arg, OvString_AS_STRING(arg), OvString_GET_SIZE(arg), 1, 0);
        } else if (OvUnicode_Check(arg)) {
            OvObject *str = _OvUnicodeUCS2_AsDefaultEncodedString(arg, nullptr);
            if (str == nullptr)
                return mismatch("(unicode conversion error)", arg);
            // The view names arg as its owner rather than str: arg keeps the encoded form, so
            // holding arg keeps these bytes alive.
            OvBuffer_FillInfo(view, arg, OvString_AS_STRING(str), OvString_GET_SIZE(str), 1, 0);
        } else {
            const char *err = view_of(arg, view);
            if (err != nullptr)
                return mismatch(err, arg);
        }
        // The view must be complete at this point, because keep releases it when it cannot be
        // registered.
        if (!keep_view(view))
            return mismatch("(cleanup problem)", arg);
    } else if (*format == '#') {
        // The caller passes the text pointer first and the length second.
        const char **p = va_arg(*va_, const char **);
        void *lenp = va_arg(*va_, void *);
        format++;
        Ov_ssize_t n;
        if (none_ok) {
            *p = nullptr;
            n = 0;
        } else if (OvString_Check(arg)) {
            *p = OvString_AS_STRING(arg);
            n = OvString_GET_SIZE(arg);
        } else if (OvUnicode_Check(arg)) {
            // No reference is dropped afterwards: the encoded str belongs to the unicode object,
            // and the pointer stays good as long as that object does.
            OvObject *str = _OvUnicodeUCS2_AsDefaultEncodedString(arg, nullptr);
            if (str == nullptr)
                return mismatch("(unicode conversion error)", arg);
            *p = OvString_AS_STRING(str);
            n = OvString_GET_SIZE(str);
        } else {
            const char *err;
            n = read_segment(arg, (void **)p, &err);
            if (n < 0)
                return mismatch(err, arg);
        }
        if (!put_size(lenp, n))
            return mismatch("(size overflow)", arg);
    } else {
        const char **p = va_arg(*va_, const char **);
        if (none_ok) {
            *p = nullptr;
        } else if (OvString_Check(arg) || OvUnicode_Check(arg)) {
            OvObject *str = arg;
            if (OvUnicode_Check(arg)) {
                str = _OvUnicodeUCS2_AsDefaultEncodedString(arg, nullptr);
                if (str == nullptr)
                    return mismatch("(unicode conversion error)", arg);
            }
            *p = OvString_AS_STRING(str);
            // The caller gets no length here, so text with an inner null would be cut short
            // unnoticed. "a\0b" has size 3 but strlen 1 and is refused.
            if (strlen(*p) != (size_t)OvString_GET_SIZE(str))
                return mismatch(c == 'z' ? "string without null bytes or None"
                                         : "string without null bytes",
                                arg);
        } else {
            return mismatch(c == 'z' ? "string or None" : "string", arg);
        }
    }
    *p_format = format;
    return nullptr;
}

// t#: the object's single character segment.
const char *Parser::char_buffer_unit(OvObject *arg, const char **p_format)
{
    const char *format = *p_format;
    char **p = va_arg(*va_, char **);
    // 't' exists only together with '#'; any other use is reported as a failed conversion.
    if (*format != '#')
        return mismatch("invalid use of 't' format character", arg);
    void *lenp = va_arg(*va_, void *);
    format++;
    OvTypeObject *tp = Ov_TYPE(arg);
    OvBufferProcs *pb = tp->tp_as_buffer;
    if (!OvType_HasFeature(tp, Ov_TPFLAGS_HAVE_GETCHARBUFFER) || pb == nullptr ||
        pb->bf_getcharbuffer == nullptr || pb->bf_getsegcount == nullptr)
        return mismatch("string or read-only character buffer", arg);
    if (pb->bf_getsegcount(arg, nullptr) != 1)
        return mismatch("string or single-segment read-only buffer", arg);
    // The caller gets a bare pointer and has no release call to make, so an object that pins its
    // memory is refused.
    if (pinned(arg))
        return mismatch("string or pinned buffer", arg);
    Ov_ssize_t n = pb->bf_getcharbuffer(arg, 0, p);
    if (n < 0)
        return mismatch("(unspecified)", arg);
    if (!put_size(lenp, n))
        return mismatch("(size overflow)", arg);
    *p_format = format;
    return nullptr;
}

// w w# w*: the object's single writable segment, or a writable view.
const char *Parser::writable_unit(OvObject *arg, const char **p_format)
{
    const char *format = *p_format;
    // Untyped because the caller's variable differs: a view for "w*", a pointer for the other two
    // forms.
    void *p = va_arg(*va_, void *);
    bool view = *format == '*';
    OvBufferProcs *pb = Ov_TYPE(arg)->tp_as_buffer;
    // A view can be released later, a bare pointer cannot; hence the test applies to "w" and "w#"
    // alone.
    if (!view && pinned(arg))
        return mismatch("pinned buffer", arg);
    if (view && has_getbuffer(Ov_TYPE(arg))) {
        if (pb->bf_getbuffer(arg, (Ov_buffer *)p, OvBUF_WRITABLE) < 0) {
            // The slot's own exception gives way to the uniform "must be read-write buffer"
            // message.
            OvErr_Clear();
            return mismatch("read-write buffer", arg);
        }
        // Registered before the contiguity test, so that a refusal there releases the view through
        // the cleanup list. view_of, which registers nothing, has to release it by hand.
        if (!keep_view((Ov_buffer *)p))
            return mismatch("(cleanup problem)", arg);
        if (!OvBuffer_IsContiguous((Ov_buffer *)p, 'C'))
            return mismatch("contiguous buffer", arg);
        *p_format = format + 1;
        return nullptr;
    }
    if (pb == nullptr || pb->bf_getwritebuffer == nullptr || pb->bf_getsegcount == nullptr)
        return mismatch("read-write buffer", arg);
    if (pb->bf_getsegcount(arg, nullptr) != 1)
        return mismatch("single-segment read-write buffer", arg);
    void *buf;
    Ov_ssize_t n = pb->bf_getwritebuffer(arg, 0, &buf);
    if (n < 0)
        return mismatch("(unspecified)", arg);
    if (view) {
        // The first 0 marks the view as writable; the read-only views of text_unit pass 1 there.
        OvBuffer_FillInfo((Ov_buffer *)p, arg, buf, n, 0, 0);
        if (!keep_view((Ov_buffer *)p))
            return mismatch("(cleanup problem)", arg);
        format++;
    } else {
        *(void **)p = buf;
        // Plain "w" hands out the pointer without telling its length, so the caller must know it
        // by other means.
        if (*format == '#') {
            void *lenp = va_arg(*va_, void *);
            format++;
            if (!put_size(lenp, n))
                return mismatch("(size overflow)", arg);
        }
    }
    *p_format = format;
    return nullptr;
}

// es et es# et#: the argument encoded, copied into a new block or the caller's buffer.
const char *Parser::encoded_unit(OvObject *arg, const char **p_format)
{
    const char *format = *p_format;
    const char *encoding = va_arg(*va_, const char *);  // null: the default encoding
    bool recode_strings;
    if (*format == 's')
        recode_strings = true;
    else if (*format == 't')
        recode_strings = false;
    else
        return mismatch("(unknown parser marker combination)", arg);
    // Taken before the test for '#', since the order of the pointers is encoding, buffer, length.
    char **buffer = va_arg(*va_, char **);
    format++;
    if (buffer == nullptr)
        return mismatch("(buffer is NULL)", arg);

    // A str is taken unchanged by "et". Everything else is coerced to unicode and encoded
    // strictly; the encoded str lives until the cleanup list is released.
    OvObject *s;
    if (!recode_strings && OvString_Check(arg)) {
        s = arg;
    } else {
        OvObject *u = OvUnicodeUCS2_FromObject(arg);
        if (u == nullptr)
            return mismatch("string or unicode or text buffer", arg);
        s = OvUnicodeUCS2_AsEncodedString(u, encoding, nullptr);
        Ov_DECREF(u);
        if (s == nullptr)
            return mismatch("(encoding failed)", arg);
        if (!OvString_Check(s)) {
            Ov_DECREF(s);
            return mismatch("(encoder failed to return a string)", arg);
        }
    }
    // The text is copied out below; an encoded str is released on every path.
    struct Release {
        // The two are equal when "et" passes a str through. That reference is borrowed and must
        // not be dropped.
        OvObject *o, *arg;
        ~Release()
        {
            if (o != arg)
                Ov_DECREF(o);
        }
    } release{s, arg};
    Ov_ssize_t size = OvString_GET_SIZE(s);
    const char *text = OvString_AS_STRING(s);

    if (*format == '#') {
        void *lenp = va_arg(*va_, void *);
        format++;
        if (lenp == nullptr)
            return mismatch("(buffer_len is NULL)", arg);
        // The caller's variables choose the mode and must be set beforehand: a null *buffer asks
        // for a new block, anything else is a buffer whose capacity stands in *lenp.
        if (*buffer == nullptr) {
            *buffer = (char *)OvMem_Malloc((size_t)size + 1);
            if (*buffer == nullptr)
                return mismatch("(memory error)", arg);
            if (!keep_block(*buffer))
                return mismatch("(cleanup problem)", arg);
        } else {
            Ov_ssize_t capacity = get_size(lenp);
            // The terminating null needs room as well: 5 encoded bytes do not fit a capacity of 5,
            // and the message then gives 4 as the maximum.
            if (size + 1 > capacity) {
                OvErr_Format(OvExc_TypeError, "encoded string too long (%zd, maximum length %zd)",
                             size, capacity - 1);
                return mismatch("(buffer overflow)", arg);
            }
        }
        // Copies the terminator along; the length stored next leaves it out.
        memcpy(*buffer, text, (size_t)size + 1);
        if (!put_size(lenp, size))
            return mismatch("(size overflow)", arg);
    } else {
        // Tested before allocating. Without '#' no length is reported, so an inner null would hide
        // the rest of the text.
        if (strlen(text) != (size_t)size)
            return mismatch("encoded string without null bytes", arg);
        *buffer = (char *)OvMem_Malloc((size_t)size + 1);
        if (*buffer == nullptr)
            return mismatch("(memory error)", arg);
        // keep frees the block itself on failure, and later failures free it through the list, so
        // no further cleanup is needed here.
        if (!keep_block(*buffer))
            return mismatch("(cleanup problem)", arg);
        memcpy(*buffer, text, (size_t)size + 1);
    }
    *p_format = format;
    return nullptr;
}

// O O! O& O?
const char *Parser::object_unit(OvObject *arg, const char **p_format)
{
    const char *format = *p_format;
    switch (*format) {
    case '!': {
        // The type comes before the output location, and subclasses are accepted. The stored
        // reference is borrowed, as in the other forms that store arg.
        OvTypeObject *type = va_arg(*va_, OvTypeObject *);
        OvObject **p = va_arg(*va_, OvObject **);
        format++;
        if (!OvType_IsSubtype(Ov_TYPE(arg), type))
            return mismatch(type->tp_name, arg);
        *p = arg;
        break;
    }
    case '&': {
        typedef int (*converter)(OvObject *, void *);
        converter convert = va_arg(*va_, converter);
        void *addr = va_arg(*va_, void *);
        format++;
        // The converter answers 0 for failure. An exception it raises takes precedence over
        // "(unspecified)".
        if (!convert(arg, addr))
            return mismatch("(unspecified)", arg);
        break;
    }
    case '?': {
        typedef int (*predicate)(OvObject *);
        predicate pred = va_arg(*va_, predicate);
        OvObject **p = va_arg(*va_, OvObject **);
        format++;
        // The predicate decides alone; *p is written only after it agrees.
        if (!pred(arg))
            return mismatch("(unspecified)", arg);
        *p = arg;
        break;
    }
    // Accepts any object. No reference is added, so the caller may use it only while the arguments
    // live, unless it takes its own.
    default:
        *va_arg(*va_, OvObject **) = arg;
        break;
    }
    *p_format = format;
    return nullptr;
}

// Takes one letter and dispatches on it. The units with suffixes get *p_format already moved past
// the letter and move it past the suffix themselves; for the others the position moves at the end,
// on success.
const char *Parser::unit(OvObject *arg, const char **p_format)
{
    const char *format = *p_format;
    char c = *format++;
    const char *msg = nullptr;
    switch (c) {
    case 'b':
    case 'B':
    case 'h':
    case 'H':
    case 'i':
    case 'I':
    case 'l':
    case 'n':
        msg = integer_unit(c, arg);
        break;
    // Takes the low bits without a range check. Only int and long pass the type tests, so floats
    // are refused.
    case 'k': {
        Ov_ulong *p = va_arg(*va_, Ov_ulong *);
        if (OvInt_Check(arg))
            *p = OvInt_AsUnsignedLongMask(arg);
        else if (OvLong_Check(arg))
            *p = OvLong_AsUnsignedLongMask(arg);
        else
            return mismatch("an integer", arg);
        break;
    }
    case 'L': {
        // A float is accepted after a deprecation warning, which may turn it into an error.
        Ov_longlong *p = va_arg(*va_, Ov_longlong *);
        if (OvFloat_Check(arg) &&
            OvErr_WarnEx(OvExc_DeprecationWarning, "integer argument expected, got float", 1) < 0)
            return mismatch("long<L>", arg);
        Ov_longlong v = OvLong_AsLongLong(arg);
        // -1 is a possible value, so it counts as an error only with an exception pending.
        if (v == -1 && OvErr_Occurred())
            return mismatch("long<L>", arg);
        *p = v;
        break;
    }
    // Like 'k' but in the wider type; an int goes through its own mask function and is then
    // widened.
    case 'K': {
        Ov_ulonglong *p = va_arg(*va_, Ov_ulonglong *);
        if (OvInt_Check(arg))
            *p = (Ov_ulonglong)OvInt_AsUnsignedLongMask(arg);
        else if (OvLong_Check(arg))
            *p = OvLong_AsUnsignedLongLongMask(arg);
        else
            return mismatch("an integer", arg);
        break;
    }
    case 'f':
    case 'd': {
        void *p = va_arg(*va_, void *);
        double v = OvFloat_AsDouble(arg);
        if (v == -1.0 && OvErr_Occurred())
            return mismatch(c == 'f' ? "float<f>" : "float<d>", arg);
        if (c == 'f')
            *(float *)p = _OvFloat_Narrow(v);
        else
            *(double *)p = v;
        break;
    }
    case 'D': {
        Ov_complex *p = va_arg(*va_, Ov_complex *);
        Ov_complex v = OvComplex_AsCComplex(arg);
        if (v.real == -1.0 && OvErr_Occurred())
            return mismatch("complex<D>", arg);
        *p = v;
        break;
    }
    case 'c': {
        char *p = va_arg(*va_, char *);
        // The size test comes before the read of the first byte, so an empty str is refused.
        if (!OvString_Check(arg) || OvString_GET_SIZE(arg) != 1)
            return mismatch("char", arg);
        *p = OvString_AS_STRING(arg)[0];
        break;
    }
    case 's':
    case 'z':
        *p_format = format;
        return text_unit(c, arg, p_format);
    case 'e':
        *p_format = format;
        return encoded_unit(arg, p_format);
    case 't':
        *p_format = format;
        return char_buffer_unit(arg, p_format);
    case 'w':
        *p_format = format;
        return writable_unit(arg, p_format);
    case 'u': {
        Ov_UCS2 **p = va_arg(*va_, Ov_UCS2 **);
        if (*format == '#') {
            void *lenp = va_arg(*va_, void *);
            format++;
            // With a length, inner nulls are allowed; the plain form below has to search for them.
            if (!OvUnicode_Check(arg))
                return mismatch("cannot convert raw buffers", arg);
            *p = OvUnicode_AS_UNICODE(arg);
            if (!put_size(lenp, OvUnicode_GET_SIZE(arg)))
                return mismatch("(size overflow)", arg);
            break;
        }
        if (!OvUnicode_Check(arg))
            return mismatch("unicode", arg);
        *p = OvUnicode_AS_UNICODE(arg);
        // The same rule as for 's': without a length the caller would take the first null for the
        // end.
        for (Ov_ssize_t i = 0; i < OvUnicode_GET_SIZE(arg); i++) {
            if ((*p)[i] == 0)
                return mismatch("unicode without null characters", arg);
        }
        break;
    }
    case 'U': {
        OvObject **p = va_arg(*va_, OvObject **);
        if (!OvUnicode_Check(arg))
            return mismatch("unicode", arg);
        *p = arg;
        break;
    }
    case 'S': {
        OvObject **p = va_arg(*va_, OvObject **);
        if (!OvString_Check(arg))
            return mismatch("string", arg);
        *p = arg;
        break;
    }
    case 'O':
        *p_format = format;
        return object_unit(arg, p_format);
    // An unknown letter is treated as a failed argument and so ends up in an ordinary error
    // message.
    default:
        return mismatch("(impossible<bad format char>)", arg);
    }
    if (msg == nullptr)
        *p_format = format;
    return msg;
}

// Raises the TypeError of a failed unit, unless an exception already stands: the replacement
// message when there is one, else "[f() ]argument N[, item I...] <message>".
void raise_unit_error(int position, const char *msg, const int *levels, const char *fname,
                      const char *replacement)
{
    // Lets units raise something more exact, such as an OverflowError, and still return a message.
    if (OvErr_Occurred())
        return;
    if (replacement != nullptr) {
        OvErr_SetString(OvExc_TypeError, replacement);
        return;
    }
    // For function f, position 2, levels 2, 0 and a message "must be char, not int" this gives
    // "f() argument 2, item 1 must be char, not int".
    char buf[512];
    size_t len = 0;
    buf[0] = '\0';
    if (fname != nullptr) {
        OvOS_snprintf(buf, sizeof(buf), "%.200s() ", fname);
        len = strlen(buf);
    }
    // Position 0 comes from the compatibility mode, where a lone argument has no number.
    if (position != 0) {
        OvOS_snprintf(buf + len, sizeof(buf) - len, "argument %d", position);
        len += strlen(buf + len);
        // Stopping the list at 220 characters leaves the 512-byte buffer room for one more item
        // and the 256 characters of the message.
        for (int i = 0; i < LEVEL_RECORD && levels[i] > 0 && len < 220; i++) {
            OvOS_snprintf(buf + len, sizeof(buf) - len, ", item %d", levels[i] - 1);
            len += strlen(buf + len);
        }
    } else {
        OvOS_snprintf(buf + len, sizeof(buf) - len, "argument");
        len += strlen(buf + len);
    }
    OvOS_snprintf(buf + len, sizeof(buf) - len, " %.256s", msg);
    OvErr_SetString(OvExc_TypeError, buf);
}

// What one scan of a positional format finds.
struct FormatShape {
    // Number of required arguments: the units before '|', or all of them without one.
    int min;
    int max;
    // This and the replacement point into the format string itself, so they live as long as it
    // does.
    const char *fname;
    const char *replacement;
};

// Counts the top-level units once, before anything is converted. "O|i(ss):f" gives min 1, max 3
// and the name "f", the group counting as one. Unbalanced parentheses are mistakes in the calling
// code, not in its arguments, and therefore end the process.
FormatShape scan_format(const char *format)
{
    // A min of -1 means that no '|' has been seen; 0 would be a valid result, as in "|i".
    FormatShape shape = {-1, 0, nullptr, nullptr};
    int level = 0;
    for (;;) {
        char c = *format++;
        if (c == '(') {
            if (level == 0)
                shape.max++;
            // The depth reaches 29 at most for a scanned format, so the index depth + 1 in
            // Parser::group stays inside levels.
            if (++level >= MAX_NESTING)
                Ov_FatalError("too many tuple nesting levels in argument format string");
        } else if (c == ')') {
            if (level == 0)
                Ov_FatalError("excess ')' in getargs format");
            level--;
        } else if (c == '\0') {
            break;
        } else if (c == ':') {
            shape.fname = format;
            break;
        } else if (c == ';') {
            shape.replacement = format;
            break;
        } else if (level == 0) {
            // 'e' is skipped because its second letter is the one that counts.
            if (is_letter(c) && c != 'e')
                shape.max++;
            else if (c == '|')
                shape.min = shape.max;
        }
    }
    if (level != 0)
        Ov_FatalError("missing ')' in getargs format");
    if (shape.min < 0)
        shape.min = shape.max;
    return shape;
}

// The positional driver; in compatibility mode args is the single argument object.
int parse_positional(OvObject *args, const char *format, va_list *va, int flags)
{
    // format moves along with the conversions, so the start is kept for the error message.
    const char *whole_format = format;
    FormatShape shape = scan_format(format);
    const char *fname = shape.fname;
    char msgbuf[256];
    Parser parser(va, flags, msgbuf, sizeof(msgbuf));

    if (flags & FLAG_COMPAT) {
        // A format without units accepts a null argument and nothing else.
        if (shape.max == 0) {
            if (args == nullptr)
                return 1;
            OvOS_snprintf(msgbuf, sizeof(msgbuf), "%.200s%s takes no arguments",
                          fname == nullptr ? "function" : fname, fname == nullptr ? "" : "()");
            OvErr_SetString(OvExc_TypeError, msgbuf);
            return 0;
        }
        // Exactly one unit and no optional part. A group such as "(ii)" counts as one and is
        // allowed.
        if (shape.min != 1 || shape.max != 1) {
            OvErr_SetString(OvExc_SystemError, "old style getargs format uses new features");
            return 0;
        }
        if (args == nullptr) {
            OvOS_snprintf(msgbuf, sizeof(msgbuf), "%.200s%s takes at least one argument",
                          fname == nullptr ? "function" : fname, fname == nullptr ? "" : "()");
            OvErr_SetString(OvExc_TypeError, msgbuf);
            return 0;
        }
        const char *msg = parser.convert(args, &format, 0);
        if (msg == nullptr)
            return parser.finish(1);
        // With a single argument the outermost level takes the place of the argument number: a
        // failure in the second item of "(ii)" is reported as "argument 2", a failure of a bare
        // unit as "argument".
        raise_unit_error(parser.levels[0], msg, parser.levels + 1, fname, shape.replacement);
        return parser.finish(0);
    }

    if (!OvTuple_Check(args)) {
        OvErr_SetString(OvExc_SystemError, "new style getargs format but argument is not a tuple");
        return 0;
    }
    Ov_ssize_t len = OvTuple_GET_SIZE(args);
    // Checked before the first conversion, so a wrong count leaves the caller's variables
    // untouched. With 1 to 2 arguments allowed and 3 given, the text is "f() takes at most 2
    // arguments (3 given)".
    if (len < shape.min || len > shape.max) {
        if (shape.replacement != nullptr) {
            OvErr_SetString(OvExc_TypeError, shape.replacement);
        } else {
            bool few = len < shape.min;
            int bound = few ? shape.min : shape.max;
            OvOS_snprintf(msgbuf, sizeof(msgbuf), "%.150s%s takes %s %d argument%s (%ld given)",
                          fname == nullptr ? "function" : fname, fname == nullptr ? "" : "()",
                          shape.min == shape.max ? "exactly" : few ? "at least" : "at most", bound,
                          bound == 1 ? "" : "s", (Ov_long)len);
            OvErr_SetString(OvExc_TypeError, msgbuf);
        }
        return 0;
    }
    // Stops at the arguments present. The variables of the remaining optional units are not
    // written, so callers put their defaults there first.
    for (Ov_ssize_t i = 0; i < len; i++) {
        // '|' is a mark between units, not a unit, and must be gone before convert looks at the
        // format.
        if (*format == '|')
            format++;
        const char *msg = parser.convert(OvTuple_GET_ITEM(args, i), &format, 0);
        if (msg != nullptr) {
            raise_unit_error((int)i + 1, msg, parser.levels, fname, shape.replacement);
            return parser.finish(0);
        }
    }
    char c = *format;
    // The next character must begin a unit or end the format. A leftover suffix, as in "i#" after
    // its one argument, shows that the format is malformed.
    if (c != '\0' && !is_letter(c) && c != '(' && c != '|' && c != ':' && c != ';') {
        OvErr_Format(OvExc_SystemError, "bad format string: %.200s", whole_format);
        return parser.finish(0);
    }
    return parser.finish(1);
}

// Consumes the output locations of the unit at *p_format without touching them. Null, or
// the reason the format cannot be skipped.
const char *skip_unit(const char **p_format, va_list *va, int flags)
{
    // On failure *p_format stays at the start of the unit, which is what the keyword driver
    // prints.
    const char *format = *p_format;
    char c = *format++;
    // Must take as many pointers as the matching converter does, otherwise each later unit would
    // write to the wrong place: "es#" takes 3, "s#" and "O!" take 2, "s*" and "i" take 1.
    switch (c) {
    case 'b':
    case 'B':
    case 'h':
    case 'H':
    case 'i':
    case 'I':
    case 'l':
    case 'k':
    case 'L':
    case 'K':
    case 'n':
    case 'f':
    case 'd':
    case 'D':
    case 'c':
    case 'S':
    case 'U':
        (void)va_arg(*va, void *);
        break;
    case 'e':
        (void)va_arg(*va, const char *);
        if (*format != 's' && *format != 't')
            return "impossible<bad format char>";
        format++;
        [[fallthrough]];
    case 's':
    case 't':
    case 'u':
    case 'w':
    case 'z':
        (void)va_arg(*va, void *);
        if (*format == '#') {
            (void)va_arg(*va, void *);
            format++;
        } else if ((c == 's' || c == 'w' || c == 'z') && *format == '*') {
            format++;
        }
        break;
    case 'O':
        if (*format == '!' || *format == '&' || *format == '?') {
            (void)va_arg(*va, void *);
            format++;
        }
        (void)va_arg(*va, void *);
        break;
    case '(':
        // Groups are skipped unit by unit, since each unit inside has pointers of its own.
        while (*format != ')') {
            if (ends_format(*format))
                return "Unmatched left paren in format string";
            const char *msg = skip_unit(&format, va, flags);
            if (msg != nullptr)
                return msg;
        }
        format++;
        break;
    case ')':
        return "Unmatched right paren in format string";
    default:
        return "impossible<bad format char>";
    }
    *p_format = format;
    return nullptr;
}

int parse_with_keywords(OvObject *args, OvObject *keywords, const char *format, char **kwlist,
                        va_list *va, int flags)
{
    const char *fname = strchr(format, ':');
    const char *replacement = nullptr;
    if (fname != nullptr)
        fname++;
    else if ((replacement = strchr(format, ';')) != nullptr)
        replacement++;
    // The name list ends with a null pointer, and its length is the limit for positional and named
    // arguments together.
    int len = 0;
    while (kwlist[len] != nullptr)
        len++;
    Ov_ssize_t nargs = OvTuple_GET_SIZE(args);
    Ov_ssize_t nkeywords = keywords == nullptr ? 0 : OvDict_Size(keywords);
    if (nargs + nkeywords > len) {
        OvErr_Format(OvExc_TypeError, "%s%s takes at most %d argument%s (%d given)",
                     fname == nullptr ? "function" : fname, fname == nullptr ? "" : "()", len,
                     len == 1 ? "" : "s", (int)(nargs + nkeywords));
        return 0;
    }

    char msgbuf[512];
    Parser parser(va, flags, msgbuf, sizeof(msgbuf));
    // Until a '|' is met no position is below the optional part, so the start value makes every
    // argument required.
    int min = INT_MAX;
    for (int i = 0; i < len; i++) {
        const char *keyword = kwlist[i];
        if (*format == '|') {
            min = i;
            format++;
        }
        // Names and units are matched one to one; here the names outnumber the units.
        if (ends_format(*format)) {
            OvErr_Format(OvExc_RuntimeError,
                         "More keyword list entries (%d) than format specifiers (%d)", len, i);
            return parser.finish(0);
        }
        OvObject *value = nullptr;
        // nkeywords counts the keywords not matched yet. At 0 the lookups stop, and whatever
        // remains above 0 at the end matched no name.
        if (nkeywords > 0) {
            OvObject *key = OvString_FromString(keyword);
            if (key == nullptr)
                return parser.finish(0);
            // This lookup can tell a missing key from a failed one through the pending exception.
            // The value is not released here because the reference is borrowed.
            value = _OvDict_GetItemWithError(keywords, key);
            Ov_DECREF(key);
            if (value != nullptr) {
                nkeywords--;
                // The keyword names a place that a positional argument has already filled.
                if (i < nargs) {
                    OvErr_Format(OvExc_TypeError, "Argument given by name ('%s') and position (%d)",
                                 keyword, i + 1);
                    return parser.finish(0);
                }
            } else if (OvErr_Occurred()) {
                return parser.finish(0);
            }
        }
        if (value == nullptr && i < nargs)
            value = OvTuple_GET_ITEM(args, i);
        if (value != nullptr) {
            const char *msg = parser.convert(value, &format, 0);
            if (msg != nullptr) {
                raise_unit_error(i + 1, msg, parser.levels, fname, replacement);
                return parser.finish(0);
            }
            continue;
        }
        // Neither source gave a value, which is an error only before the '|'.
        if (i < min) {
            OvErr_Format(OvExc_TypeError, "Required argument '%s' (pos %d) not found", keyword,
                         i + 1);
            return parser.finish(0);
        }
        // No value: when nothing is left to match, the remaining units stay untouched.
        if (nkeywords == 0)
            return parser.finish(1);
        // A later keyword is still to be matched, so format and va_list must move past this unit.
        // For "|ii" with only the second name given, this keeps its value out of the first
        // variable.
        const char *msg = skip_unit(&format, va, flags);
        if (msg != nullptr) {
            OvErr_Format(OvExc_RuntimeError, "%s: '%s'", msg, format);
            return parser.finish(0);
        }
    }
    // Every name is used up, yet units remain: the mirror image of the check inside the loop.
    if (!ends_format(*format) && *format != '|') {
        OvErr_Format(OvExc_RuntimeError,
                     "more argument specifiers than keyword list entries (remaining format:'%s')",
                     format);
        return parser.finish(0);
    }
    if (nkeywords > 0) {
        // Some keyword matched no name: find it.
        Ov_ssize_t pos = 0;
        OvObject *key, *value;
        while (OvDict_Next(keywords, &pos, &key, &value)) {
            // Tested first, because the comparison below reads the characters of the key directly.
            if (!OvString_Check(key)) {
                OvErr_SetString(OvExc_TypeError, "keywords must be strings");
                return parser.finish(0);
            }
            const char *ks = OvString_AS_STRING(key);
            bool match = false;
            for (int i = 0; i < len && !match; i++)
                match = strcmp(ks, kwlist[i]) == 0;
            if (!match) {
                OvErr_Format(OvExc_TypeError,
                             "'%s' is an invalid keyword argument for this function", ks);
                return parser.finish(0);
            }
        }
    }
    return parser.finish(1);
}

int parse_keywords_checked(OvObject *args, OvObject *keywords, const char *format,
                           char **kwlist, va_list *va, int flags)
{
    // Stands before the driver because the driver reads the tuple size, the format and the names
    // without checks of its own. A violation is reported as an internal error, not as a wrong
    // argument.
    if (args == nullptr || !OvTuple_Check(args) ||
        (keywords != nullptr && !OvDict_Check(keywords)) || format == nullptr ||
        kwlist == nullptr) {
        OvErr_BadInternalCallHere();
        return 0;
    }
    return parse_with_keywords(args, keywords, format, kwlist, va, flags);
}

}  // namespace

extern "C" {

int OvArg_Parse(OvObject *arg, const char *format, ...)
{
    va_list va;
    va_start(va, format);
    // The va_list goes by address through all layers, so that every unit draws from the same list.
    int r = parse_positional(arg, format, &va, FLAG_COMPAT);
    va_end(va);
    return r;
}

// Same as OvArg_Parse, except that "#" lengths go to Ov_ssize_t variables.
int _OvArg_Parse_SizeT(OvObject *arg, const char *format, ...)
{
    va_list va;
    va_start(va, format);
    int r = parse_positional(arg, format, &va, FLAG_COMPAT | FLAG_SIZE_T);
    va_end(va);
    return r;
}

int OvArg_ParseTuple(OvObject *args, const char *format, ...)
{
    va_list va;
    va_start(va, format);
    int r = parse_positional(args, format, &va, 0);
    va_end(va);
    return r;
}

// For callers whose "#" variables are Ov_ssize_t; with int variables the stores would run past
// them.
int _OvArg_ParseTuple_SizeT(OvObject *args, const char *format, ...)
{
    va_list va;
    va_start(va, format);
    int r = parse_positional(args, format, &va, FLAG_SIZE_T);
    va_end(va);
    return r;
}

int OvArg_VaParse(OvObject *args, const char *format, va_list va)
{
    va_list lva;
    // Parsing uses up the copy, so the caller's list is not advanced. The copy also gives a true
    // va_list to take the address of: where the type is an array, the parameter itself has decayed
    // to a pointer.
    va_copy(lva, va);
    int r = parse_positional(args, format, &lva, 0);
    va_end(lva);
    return r;
}

int _OvArg_VaParse_SizeT(OvObject *args, const char *format, va_list va)
{
    va_list lva;
    va_copy(lva, va);
    int r = parse_positional(args, format, &lva, FLAG_SIZE_T);
    va_end(lva);
    return r;
}

int OvArg_ParseTupleAndKeywords(OvObject *args, OvObject *keywords, const char *format,
                                char **kwlist, ...)
{
    va_list va;
    // kwlist is the last named parameter, so the output locations begin after it.
    va_start(va, kwlist);
    int r = parse_keywords_checked(args, keywords, format, kwlist, &va, 0);
    va_end(va);
    return r;
}

int _OvArg_ParseTupleAndKeywords_SizeT(OvObject *args, OvObject *keywords, const char *format,
                                       char **kwlist, ...)
{
    va_list va;
    va_start(va, kwlist);
    int r = parse_keywords_checked(args, keywords, format, kwlist, &va, FLAG_SIZE_T);
    va_end(va);
    return r;
}

int OvArg_VaParseTupleAndKeywords(OvObject *args, OvObject *keywords, const char *format,
                                  char **kwlist, va_list va)
{
    va_list lva;
    // Copied for the same reasons as in OvArg_VaParse.
    va_copy(lva, va);
    int r = parse_keywords_checked(args, keywords, format, kwlist, &lva, 0);
    va_end(lva);
    return r;
}

int _OvArg_VaParseTupleAndKeywords_SizeT(OvObject *args, OvObject *keywords, const char *format,
                                         char **kwlist, va_list va)
{
    va_list lva;
    va_copy(lva, va);
    int r = parse_keywords_checked(args, keywords, format, kwlist, &lva, FLAG_SIZE_T);
    va_end(lva);
    return r;
}

// Hands out the items of a tuple without any format. The stored references are borrowed, and
// locations beyond the actual size are not written, so optional ones need a value beforehand.
int OvArg_UnpackTuple(OvObject *args, const char *name, Ov_ssize_t min, Ov_ssize_t max, ...)
{
    if (!OvTuple_Check(args)) {
        OvErr_SetString(OvExc_SystemError, "OvArg_UnpackTuple() argument list is not a tuple");
        return 0;
    }
    Ov_ssize_t l = OvTuple_GET_SIZE(args);
    if (l < min || l > max) {
        // The bound that was broken gives the wording: with min 1, max 2 and 3 items it reads "f
        // expected at most 2 arguments, got 3".
        const char *bound = min == max ? "" : l < min ? "at least " : "at most ";
        Ov_ssize_t n = l < min ? min : max;
        if (name != nullptr)
            OvErr_Format(OvExc_TypeError, "%s expected %s%zd arguments, got %zd", name, bound, n, l);
        else
            OvErr_Format(OvExc_TypeError, "unpacked tuple should have %s%zd elements, but has %zd",
                         bound, n, l);
        return 0;
    }
    va_list vargs;
    va_start(vargs, max);
    for (Ov_ssize_t i = 0; i < l; i++) {
        OvObject **o = va_arg(vargs, OvObject **);
        *o = OvTuple_GET_ITEM(args, i);
    }
    va_end(vargs);
    return 1;
}

// For functions that take no named arguments. Neither null nor an empty dict counts as any;
// something other than an exact dict is a misuse by the calling code.
int _OvArg_NoKeywords(const char *funcname, OvObject *kw)
{
    if (kw == nullptr)
        return 1;
    if (!OvDict_CheckExact(kw)) {
        OvErr_BadInternalCallHere();
        return 0;
    }
    if (OvDict_Size(kw) == 0)
        return 1;
    OvErr_Format(OvExc_TypeError, "%s does not take keyword arguments", funcname);
    return 0;
}

}  // extern "C"
