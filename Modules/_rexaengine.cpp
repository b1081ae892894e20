// The matching engine of _rexa: runs validated programs against subjects of one byte or one
// 16-bit unit per character. Backtracking never recurses: every nested sub-match is a context
// record on the state's data stack, addressed by its byte position because the stack moves
// when it grows.
#include "internal/core.h"
#include "internal/rexa.h"
#include "internal/unicodectype.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

// Finds where a compiled pattern matches. search_in picks start positions, using the hints at the
// head of the program to pass over hopeless ones, and run tries the program from state->ptr,
// returning 1, 0 or an error status. Within run one record is current: RUN_CHILD suspends it and
// pushes a child, and finish pops the child and lets its resume code decide how the parent goes
// on. Position, marks and the innermost repeat travel between records in REXA_State, so a parent
// that tries another path first puts back what that path relies on. A state is filled by
// state_init, used by match or search, and emptied by state_fini.
OV_SOURCE_FILE("Modules\\_rexaengine");

namespace {

// ---- Character tables ----

enum : unsigned char {
    CLASS_DIGIT = 1,
    CLASS_SPACE = 2,
    CLASS_LINEFEED = 4,
    CLASS_ALNUM = 8,
    CLASS_WORD = 16,
};

struct AsciiTables {
    unsigned char cls[128];
    unsigned char lower[128];
};

// Evaluated at compile time. '7' gets digit, alnum and word, 1 + 8 + 16 = 25; '_' gets only word,
// 16; a line feed gets space and linefeed, 6.
constexpr AsciiTables make_ascii_tables()
{
    AsciiTables t{};
    for (unsigned c = 0; c < 128; c++) {
        unsigned char bits = 0;
        bool digit = c >= '0' && c <= '9';
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (digit)
            bits |= CLASS_DIGIT;
        if (c == 9 || c == 10 || c == 11 || c == 12 || c == 13 || c == 32)
            bits |= CLASS_SPACE;
        if (c == 10)
            bits |= CLASS_LINEFEED;
        if (digit || letter)
            bits |= CLASS_ALNUM;
        if (digit || letter || c == '_')
            bits |= CLASS_WORD;
        t.cls[c] = bits;
        t.lower[c] = (unsigned char)(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    return t;
}

constexpr AsciiTables ascii = make_ascii_tables();

// The range test comes first because cls has 128 entries. A character from 128 up has no class
// here, so the negated ASCII categories accept it.
inline bool ascii_has(unsigned ch, unsigned char bit) { return ch < 128 && (ascii.cls[ch] & bit); }

// isalnum follows the C locale in force and is defined only for unsigned char values, hence the
// bound of 256.
inline bool locale_word(unsigned ch) { return ch < 256 && (isalnum((int)ch) || ch == '_'); }

inline bool unicode_word(unsigned ch)
{
    if (ch == '_')
        return true;
    // The type records are looked up by 16-bit value; a larger one would be cut down to some other
    // character.
    if (ch > 0xFFFF)
        return false;
    const OvCharTypeRecord *rec = _OvUnicode_CharType((Ov_UCS2)ch);
    return (rec->flags & (OV_CT_ALPHA | OV_CT_DECIMAL | OV_CT_DIGIT | OV_CT_NUMERIC)) != 0;
}

inline bool unicode_flag(unsigned ch, unsigned flag)
{
    return ch <= 0xFFFF && (_OvUnicode_CharType((Ov_UCS2)ch)->flags & flag) != 0;
}

bool in_category(REXA_CODE category, unsigned ch)
{
    switch (category) {
    case REXA_CAT_DIGIT: return ascii_has(ch, CLASS_DIGIT);
    case REXA_CAT_NOT_DIGIT: return !ascii_has(ch, CLASS_DIGIT);
    case REXA_CAT_SPACE: return ascii_has(ch, CLASS_SPACE);
    case REXA_CAT_NOT_SPACE: return !ascii_has(ch, CLASS_SPACE);
    case REXA_CAT_WORD: return ascii_has(ch, CLASS_WORD);
    case REXA_CAT_NOT_WORD: return !ascii_has(ch, CLASS_WORD);
    case REXA_CAT_NEWLINE: return ch == 10;
    case REXA_CAT_NOT_NEWLINE: return ch != 10;
    case REXA_CAT_LOCALE_WORD: return locale_word(ch);
    case REXA_CAT_LOCALE_NOT_WORD: return !locale_word(ch);
    case REXA_CAT_UNICODE_DIGIT: return unicode_flag(ch, OV_CT_DECIMAL);
    case REXA_CAT_UNICODE_NOT_DIGIT: return !unicode_flag(ch, OV_CT_DECIMAL);
    case REXA_CAT_UNICODE_SPACE:
        return ch < 128 ? _Ov_ascii_whitespace[ch] != 0 : ch <= 0xFFFF && _OvUnicode_IsSpace((Ov_UCS2)ch);
    case REXA_CAT_UNICODE_NOT_SPACE:
        return !(ch < 128 ? _Ov_ascii_whitespace[ch] != 0 : ch <= 0xFFFF && _OvUnicode_IsSpace((Ov_UCS2)ch));
    case REXA_CAT_UNICODE_WORD: return unicode_word(ch);
    case REXA_CAT_UNICODE_NOT_WORD: return !unicode_word(ch);
    case REXA_CAT_UNICODE_LINEBREAK: return ch <= 0xFFFF && _OvUnicodeUCS2_IsLinebreak(ch);
    case REXA_CAT_UNICODE_NOT_LINEBREAK: return !(ch <= 0xFFFF && _OvUnicodeUCS2_IsLinebreak(ch));
    }
    // An unknown category matches nothing, even if it was meant as a negated one.
    return false;
}

// Whether ch is in the set whose items start at `set` (closed by REXA_OP_FAIL).
bool in_set(const REXA_CODE *set, unsigned ch)
{
    // What a hit on an item returns. NEGATE flips it for the items after it, and reaching the end
    // returns the opposite. For NEGATE, LITERAL 'a', FAIL, the character 'a' gives false and 'b'
    // gives true.
    bool answer = true;
    for (;;) {
        switch (*set++) {
        case REXA_OP_FAIL:
            return !answer;
        case REXA_OP_LITERAL:
            if (ch == set[0])
                return answer;
            set += 1;
            break;
        case REXA_OP_CATEGORY:
            if (in_category(set[0], ch))
                return answer;
            set += 1;
            break;
        case REXA_OP_BITMAP:
            // Eight words of 32 bits, one bit per character. 'A' is 65: word 65 >> 5 = 2, bit 65 &
            // 31 = 1.
            if (ch < 256 && ((set[ch >> 5] >> (ch & 31)) & 1))
                return answer;
            set += 8;
            break;
        case REXA_OP_RANGE:
            if (set[0] <= ch && ch <= set[1])
                return answer;
            set += 2;
            break;
        case REXA_OP_NEGATE:
            answer = !answer;
            break;
        case REXA_OP_BLOCK_BITMAP: {
            // Layout: the number of blocks, 64 words holding 256 one-byte block numbers, then 8
            // words of bits per block, so that equal blocks can be shared. For 0x0441 the high
            // byte 4 selects the lowest byte of the second index word, and the low byte 0x41 then
            // selects word 2, bit 1 of that block.
            size_t blocks = set[0];
            if (ch < 65536) {
                unsigned hi = ch >> 8;
                unsigned block = (set[1 + hi / 4] >> (8 * (hi & 3))) & 255;
                const REXA_CODE *bits = set + 1 + 64 + (size_t)block * 8;
                if ((bits[(ch & 255) >> 5] >> (ch & 31)) & 1)
                    return answer;
            }
            // Characters from 65536 up miss the item but still have to step over all of it.
            set += 1 + 64 + blocks * 8;
            break;
        }
        default:
            return false;
        }
    }
}

// ---- The data stack ----

// Makes room for n more bytes above the used part; false when the stack cannot grow.
bool reserve(REXA_State *state, size_t n)
{
    size_t needed;
    if (__builtin_add_overflow(state->data_stack_base, n, &needed))
        return false;
    if (needed <= state->data_stack_size)
        return true;
    // Grows by a quarter plus 1024 bytes beyond the need, so that deep matches do not reallocate
    // for each record: a need of 1000 gives 2274.
    size_t size;
    if (__builtin_add_overflow(needed, needed / 4, &size) ||
        __builtin_add_overflow(size, (size_t)1024, &size))
        return false;
    // This may move the stack. A Context pointer held across a call of reserve has to be computed
    // again from its byte position.
    void *grown = realloc(state->data_stack, size);
    if (grown == nullptr)
        return false;
    state->data_stack = (char *)grown;
    state->data_stack_size = size;
    return true;
}

// Saved mark slots: slots 0 .. lastmark, and only when lastmark > 0.
inline size_t marks_bytes(Ov_ssize_t lastmark)
{
    // A lastmark of 3 means four slots to save. With only slot 0 set no group is complete, so
    // nothing is saved.
    return lastmark > 0 ? (size_t)(lastmark + 1) * sizeof(const char *) : 0;
}

// The one-byte stand-in for the data of an empty subject without storage.
const char empty_subject[2] = {0, 0};

// Runs the signal handlers; false when one raised. A handler is code of the program and may
// have resized or moved a mutable subject: the match cannot go on over it then.
bool signals_checked(const REXA_State *state)
{
    if (OvErr_CheckSignals() < 0)
        return false;
    OvObject *s = state->string;
    // Unicode and str subjects are taken as unchangeable; any other buffer is asked again for its
    // address and size.
    if (s == nullptr || OvUnicode_Check(s) || OvString_Check(s))
        return true;
    OvBufferProcs *procs = Ov_TYPE(s)->tp_as_buffer;
    void *p = nullptr;
    Ov_ssize_t bytes = -1;
    if (procs != nullptr && procs->bf_getreadbuffer != nullptr && procs->bf_getsegcount != nullptr &&
        procs->bf_getsegcount(s, nullptr) == 1)
        bytes = procs->bf_getreadbuffer(s, 0, &p);
    if (p == nullptr)
        p = (void *)empty_subject;
    // The buffer may have grown, but it has to start at the same address and still reach the end
    // of the matched range.
    if (bytes >= 0 && (const char *)p == state->beginning && bytes >= state->end - state->beginning)
        return true;
    // Drops whatever the buffer call may have raised, so that the error below is the one reported.
    OvErr_Clear();
    OvErr_SetString(OvExc_RuntimeError, "the subject changed during the match");
    return false;
}

// ---- The match loop ----

// What the parent does when a child record finishes.
enum Resume : int {
    // Only for the root record, which has no parent to resume.
    RESUME_NONE = 0,
    RESUME_GREEDY_MIN = 1,      // greedy repeat end, below min
    RESUME_GREEDY_MORE = 2,     // greedy repeat end, one more iteration
    RESUME_GREEDY_TAIL = 3,     // greedy repeat end, the tail
    RESUME_LAZY_MIN = 4,        // lazy repeat end, below min
    RESUME_LAZY_TAIL = 5,       // lazy repeat end, the tail
    RESUME_LAZY_MORE = 6,       // lazy repeat end, one more iteration
    RESUME_REPEAT = 7,          // general repeat
    RESUME_CHARS_LITERAL = 8,   // greedy one-character repeat, tail after a literal check
    RESUME_CHARS = 9,           // greedy one-character repeat, tail
    RESUME_CHARS_LAZY = 10,     // lazy one-character repeat, tail
    RESUME_ALTERNATIVE = 11,    // alternation
    RESUME_LOOK = 12,           // lookaround
    RESUME_NOT_LOOK = 13,       // negative lookaround
    // Counting an item that has no fast loop: one child per repetition.
    RESUME_COUNT_GREEDY = 14,   // up to the greedy repeat's max
    RESUME_COUNT_LAZY_MIN = 15, // up to the lazy repeat's min
    RESUME_COUNT_LAZY_ONE = 16, // one more for the lazy repeat
};

// One suspended or running sub-match. Records are raw stack memory with no constructor run, so a
// field means something only after the code has stored it; ptr and pattern are written when the
// record pushes a child. The union works because a record needs one member at a time: counted
// while counting, chr once a literal tail is known, repeat for repeats and their ends.
template <typename CH>
struct Context {
    Ov_ssize_t parent;  // byte position of the parent record, -1 for the root
    int resume;         // what the parent does when this record finishes
    const CH *ptr;
    const REXA_CODE *pattern;
    Ov_ssize_t count;
    Ov_ssize_t lastmark;
    Ov_ssize_t lastindex;
    union {
        REXA_Repeat *repeat;
        REXA_CODE chr;
        Ov_ssize_t counted;  // characters counted so far by a counting child
    } u;
};

inline bool fast_item(REXA_CODE op)
{
    // Has to agree with the cases of count_fast: an op listed only here would be counted there as
    // zero repetitions. Other items, such as a category, are counted with one child per
    // repetition.
    switch (op) {
    case REXA_OP_SET:
    case REXA_OP_ANY_BUT_NEWLINE:
    case REXA_OP_ANY_CHAR:
    case REXA_OP_LITERAL:
    case REXA_OP_LITERAL_NOCASE:
    case REXA_OP_NOT_LITERAL:
    case REXA_OP_NOT_LITERAL_NOCASE:
        return true;
    default:
        return false;
    }
}

// How far a count for a one-character repeat at pattern may go: to its max, to its min, or
// one character.
inline REXA_CODE count_maximum(int mode, const REXA_CODE *pattern)
{
    // In a one-character repeat, pattern[2] is the minimum, pattern[3] the maximum and pattern[4]
    // the start of the item.
    return mode == RESUME_COUNT_GREEDY ? pattern[3] : mode == RESUME_COUNT_LAZY_MIN ? pattern[2] : 1;
}

// The end of a run of at most `maximum` characters from ptr (MAXREPEAT: no bound).
template <typename CH>
inline const CH *limit_for(const CH *ptr, const CH *end, REXA_CODE maximum)
{
    // Compares lengths, so that no pointer past the end of the subject is formed. With 10
    // characters left, a maximum of 3 gives ptr + 3 and a maximum of 50 gives end.
    if (maximum != REXA_MAXREPEAT && (Ov_ssize_t)maximum < end - ptr)
        return ptr + maximum;
    return end;
}

// Repetitions of a fast one-character item from ptr up to limit.
template <typename CH>
Ov_ssize_t count_fast(const REXA_State *state, const REXA_CODE *item, const CH *ptr, const CH *limit)
{
    const CH *p = ptr;
    if (p >= limit)
        return 0;
    // Only the literal cases use this word; a set keeps its skip there and its items from item +
    // 2.
    REXA_CODE c = item[1];
    REXA_LowerFunc lower = state->lower;
    switch (item[0]) {
    case REXA_OP_SET:
        while (p < limit && in_set(item + 2, *p))
            p++;
        break;
    case REXA_OP_ANY_BUT_NEWLINE:
        while (p < limit && *p != '\n')
            p++;
        break;
    case REXA_OP_ANY_CHAR:
        // Any character will do, so the run reaches the limit without a look at the subject.
        p = limit;
        break;
    case REXA_OP_LITERAL:
        while (p < limit && *p == c)
            p++;
        break;
    case REXA_OP_LITERAL_NOCASE:
        while (p < limit && lower(*p) == c)
            p++;
        break;
    case REXA_OP_NOT_LITERAL:
        while (p < limit && *p != c)
            p++;
        break;
    case REXA_OP_NOT_LITERAL_NOCASE:
        while (p < limit && lower(*p) != c)
            p++;
        break;
    }
    return p - ptr;
}

// The word class of the character at p for a word-edge test, by position code family.
template <typename CH>
inline bool word_at(REXA_CODE family, const CH *p)
{
    unsigned ch = *p;
    // Family 0 is ASCII, 1 the locale, anything else Unicode.
    if (family == 0)
        return ascii_has(ch, CLASS_WORD);
    if (family == 1)
        return locale_word(ch);
    return unicode_word(ch);
}

template <typename CH>
bool at_position(const REXA_State *state, const CH *ptr, REXA_CODE code)
{
    // This is the start of the subject, not of the search: a match tried from position 3 can look
    // at character 2, and a text-start test fails there. The end is the clamped end position.
    const CH *beginning = (const CH *)state->beginning;
    const CH *end = (const CH *)state->end;
    switch (code) {
    case REXA_AT_TEXT_START:
    case REXA_AT_ABSOLUTE_START:
        return ptr == beginning;
    case REXA_AT_LINE_START:
        return ptr == beginning || ptr[-1] == '\n';
    case REXA_AT_TEXT_END:
        // Also true just before a line feed that is the last character.
        return ptr == end || (end - ptr == 1 && *ptr == '\n');
    case REXA_AT_LINE_END:
        return ptr == end || (ptr < end && *ptr == '\n');
    case REXA_AT_ABSOLUTE_END:
        return ptr == end;
    case REXA_AT_WORD_EDGE:
    case REXA_AT_NOT_WORD_EDGE:
    case REXA_AT_LOCALE_WORD_EDGE:
    case REXA_AT_LOCALE_NOT_WORD_EDGE:
    case REXA_AT_UNICODE_WORD_EDGE:
    case REXA_AT_UNICODE_NOT_WORD_EDGE: {
        // An empty subject has no word edge and no non-edge either: both tests fail.
        if (end == beginning)
            return false;
        REXA_CODE family = (code - REXA_AT_WORD_EDGE) / 2;
        if (code >= REXA_AT_LOCALE_WORD_EDGE)
            family = (code - REXA_AT_LOCALE_WORD_EDGE) / 2 + 1;
        bool edge_wanted = code == REXA_AT_WORD_EDGE || code == REXA_AT_LOCALE_WORD_EDGE ||
                           code == REXA_AT_UNICODE_WORD_EDGE;
        // Outside the subject counts as not a word character, so a word at either end of the
        // subject has an edge there.
        bool before = ptr > beginning && word_at(family, ptr - 1);
        bool here = ptr < end && word_at(family, ptr);
        return edge_wanted ? before != here : before == here;
    }
    }
    return false;
}

template <typename CH>
Ov_ssize_t run(REXA_State *state, const REXA_CODE *code)
{
    typedef Context<CH> Ctx;
    const CH *const beginning = (const CH *)state->beginning;
    const CH *const end = (const CH *)state->end;
    // On every way out, the repeat and the stack height go back to what they were on entry.
    REXA_Repeat *const outer_repeat = state->repeat;
    const size_t base = state->data_stack_base;

    const CH *ptr;
    const REXA_CODE *pattern;
    // Points into the data stack and goes stale when the stack grows; ctx_pos is the value that
    // stays good.
    Ctx *ctx;
    Ov_ssize_t ctx_pos = -1;
    Ov_ssize_t result = 0;
    Ov_ssize_t status = 0;
    int resume = RESUME_NONE;
    // Tells the shared counting code which label to return to. It is a local, so it is set again
    // from the child's resume code after a child has run.
    int count_mode = RESUME_NONE;
    const REXA_CODE *child;
    unsigned steps = 0;
    Ov_ssize_t n;
    REXA_Repeat *rep;

#define AT(pos) ((Ctx *)(state->data_stack + (pos)))
    // Suspends the current record and runs `to` as a child that resumes it with `how`.
#define RUN_CHILD(how, to)      \
    do {                        \
        resume = (how);         \
        child = (to);           \
        goto push_child;        \
    } while (0)

    // The root record.
    child = code;
    resume = RESUME_NONE;

push_child:
    // The root has no parent whose position would need saving. Otherwise finish reloads both
    // values from the record when the child ends.
    if (ctx_pos >= 0) {
        ctx->ptr = ptr;
        ctx->pattern = pattern;
    }
    if (Ov_UNLIKELY(!reserve(state, sizeof(Ctx)))) {
        if (resume == RESUME_REPEAT) {
            // The repeat record has no child yet that would free it.
            state->repeat = ctx->u.repeat->previous;
            OvObject_Free(ctx->u.repeat);
        }
        status = REXA_ERROR_MEMORY;
        goto abort;
    }
    {
        // The new record goes on top of whatever the parent has saved on the stack, such as marks.
        Ov_ssize_t pos = (Ov_ssize_t)state->data_stack_base;
        state->data_stack_base += sizeof(Ctx);
        ctx = AT(pos);
        ctx->parent = ctx_pos;
        ctx->resume = resume;
        ctx_pos = pos;
    }
    pattern = child;
    // A child starts at state->ptr, not at the parent's ptr, so the code stores the wanted
    // position before each RUN_CHILD.
    ptr = (const CH *)state->ptr;
    // Entering a record: the hints' minimum length rejects it at once.
    if (pattern[0] == REXA_OP_HINTS) {
        if (pattern[3] != 0 && end - ptr < (Ov_ssize_t)pattern[3])
            goto fail;
        pattern += 1 + pattern[1];
    }

instructions:
    for (;;) {
        // Looks for signals once in 4096 instructions. The counter belongs to this call of run and
        // is shared by all its records, so many short children add up too.
        if (Ov_UNLIKELY((++steps & 4095) == 0) && !signals_checked(state)) {
            status = REXA_ERROR_INTERRUPTED;
            goto abort;
        }
        switch (pattern[0]) {
        case REXA_OP_FAIL:
            goto fail;

        case REXA_OP_SUCCEED:
            // Leaves the end position where the parent record, or the caller of run, reads it.
            state->ptr = (const char *)ptr;
            goto succeed;

        case REXA_OP_ANY_BUT_NEWLINE:
            if (ptr >= end || *ptr == '\n')
                goto fail;
            ptr++;
            pattern += 1;
            break;

        case REXA_OP_ANY_CHAR:
            if (ptr >= end)
                goto fail;
            ptr++;
            pattern += 1;
            break;

        case REXA_OP_CATEGORY:
            if (ptr >= end || !in_category(pattern[1], *ptr))
                goto fail;
            ptr++;
            pattern += 2;
            break;

        case REXA_OP_LITERAL:
            if (ptr >= end || *ptr != pattern[1])
                goto fail;
            ptr++;
            pattern += 2;
            break;

        case REXA_OP_NOT_LITERAL:
            if (ptr >= end || *ptr == pattern[1])
                goto fail;
            ptr++;
            pattern += 2;
            break;

        case REXA_OP_LITERAL_NOCASE:
            if (ptr >= end || state->lower(*ptr) != state->lower(pattern[1]))
                goto fail;
            ptr++;
            pattern += 2;
            break;

        case REXA_OP_NOT_LITERAL_NOCASE:
            if (ptr >= end || state->lower(*ptr) == state->lower(pattern[1]))
                goto fail;
            ptr++;
            pattern += 2;
            break;

        case REXA_OP_SET:
            if (ptr >= end || !in_set(pattern + 2, *ptr))
                goto fail;
            ptr++;
            // A skip word counts from its own place, hence the added 1 for the op before it; the
            // other skips in the program work the same way.
            pattern += 1 + pattern[1];
            break;

        case REXA_OP_SET_NOCASE:
            if (ptr >= end || !in_set(pattern + 2, state->lower(*ptr)))
                goto fail;
            ptr++;
            pattern += 1 + pattern[1];
            break;

        case REXA_OP_POSITION:
            if (!at_position(state, ptr, pattern[1]))
                goto fail;
            pattern += 2;
            break;

        case REXA_OP_JUMP:
        case REXA_OP_HINTS:
            pattern += 1 + pattern[1];
            break;

        case REXA_OP_MARK: {
            REXA_CODE i = pattern[1];
            // Even slots open a group and odd slots close it. Closing slot 3 makes lastindex 3 / 2
            // + 1 = 2, so groups count from 1 there.
            if (i & 1)
                state->lastindex = i / 2 + 1;
            if ((Ov_ssize_t)i > state->lastmark) {
                // Clears the slots passed over. With lastmark 1 and mark 4, slots 2 and 3 may hold
                // pointers from an abandoned path and must read as unset.
                for (Ov_ssize_t j = state->lastmark + 1; j < (Ov_ssize_t)i; j++)
                    state->mark[j] = nullptr;
                state->lastmark = i;
            }
            state->mark[i] = (const char *)ptr;
            pattern += 2;
            break;
        }

        case REXA_OP_BACKREF:
        case REXA_OP_BACKREF_NOCASE: {
            Ov_ssize_t g = pattern[1];
            // Slots above lastmark are stale. Group 1 uses slots 2 and 3, so lastmark has to be at
            // least 3.
            if (2 * g >= state->lastmark)
                goto fail;
            const CH *from = (const CH *)state->mark[2 * g];
            const CH *to = (const CH *)state->mark[2 * g + 1];
            if (from == nullptr || to == nullptr || to < from)
                goto fail;
            // Checked once for the whole group, so the loops below need no test for the end.
            if (end - ptr < to - from)
                goto fail;
            if (pattern[0] == REXA_OP_BACKREF) {
                for (; from < to; from++, ptr++)
                    if (*ptr != *from)
                        goto fail;
            } else {
                for (; from < to; from++, ptr++)
                    if (state->lower(*ptr) != state->lower(*from))
                        goto fail;
            }
            pattern += 2;
            break;
        }

        case REXA_OP_IF_GROUP: {
            Ov_ssize_t g = pattern[1];
            bool captured = 2 * g < state->lastmark && state->mark[2 * g] != nullptr &&
                            state->mark[2 * g + 1] != nullptr &&
                            state->mark[2 * g + 1] >= state->mark[2 * g];
            // A captured group goes on right after the skip word; otherwise the skip leads to the
            // other branch.
            pattern = captured ? pattern + 3 : pattern + 1 + pattern[2];
            break;
        }

        case REXA_OP_LOOKAROUND:
            if (ptr - beginning < (Ov_ssize_t)pattern[2])
                goto fail;
            // pattern[2] is how far back the assertion starts: with 2, a test at offset 5 runs
            // from offset 3. A plain lookahead has 0.
            state->ptr = (const char *)(ptr - pattern[2]);
            RUN_CHILD(RESUME_LOOK, pattern + 3);

        case REXA_OP_NOT_LOOKAROUND:
            // Too close to the start for the inner pattern to fit, so the negative assertion holds
            // and the match goes on behind it.
            if (ptr - beginning >= (Ov_ssize_t)pattern[2]) {
                ctx->lastmark = state->lastmark;
                ctx->lastindex = state->lastindex;
                state->ptr = (const char *)(ptr - pattern[2]);
                RUN_CHILD(RESUME_NOT_LOOK, pattern + 3);
            }
            pattern += 1 + pattern[1];
            break;

        case REXA_OP_ALTERNATION: {
            ctx->lastmark = state->lastmark;
            ctx->lastindex = state->lastindex;
            ctx->count = 0;
            // Inside a repeat a failed alternative may overwrite marks of an earlier iteration, so
            // their values are copied as well. Elsewhere lastmark alone is put back. ctx->count
            // records whether a copy was planned.
            if (state->repeat != nullptr) {
                size_t bytes = marks_bytes(state->lastmark);
                if (bytes != 0) {
                    if (!reserve(state, bytes)) {
                        status = REXA_ERROR_MEMORY;
                        goto abort;
                    }
                    // reserve may have moved the stack.
                    ctx = AT(ctx_pos);
                    memcpy(state->data_stack + state->data_stack_base, state->mark, bytes);
                    state->data_stack_base += bytes;
                }
                ctx->count = 1;
            }
            pattern += 1;
            goto next_alternative;
        }

        case REXA_OP_REPEAT:
            rep = (REXA_Repeat *)OvObject_Malloc(sizeof(REXA_Repeat));
            if (rep == nullptr) {
                OvErr_NoMemory();
                goto fail;
            }
            // Starts at -1 because the child begins at the repeat's end instruction, not at the
            // body: the first arrival there makes it 0 completed iterations. With a minimum of 2,
            // arrivals 0 and 1 run the body and arrival 2 is free to go on.
            rep->count = -1;
            // From here pattern[1] is the minimum, pattern[2] the maximum, and the body starts at
            // pattern + 3.
            rep->pattern = pattern + 1;
            rep->last = nullptr;
            rep->previous = state->repeat;
            state->repeat = rep;
            // The record that ran this op owns rep; it is freed when its child finishes, or at
            // abort.
            ctx->u.repeat = rep;
            state->ptr = (const char *)ptr;
            RUN_CHILD(RESUME_REPEAT, pattern + 1 + pattern[1]);

        case REXA_OP_REPEAT_END_GREEDY:
        case REXA_OP_REPEAT_END_LAZY: {
            rep = state->repeat;
            if (rep == nullptr) {
                status = REXA_ERROR_STATE;
                goto abort;
            }
            state->ptr = (const char *)ptr;
            // Iterations completed so far; the record keeps the number so that a failing path can
            // set rep->count back.
            Ov_ssize_t c = rep->count + 1;
            ctx->u.repeat = rep;
            ctx->count = c;
            if (c < (Ov_ssize_t)rep->pattern[1]) {
                rep->count = c;
                RUN_CHILD(pattern[0] == REXA_OP_REPEAT_END_GREEDY ? RESUME_GREEDY_MIN : RESUME_LAZY_MIN,
                          rep->pattern + 3);
            }
            ctx->lastmark = state->lastmark;
            ctx->lastindex = state->lastindex;
            if (pattern[0] == REXA_OP_REPEAT_END_LAZY) {
                // Lazy: try what follows first. The tail lies outside this repeat, so an end
                // instruction in it has to find the enclosing one.
                state->repeat = rep->previous;
                RUN_CHILD(RESUME_LAZY_TAIL, pattern + 1);
            }
            REXA_CODE max = rep->pattern[2];
            // Another iteration starts only if the position has moved since the last one started;
            // a body that can match nothing would otherwise loop forever.
            if ((c < (Ov_ssize_t)max || max == REXA_MAXREPEAT) && state->ptr != rep->last) {
                size_t bytes = marks_bytes(state->lastmark);
                if (!reserve(state, bytes + sizeof(const void *))) {
                    status = REXA_ERROR_MEMORY;
                    goto abort;
                }
                ctx = AT(ctx_pos);
                // Pushes the marks and then rep->last above the record. RESUME_GREEDY_MORE pops
                // them in the reverse order.
                memcpy(state->data_stack + state->data_stack_base, state->mark, bytes);
                memcpy(state->data_stack + state->data_stack_base + bytes, &rep->last,
                       sizeof(const void *));
                state->data_stack_base += bytes + sizeof(const void *);
                rep->count = c;
                rep->last = state->ptr;
                RUN_CHILD(RESUME_GREEDY_MORE, rep->pattern + 3);
            }
            goto greedy_tail;
        }

        case REXA_OP_REPEAT_CHAR_GREEDY:
            // Each repetition takes a character, so fewer characters left than the minimum cannot
            // succeed.
            if ((Ov_ssize_t)pattern[2] > end - ptr)
                goto fail;
            state->ptr = (const char *)ptr;
            count_mode = RESUME_COUNT_GREEDY;
            goto count_start;

        case REXA_OP_REPEAT_CHAR_LAZY:
            if ((Ov_ssize_t)pattern[2] > end - ptr)
                goto fail;
            state->ptr = (const char *)ptr;
            // Nothing is required, so the tail can be tried before any character is counted.
            if (pattern[2] == 0) {
                n = 0;
                goto lazy_counted;
            }
            count_mode = RESUME_COUNT_LAZY_MIN;
            goto count_start;

        default:
            status = REXA_ERROR_ILLEGAL;
            goto abort;
        }
    }

next_alternative:
    // pattern: the skip word of the next alternative to try; ptr: the record's position.
    for (; pattern[0] != 0; pattern += pattern[0]) {
        // An alternative that starts with a literal or a set is ruled out by one look at the next
        // character, without the cost of a child.
        if (pattern[1] == REXA_OP_LITERAL && (ptr >= end || *ptr != pattern[2]))
            continue;
        if (pattern[1] == REXA_OP_SET && (ptr >= end || !in_set(pattern + 3, *ptr)))
            continue;
        state->ptr = (const char *)ptr;
        RUN_CHILD(RESUME_ALTERNATIVE, pattern + 1);
    }
    goto fail;

greedy_tail:
    // Runs what follows the repeat with the enclosing repeat in force; RESUME_GREEDY_TAIL puts
    // this one back if that fails.
    rep = ctx->u.repeat;
    state->repeat = rep->previous;
    RUN_CHILD(RESUME_GREEDY_TAIL, pattern + 1);

count_start:
    // Counts the repetitions of the item of the one-character repeat at pattern from ptr, for
    // count_mode: with the item's fast loop, or one child per repetition.
    if (fast_item(pattern[4])) {
        n = count_fast(state, pattern + 4, ptr, limit_for(ptr, end, count_maximum(count_mode, pattern)));
        goto counted;
    }
    ctx->u.counted = 0;

count_next:
    // Counting by children: ctx->u.counted characters passed so far from ptr.
    {
        // Each child matches the item once from here; its resume case adds the progress and comes
        // back until the limit is reached or an item fails.
        const CH *at = ptr + ctx->u.counted;
        if (at < limit_for(ptr, end, count_maximum(count_mode, pattern))) {
            state->ptr = (const char *)at;
            RUN_CHILD(count_mode, pattern + 4);
        }
    }
    n = ctx->u.counted;

counted:
    if (count_mode == RESUME_COUNT_GREEDY)
        goto greedy_counted;
    if (count_mode == RESUME_COUNT_LAZY_MIN)
        goto lazy_min_counted;
    goto lazy_one_counted;

greedy_counted:
    // ptr: where the repeat starts; n: the characters it can take.
    ptr += n;
    if (n < (Ov_ssize_t)pattern[2])
        goto fail;
    {
        const REXA_CODE *tail = pattern + 1 + pattern[1];
        // Nothing follows in this program, so the longest run is the answer and no child is
        // needed.
        if (tail[0] == REXA_OP_SUCCEED) {
            state->ptr = (const char *)ptr;
            goto succeed;
        }
        ctx->lastmark = state->lastmark;
        ctx->lastindex = state->lastindex;
        ctx->count = n;
        if (tail[0] != REXA_OP_LITERAL)
            goto chars_try;
        ctx->u.chr = tail[1];
    }

chars_literal:
    // Give back characters until the tail's literal can follow.
    {
        Ov_ssize_t min = pattern[2];
        REXA_CODE c = ctx->u.chr;
        // For a* followed by 'a' on "aaa", the run takes 3 and ends at the end of the subject;
        // giving back one puts ptr on the last 'a', and the tail is tried with count 2. Going
        // below the minimum fails the record.
        while (ptr >= end || *ptr != c) {
            if (ctx->count <= min)
                goto fail;
            ptr--;
            ctx->count--;
        }
        state->ptr = (const char *)ptr;
        RUN_CHILD(RESUME_CHARS_LITERAL, pattern + 1 + pattern[1]);
    }

chars_try:
    state->ptr = (const char *)ptr;
    RUN_CHILD(RESUME_CHARS, pattern + 1 + pattern[1]);

lazy_min_counted:
    if (n < (Ov_ssize_t)pattern[2])
        goto fail;
    ptr += n;

lazy_counted:
    // With nothing after the repeat, the fewest characters win.
    if (pattern[1 + pattern[1]] == REXA_OP_SUCCEED) {
        state->ptr = (const char *)ptr;
        goto succeed;
    }
    ctx->lastmark = state->lastmark;
    ctx->lastindex = state->lastindex;
    ctx->count = n;

lazy_try:
    // ctx->count is the number already taken; it may reach the maximum, and only going beyond it
    // fails.
    if (pattern[3] != REXA_MAXREPEAT && ctx->count > (Ov_ssize_t)pattern[3])
        goto fail;
    state->ptr = (const char *)ptr;
    RUN_CHILD(RESUME_CHARS_LAZY, pattern + 1 + pattern[1]);

lazy_one_counted:
    // n: whether one more character can be taken.
    if (n == 0)
        goto fail;
    // Takes one more character and drops the marks the failed tail has set before trying the tail
    // again.
    ptr++;
    ctx->count++;
    state->lastmark = ctx->lastmark;
    state->lastindex = ctx->lastindex;
    goto lazy_try;

fail:
    result = 0;
    goto finish;

succeed:
    result = 1;

finish:
    // Pop the current record and resume its parent.
    {
        Ov_ssize_t parent = ctx->parent;
        int how = ctx->resume;
        // Cuts the stack at the record's own position, which also drops anything the record had
        // saved above itself.
        state->data_stack_base = (size_t)ctx_pos;
        // The root is done. Its result goes to the caller, with the end of a match in state->ptr.
        if (parent < 0) {
            state->repeat = outer_repeat;
            return result;
        }
        ctx_pos = parent;
        ctx = AT(ctx_pos);
        ptr = ctx->ptr;
        pattern = ctx->pattern;
        switch (how) {
        case RESUME_GREEDY_MIN:
        case RESUME_LAZY_MIN:
            if (result)
                goto succeed;
            // Takes back the iteration that was counted before the child ran, so that an earlier
            // choice finds the old number.
            ctx->u.repeat->count = ctx->count - 1;
            state->ptr = (const char *)ptr;
            goto fail;

        case RESUME_GREEDY_MORE: {
            rep = ctx->u.repeat;
            // rep->last comes off first, since it was pushed last. It is put back on success too;
            // the marks below it then go with the record.
            state->data_stack_base -= sizeof(const void *);
            memcpy(&rep->last, state->data_stack + state->data_stack_base, sizeof(const void *));
            if (result)
                goto succeed;
            // ctx->lastmark has not changed since the save, so this gives the same size that was
            // pushed.
            size_t bytes = marks_bytes(ctx->lastmark);
            state->data_stack_base -= bytes;
            memcpy(state->mark, state->data_stack + state->data_stack_base, bytes);
            state->lastmark = ctx->lastmark;
            state->lastindex = ctx->lastindex;
            rep->count = ctx->count - 1;
            state->ptr = (const char *)ptr;
            // One more iteration did not lead to a match, so the tail is tried from here with the
            // iterations already made.
            goto greedy_tail;
        }

        case RESUME_GREEDY_TAIL:
            if (result)
                goto succeed;
            // The tail ran with the enclosing repeat; the records below this one expect theirs to
            // be current again.
            state->repeat = ctx->u.repeat;
            state->ptr = (const char *)ptr;
            goto fail;

        case RESUME_LAZY_TAIL: {
            if (result)
                goto succeed;
            rep = ctx->u.repeat;
            state->repeat = rep;
            state->ptr = (const char *)ptr;
            state->lastmark = ctx->lastmark;
            state->lastindex = ctx->lastindex;
            REXA_CODE max = rep->pattern[2];
            Ov_ssize_t c = ctx->count;
            // The tail failed, so the lazy repeat needs another iteration, unless the maximum is
            // reached or the last iteration did not move.
            if ((c >= (Ov_ssize_t)max && max != REXA_MAXREPEAT) || state->ptr == rep->last)
                goto fail;
            if (!reserve(state, sizeof(const void *))) {
                status = REXA_ERROR_MEMORY;
                goto abort;
            }
            ctx = AT(ctx_pos);
            // Only the position is saved: if this iteration fails too, the record has no other
            // path left to try.
            memcpy(state->data_stack + state->data_stack_base, &rep->last, sizeof(const void *));
            state->data_stack_base += sizeof(const void *);
            rep->count = c;
            rep->last = state->ptr;
            RUN_CHILD(RESUME_LAZY_MORE, rep->pattern + 3);
        }

        case RESUME_LAZY_MORE:
            rep = ctx->u.repeat;
            state->data_stack_base -= sizeof(const void *);
            memcpy(&rep->last, state->data_stack + state->data_stack_base, sizeof(const void *));
            if (result)
                goto succeed;
            rep->count = ctx->count - 1;
            state->ptr = (const char *)ptr;
            goto fail;

        case RESUME_REPEAT:
            rep = ctx->u.repeat;
            // Everything after the repeat ran inside this child, so its result is final and the
            // repeat record can go.
            state->repeat = rep->previous;
            OvObject_Free(rep);
            if (result)
                goto succeed;
            goto fail;

        case RESUME_CHARS_LITERAL:
            if (result)
                goto succeed;
            state->lastmark = ctx->lastmark;
            state->lastindex = ctx->lastindex;
            // At the minimum no character may be given back; otherwise one is dropped and the
            // literal looked for again further left.
            if (ctx->count <= (Ov_ssize_t)pattern[2])
                goto fail;
            ptr--;
            ctx->count--;
            goto chars_literal;

        case RESUME_CHARS:
            if (result)
                goto succeed;
            if (ctx->count <= (Ov_ssize_t)pattern[2])
                goto fail;
            // Same retreat as for a literal tail, but each position needs a child, as nothing is
            // known about the tail's first character.
            ptr--;
            ctx->count--;
            state->lastmark = ctx->lastmark;
            state->lastindex = ctx->lastindex;
            goto chars_try;

        case RESUME_CHARS_LAZY:
            if (result)
                goto succeed;
            // The tail failed, so one more character is counted from the same place: a count of 1
            // moves on, a count of 0 fails the record.
            state->ptr = (const char *)ptr;
            count_mode = RESUME_COUNT_LAZY_ONE;
            goto count_start;

        case RESUME_ALTERNATIVE:
            if (result)
                goto succeed;
            if (ctx->count) {
                size_t bytes = marks_bytes(ctx->lastmark);
                // Copied without popping, because the next alternative may need the saved marks
                // again; they go when the record ends.
                memcpy(state->mark, state->data_stack + state->data_stack_base - bytes, bytes);
            }
            state->lastmark = ctx->lastmark;
            state->lastindex = ctx->lastindex;
            pattern += pattern[0];
            goto next_alternative;

        case RESUME_LOOK:
            // On success the match goes on at the parent's own ptr, so the assertion takes no
            // characters; the marks set inside it stay.
            if (!result)
                goto fail;
            pattern += 1 + pattern[1];
            goto instructions;

        case RESUME_NOT_LOOK:
            // The inner pattern matched, which is what a negative assertion forbids.
            if (result)
                goto fail;
            state->lastmark = ctx->lastmark;
            state->lastindex = ctx->lastindex;
            pattern += 1 + pattern[1];
            goto instructions;

        case RESUME_COUNT_GREEDY:
        case RESUME_COUNT_LAZY_MIN:
        case RESUME_COUNT_LAZY_ONE:
            count_mode = how;
            // Goes on only if the child moved forward; an item that matched without taking a
            // character would otherwise be counted forever.
            if (result && (const CH *)state->ptr > ptr + ctx->u.counted) {
                ctx->u.counted = (const CH *)state->ptr - ptr;
                goto count_next;
            }
            n = ctx->u.counted;
            goto counted;
        }
        status = REXA_ERROR_STATE;
        goto abort;
    }

abort:
    // An error ends the whole match: free the repeat records of the records still open.
    for (Ov_ssize_t pos = ctx_pos; pos >= 0;) {
        Ctx *c = AT(pos);
        if (c->resume == RESUME_REPEAT && c->parent >= 0)
            OvObject_Free(AT(c->parent)->u.repeat);
        pos = c->parent;
    }
    state->repeat = outer_repeat;
    state->data_stack_base = base;
    // After a failed allocation the whole stack is given back, with pointer, size and height
    // cleared together so that a later reserve starts from nothing.
    if (status == REXA_ERROR_MEMORY) {
        free(state->data_stack);
        state->data_stack = nullptr;
        state->data_stack_size = 0;
        state->data_stack_base = 0;
    }
    return status;
#undef AT
#undef RUN_CHILD
}

}  // namespace

namespace {

template <typename CH>
Ov_ssize_t search_in(REXA_State *state, const REXA_CODE *code)
{
    const CH *ptr = (const CH *)state->start;
    const CH *const end = (const CH *)state->end;
    // state_init clamps both ends separately, so the start may lie behind the end; no match is
    // possible then.
    if (ptr > end)
        return 0;

    REXA_CODE flags = 0;
    Ov_ssize_t min = 0;
    REXA_CODE prefix_len = 0, prefix_skip = 0;
    const REXA_CODE *prefix = nullptr, *overlap = nullptr, *charset = nullptr;
    // The hints: code[2] holds the flags and code[3] the minimum length. For a prefix, code[5] is
    // its length, code[6] how many of its characters need no second check, and the prefix and its
    // overlap table follow; for a charset, its items start at code[5].
    if (code[0] == REXA_OP_HINTS) {
        flags = code[2];
        min = code[3];
        if (min != 0 && end - ptr < min)
            return 0;
        if (flags & REXA_HINT_PREFIX) {
            prefix_len = code[5];
            prefix_skip = code[6];
            prefix = code + 7;
            overlap = prefix + prefix_len;
        } else if (flags & REXA_HINT_CHARSET) {
            charset = code + 5;
        }
        code += 1 + code[1];
    }

    Ov_ssize_t status;
    if (prefix_len > 1) {
        // Scan for the prefix, the overlap table telling how much of it is still matched
        // after a mismatch.
        REXA_CODE i = 0;
        // For the prefix "aab" with overlaps 0, 1, 0 on the text "aaab": after "aa" the third 'a'
        // is not 'b', so i falls to 1, matches and becomes 2; then 'b' completes the prefix with
        // ptr at 3, and the start is 3 + 1 - 3 = 1. The subject is never read backwards.
        for (; ptr < end; ptr++) {
            REXA_CODE ch = *ptr;
            while (i > 0 && ch != prefix[i])
                i = overlap[i - 1];
            if (ch != prefix[i])
                continue;
            if (++i < prefix_len)
                continue;
            state->start = (const char *)(ptr + 1 - prefix_len);
            state->ptr = (const char *)(ptr + 1 - prefix_len + prefix_skip);
            // The hint says that the literal is the entire pattern, so there is nothing left to
            // run.
            if (flags & REXA_HINT_LITERAL)
                return 1;
            // Each literal takes two words of the program, so this skips the prefix_skip literals
            // already compared; state->ptr was moved past them to match.
            status = run<CH>(state, code + 2 * (size_t)prefix_skip);
            // A match and an error both end the search; only 0 moves on.
            if (status != 0)
                return status;
            // The end of this occurrence may be the beginning of the next, so the scan keeps the
            // overlapping part.
            i = overlap[prefix_len - 1];
        }
        return 0;
    }

    if (code[0] == REXA_OP_LITERAL) {
        REXA_CODE c = code[1];
        for (;;) {
            while (ptr < end && *ptr != c)
                ptr++;
            if (ptr >= end)
                return 0;
            state->start = (const char *)ptr;
            // The first literal is already compared, so the run starts behind it, both in the
            // subject and in the program.
            state->ptr = (const char *)(ptr + 1);
            if (flags & REXA_HINT_LITERAL)
                return 1;
            status = run<CH>(state, code + 2);
            if (status != 0)
                return status;
            ptr++;
        }
    }

    if (charset != nullptr) {
        for (;;) {
            while (ptr < end && !in_set(charset, *ptr))
                ptr++;
            if (ptr >= end)
                return 0;
            // The set only tells whether a match can start here. It takes no character, so the
            // whole program runs from ptr.
            state->start = state->ptr = (const char *)ptr;
            status = run<CH>(state, code);
            if (status != 0)
                return status;
            ptr++;
        }
    }

    // Every start position from which a match can still fit.
    const CH *last = min > 1 ? end - min : end;
    // With 10 characters and a minimum of 3 the last start tried is 7. The test comes after the
    // run, so an empty subject still gets one attempt, which a pattern that can match nothing
    // needs.
    for (;;) {
        state->start = state->ptr = (const char *)ptr;
        status = run<CH>(state, code);
        if (status != 0 || ptr >= last)
            return status;
        ptr++;
    }
}

}  // namespace

namespace rexa {

unsigned lower_ascii(unsigned ch) { return ch < 128 ? ascii.lower[ch] : ch; }

// tolower is defined for unsigned char values, so larger characters are returned unchanged.
unsigned lower_locale(unsigned ch) { return ch < 256 ? (unsigned)tolower((int)ch) : ch; }

unsigned lower_unicode(unsigned ch)
{
    // The case records cover 16-bit values only.
    if (ch > 0xFFFF)
        return ch;
    const OvCharTypeRecord *rec = _OvUnicode_CharType((Ov_UCS2)ch);
    return _OvUnicode_MapCase(rec, rec->lower, (Ov_UCS2)ch);
}

REXA_LowerFunc lower_for(int flags)
{
    // The locale flag wins when both flags are set.
    if (flags & REXA_FLAG_LOCALE)
        return lower_locale;
    if (flags & REXA_FLAG_UNICODE)
        return lower_unicode;
    return lower_ascii;
}

int get_subject(OvObject *string, const char **data, Ov_ssize_t *length, int *charsize)
{
    if (OvUnicode_Check(string)) {
        *data = (const char *)OvUnicode_AS_UNICODE(string);
        *length = OvUnicode_GET_SIZE(string);
        *charsize = 2;
    } else {
        OvBufferProcs *procs = Ov_TYPE(string)->tp_as_buffer;
        // Only a buffer in one piece will do, since the engine walks it with plain pointers.
        if (procs == nullptr || procs->bf_getreadbuffer == nullptr ||
            procs->bf_getsegcount == nullptr || procs->bf_getsegcount(string, nullptr) != 1) {
            OvErr_SetString(OvExc_TypeError, "expected string or buffer");
            return -1;
        }
        // The size first: a length method of a subclass may move the data.
        Ov_ssize_t size = OvObject_Size(string);
        if (size < 0)
            return -1;
        void *p = nullptr;
        Ov_ssize_t bytes = procs->bf_getreadbuffer(string, 0, &p);
        if (bytes < 0) {
            OvErr_SetString(OvExc_TypeError, "buffer has negative size");
            return -1;
        }
        // The ratio of bytes to length gives the character width: 10 bytes for length 10 is one
        // byte each, 20 bytes for length 10 is two. The bound keeps 2 * size from overflowing.
        if (OvString_Check(string) || bytes == size) {
            *charsize = 1;
        } else if (size <= OV_SSIZE_T_MAX / 2 && bytes == 2 * size) {
            *charsize = 2;
        } else {
            OvErr_SetString(OvExc_TypeError, "buffer size mismatch");
            return -1;
        }
        *data = (const char *)p;
        *length = size;
        if (*charsize == 1 && bytes < size) {
            // A str subclass may claim a length its data does not have.
            *length = bytes;
        }
    }
    // The engine compares and subtracts these pointers, so a null address is replaced by a real
    // one of length 0.
    if (*data == nullptr) {
        *data = empty_subject;
        *length = 0;
    }
    return 0;
}

int state_init(REXA_State *state, int flags, OvObject *string, Ov_ssize_t start, Ov_ssize_t end)
{
    // Zeroing comes before the subject is examined, so a failure leaves a state with no subject
    // and no stack.
    memset(state, 0, sizeof *state);
    state->lastmark = -1;
    state->lastindex = -1;
    const char *data;
    Ov_ssize_t length;
    int charsize;
    if (get_subject(string, &data, &length, &charsize) < 0)
        return -1;
    // Positions out of range are clamped, not refused: -2 becomes 0, and 99 on a subject of 5
    // becomes 5.
    if (start < 0)
        start = 0;
    else if (start > length)
        start = length;
    if (end < 0)
        end = 0;
    else if (end > length)
        end = length;
    state->charsize = charsize;
    state->beginning = data;
    // Positions count characters and pointers count bytes: position 3 with two-byte characters is
    // byte offset 6.
    state->start = data + start * charsize;
    state->end = data + end * charsize;
    state->ptr = state->start;
    // The state holds its own reference until state_fini, because its pointers lead into the
    // subject's data.
    Ov_INCREF(string);
    state->string = string;
    state->pos = start;
    state->endpos = end;
    state->lower = lower_for(flags);
    return 0;
}

void state_reset(REXA_State *state)
{
    // Forgets the marks and the stack of an earlier attempt. The subject and the start, ptr and
    // end pointers stay, so setting where the next attempt begins is up to the caller.
    state->lastmark = -1;
    state->lastindex = -1;
    state->repeat = nullptr;
    free(state->data_stack);
    state->data_stack = nullptr;
    state->data_stack_size = 0;
    state->data_stack_base = 0;
}

void state_fini(REXA_State *state)
{
    // Ends the use of beginning, ptr, end and the marks as well, since this reference kept their
    // data alive.
    Ov_CLEAR(state->string);
    free(state->data_stack);
    state->data_stack = nullptr;
    state->data_stack_size = 0;
    state->data_stack_base = 0;
}

Ov_ssize_t match(REXA_State *state, const REXA_CODE *code)
{
    // The width found by state_init selects the instantiation; the other one would read the
    // subject in units of the wrong size.
    if (state->charsize == 1)
        return run<unsigned char>(state, code);
    return run<Ov_UCS2>(state, code);
}

Ov_ssize_t search(REXA_State *state, const REXA_CODE *code)
{
    if (state->charsize == 1)
        return search_in<unsigned char>(state, code);
    return search_in<Ov_UCS2>(state, code);
}

void set_error(Ov_ssize_t status)
{
    // The signal check has already raised its own exception, which must not be replaced. The
    // memory status comes from plain realloc failures, so its exception is set here.
    if (status == REXA_ERROR_INTERRUPTED)
        return;
    if (status == REXA_ERROR_MEMORY)
        OvErr_NoMemory();
    else
        OvErr_SetString(OvExc_RuntimeError, "internal error in regular expression engine");
}

}  // namespace rexa
