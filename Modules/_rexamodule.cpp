// The _rexa module: compiled regular expressions. compile checks a program of REXA_CODE words
// made by the library module re and keeps it in a pattern object; the pattern's methods run
// the engine (Modules/_rexaengine.cpp) and build match objects, lists and strings from it.
#include "internal/core.h"
#include "internal/modinit.h"
#include "internal/rexa.h"
#include "structmember.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

// Accepts a compiled expression only once its words have passed a structural check, then searches
// subjects with it through a REXA_State. Each run takes the state from state_init through search
// or match to state_fini; the run leaves the match bounds in start and ptr and the group bounds in
// mark. These are pointers into the subject's storage, so methods turn them into indices before
// running code that may move that storage, and call state_refresh before searching on. Match
// objects hold indices and references only, so they outlive the state, while a scanner embeds its
// state and keeps it between calls.
OV_SOURCE_FILE("Modules\\_rexamodule");

namespace {

// ---- Object records ----

struct REXA_Pattern {
    // The item count in this header is the number of code words, which sizes the trailing code
    // array.
    OvObject_VAR_HEAD
    Ov_ssize_t groups;     // capturing groups, group 0 not counted
    OvObject *groupindex;  // name -> group number, or null
    OvObject *indexgroup;  // group number -> name, or null
    OvObject *pattern;     // the source text
    // Handed to rexa::state_init for each run.
    int flags;
    // Must be null from creation on: pattern_dealloc tests it, and Pattern_Type.tp_weaklistoffset
    // points the interpreter at this field.
    OvObject *weakreflist;
    Ov_ssize_t codesize;
    // Declared with one element but allocated with codesize of them, so it has to stay the last
    // member. The words sit inside the object and need no release of their own.
    REXA_CODE code[1];
};

// Result of one successful run. Once make_match has filled it, the only field that still changes
// is the regs cache, so the indices stay fixed even if the subject is altered later.
struct REXA_Match {
    OvObject_VAR_HEAD
    OvObject *string;
    // Filled by match_get_regs on first use; the match owns this reference.
    OvObject *regs;          // cached tuple of spans, or null
    // Owned reference. The name lookups and expand go through it after the run is over.
    REXA_Pattern *pattern;
    // The search limits taken from the state, not the bounds of the match, which are in mark[0]
    // and mark[1].
    Ov_ssize_t pos, endpos;
    // Copied from the state; a negative value means no group, and the lastindex and lastgroup
    // getters answer None for it.
    Ov_ssize_t lastindex;
    Ov_ssize_t groups;       // the pattern's groups + 1
    // Holds 2 * groups entries. With two capturing groups, groups is 3 and there are six: 0 and 1
    // for the whole match, 2 and 3 for group 1, 4 and 5 for group 2.
    Ov_ssize_t mark[1];      // start and end index of each group, -1 when it took no part
};

// A search that can be resumed: state.start holds the place where the next step begins, and
// becomes null once the subject is used up.
struct REXA_Scanner {
    OvObject_HEAD
    OvObject *pattern;
    // Embedded, so it lives as long as the scanner and is released in scanner_dealloc.
    REXA_State state;
    // Guards the single state against re-entry; scanner_step sets it only around the engine call.
    int busy;                // a call of this scanner is running
};

// Declared ahead because the methods create objects of these types, while the type tables further
// down refer back to the methods.
extern OvTypeObject Pattern_Type;
extern OvTypeObject Match_Type;
extern OvTypeObject Scanner_Type;

const char invalid_code[] = "invalid REXA code";

// ---- Validation ----

// A block of code to check: the words [from, to), as instructions or as set items.
struct Block {
    size_t from, to;
};

// Checks code without recursion: a block found inside an instruction goes on a work list and is
// checked later, so deep nesting uses heap and not the native stack. Blocks do not depend on one
// another, so the order in which they are taken is free. A nested block lies strictly inside the
// one that pushed it, which makes the work end.
class Validator {
public:
    // Borrows the code, which must outlive the validator. groups bounds the operands of group
    // instructions.
    Validator(const REXA_CODE *code, Ov_ssize_t groups) : code_(code), groups_(groups) {}
    ~Validator() { free(work_); }

    // 1: valid, 0: invalid, -1: MemoryError set.
    int check(size_t size)
    {
        // Needs size >= 1, or size - 1 would wrap round. The last word is left out because
        // rexa_compile has already checked that it is REXA_OP_SUCCEED.
        if (!push(0, size - 1))
            return -1;
        while (depth_ > 0) {
            // Taken by value: check_block can push, and the realloc in push may move the array
            // that a reference would point into.
            Block b = work_[--depth_];
            int r = check_block(b.from, b.to);
            // The first invalid block or failed allocation settles the result; blocks still
            // waiting are dropped with work_.
            if (r <= 0)
                return r;
        }
        return 1;
    }

private:
    const REXA_CODE *code_;
    Ov_ssize_t groups_;
    Block *work_ = nullptr;
    size_t depth_ = 0, capacity_ = 0;
    bool out_of_memory_ = false;

    bool push(size_t from, size_t to)
    {
        if (depth_ == capacity_) {
            // Capacity goes 0, 16, 32, 64 and so on.
            size_t grown = capacity_ ? capacity_ * 2 : 16;
            // A failed realloc leaves the old array in place, still owned by work_, so the
            // destructor frees it.
            Block *w = (Block *)realloc(work_, grown * sizeof(Block));
            if (w == nullptr) {
                OvErr_NoMemory();
                out_of_memory_ = true;
                return false;
            }
            work_ = w;
            capacity_ = grown;
        }
        work_[depth_++] = Block{from, to};
        return true;
    }

    // A nested block [from, to) to check later (a reversed range holds nothing to check).
    bool nested(size_t from, size_t to, int *r)
    {
        // An empty body, as in an alternative without instructions, is valid and takes no entry.
        if (from >= to)
            return true;
        // *r changes only here, to -1. Callers keep r at 0 and return it whenever a combined
        // condition fails, which gives 0 for malformed code and -1 for lack of memory.
        if (!push(from, to)) {
            *r = -1;
            return false;
        }
        return true;
    }

    // The skip at word w of a block ending at `to`, when it stays inside the block.
    bool skip_at(size_t w, size_t to, size_t *skip) const
    {
        // The operand itself has to lie in the block before it can be read.
        if (w >= to)
            return false;
        *skip = code_[w];
        // Compares with the room left rather than adding, so a huge skip cannot wrap. With w = 5
        // and to = 10 the largest skip accepted is 5, which ends exactly at `to`.
        return *skip <= to - w;
    }

    // Walks the set items in [k, to), which excludes the closing REXA_OP_FAIL; callers check that
    // word themselves. An empty set passes. Each case makes sure that the item's operands lie
    // before `to` and then steps over them.
    bool check_set(size_t k, size_t to) const
    {
        while (k < to) {
            switch (code_[k]) {
            case REXA_OP_NEGATE:
                k += 1;
                break;
            case REXA_OP_LITERAL:
                if (k + 1 >= to)
                    return false;
                k += 2;
                break;
            case REXA_OP_CATEGORY:
                if (k + 1 >= to || code_[k + 1] > REXA_CAT_UNICODE_NOT_LINEBREAK)
                    return false;
                k += 2;
                break;
            case REXA_OP_RANGE:
                // Two operands follow, so the item takes k, k + 1 and k + 2.
                if (k + 2 >= to)
                    return false;
                k += 3;
                break;
            case REXA_OP_BITMAP:
                // One opcode and eight words of bitmap.
                if (to - k < 9)
                    return false;
                k += 9;
                break;
            case REXA_OP_BLOCK_BITMAP: {
                // Layout: opcode, block count, 64 words packing 256 one-byte block numbers, then
                // the blocks of eight words each.
                if (to - k < 2 + 64)
                    return false;
                size_t blocks = code_[k + 1];
                // Block number i is byte i % 4 of word i / 4: number 5 is in the second table
                // word, shifted by 8. Each has to be less than the block count, or a lookup would
                // land past the blocks. A count of 0 therefore always fails.
                for (size_t i = 0; i < 256; i++)
                    if (((code_[k + 2 + i / 4] >> (8 * (i % 4))) & 255) >= blocks)
                        return false;
                // Divides the room left instead of multiplying the count, so a large count cannot
                // overflow. With two blocks the item takes 2 + 64 + 16 = 82 words.
                if ((to - k - 2 - 64) / 8 < blocks)
                    return false;
                k += 2 + 64 + blocks * 8;
                break;
            }
            default:
                return false;
            }
        }
        return true;
    }

    // Checks the instructions of one block in a single pass and returns 1, 0 or -1 as check does.
    // Each case proves that its operands are in range before reading them, pushes the bodies it
    // contains, and moves k to the instruction that follows. Skips count from the word that holds
    // them unless a case says otherwise.
    int check_block(size_t from, size_t to)
    {
        size_t k = from;
        size_t skip;
        // Stays 0 until nested runs out of memory, so `return r` reports the right kind of failure
        // in the combined conditions below.
        int r = 0;
        const Ov_ssize_t G = groups_;
        while (k < to) {
            REXA_CODE op = code_[k];
            switch (op) {
            case REXA_OP_FAIL:
            case REXA_OP_SUCCEED:
            case REXA_OP_ANY_BUT_NEWLINE:
            case REXA_OP_ANY_CHAR:
                k += 1;
                break;

            case REXA_OP_LITERAL:
            case REXA_OP_NOT_LITERAL:
            case REXA_OP_LITERAL_NOCASE:
            case REXA_OP_NOT_LITERAL_NOCASE:
                // The operand is a character and any value will do; it only has to be inside the
                // block.
                if (k + 1 >= to)
                    return 0;
                k += 2;
                break;

            case REXA_OP_MARK:
                // Slots past the state's table are refused whatever the group count.
                if (k + 1 >= to || code_[k + 1] > (REXA_CODE)(2 * G + 1) ||
                    code_[k + 1] >= (REXA_CODE)REXA_MARKS)
                    return 0;
                k += 2;
                break;

            case REXA_OP_POSITION:
                // The operand selects a kind of position, and values past the last known kind are
                // refused.
                if (k + 1 >= to || code_[k + 1] > REXA_AT_UNICODE_NOT_WORD_EDGE)
                    return 0;
                k += 2;
                break;

            case REXA_OP_BACKREF:
            case REXA_OP_BACKREF_NOCASE:
                // Operands count groups from 0, so with two groups only 0 and 1 pass.
                if (k + 1 >= to || (Ov_ssize_t)code_[k + 1] >= G)
                    return 0;
                k += 2;
                break;

            case REXA_OP_SET:
            case REXA_OP_SET_NOCASE:
                // The skip leads past the closing FAIL. For a set of one literal the words are
                // SET, 4, LITERAL, c, FAIL: the items are [k + 2, k + 4), FAIL is at k + 4 and the
                // next instruction at k + 5. Skip 2 is the smallest and means no items.
                if (!skip_at(k + 1, to, &skip) || skip < 2 || !check_set(k + 2, k + skip) ||
                    code_[k + skip] != REXA_OP_FAIL)
                    return 0;
                k += 1 + skip;
                break;

            case REXA_OP_HINTS: {
                // The fixed part is five words: opcode, skip, flags and two more, of which the
                // second is max. A prefix or a set may follow.
                if (!skip_at(k + 1, to, &skip) || to - k < 5)
                    return 0;
                // First word after the hints block, where the instructions go on.
                size_t e = k + 1 + skip;
                REXA_CODE flags = code_[k + 2];
                // Three flag bits are known, so 8 and above is refused, as is a skip that ends
                // inside the fixed part.
                if (flags >= 8 || e < k + 5)
                    return 0;
                // Prefix data and a set would both start at k + 5, so only one of them can be
                // present.
                if ((flags & REXA_HINT_PREFIX) && (flags & REXA_HINT_CHARSET))
                    return 0;
                // The literal flag qualifies a prefix and means nothing without one.
                if ((flags & REXA_HINT_LITERAL) && !(flags & REXA_HINT_PREFIX))
                    return 0;
                if (flags & REXA_HINT_PREFIX) {
                    // The prefix length and the literal count, at k + 5 and k + 6, have to be in
                    // the block before they are read.
                    if (e < k + 7)
                        return 0;
                    size_t len = code_[k + 5], literals = code_[k + 6];
                    // After the two counts come len characters and len overlap entries, filling
                    // the block exactly. A prefix of three takes six words, so e is k + 13 and the
                    // skip is 12.
                    if ((e - (k + 7)) % 2 != 0 || (e - (k + 7)) / 2 != len)
                        return 0;
                    // Characters are prefix[0 .. len) and overlaps prefix[len .. 2 * len). For the
                    // characters a, b, a the overlaps 0, 0, 1 pass, since entry i is at most i.
                    const REXA_CODE *prefix = code_ + k + 7;
                    // Each overlap entry is a proper prefix of the characters so far, so that
                    // the prefix scan always moves on.
                    for (size_t i = 0; i < len; i++)
                        if (prefix[len + i] >= len || prefix[len + i] > i)
                            return 0;
                    // The prefix characters that search passes over are literals of the code
                    // that follows.
                    if (literals > len || (to - e) / 2 < literals)
                        return 0;
                    // A literal takes two words, opcode and character, so literal i stands at e +
                    // 2 * i.
                    for (size_t i = 0; i < literals; i++)
                        if (code_[e + 2 * i] != REXA_OP_LITERAL || code_[e + 2 * i + 1] != prefix[i])
                            return 0;
                } else if (flags & REXA_HINT_CHARSET) {
                    // The set follows max: search reads it from there.
                    if (skip < 5 || !check_set(k + 5, k + skip) || code_[k + skip] != REXA_OP_FAIL)
                        return 0;
                } else if (e != k + 5) {
                    // With neither prefix nor set, nothing may follow the fixed part.
                    return 0;
                }
                k = e;
                break;
            }

            case REXA_OP_ALTERNATION: {
                // Each alternative is a skip, a body, a JUMP and its operand, and a skip of 0
                // closes the list. For a|b the first skip is 5 at k + 1 and the second 5 at k + 6,
                // the 0 is at k + 11, and the code goes on at k + 12.
                size_t a = k + 1;
                size_t target = 0;
                for (;;) {
                    if (!skip_at(a, to, &skip))
                        return 0;
                    if (skip == 0)
                        break;
                    // Below 3 there is no room for the JUMP and its operand after the skip word.
                    // The body is [a + 1, a + skip - 2), and an empty one is allowed.
                    if (skip < 3 || !nested(a + 1, a + skip - 2, &r))
                        return r;
                    if (code_[a + skip - 2] != REXA_OP_JUMP)
                        return 0;
                    size_t jump;
                    if (!skip_at(a + skip - 1, to, &jump))
                        return 0;
                    // Jumps count from their own operand. In the a|b example the operands at k + 5
                    // and k + 10 hold 7 and 2, and both lead to k + 12.
                    size_t t = a + skip - 1 + jump;
                    // Zero serves as "no target yet"; it cannot be a real target, because a jump
                    // leads to its operand's position or beyond.
                    if (target != 0 && t != target)
                        return 0;
                    target = t;
                    a += skip;
                }
                // Steps over the closing 0. An alternation without alternatives gets here with
                // target 0 and passes.
                k = a + 1;
                // Every alternative goes on with the code after the alternation.
                if (target != 0 && target != k)
                    return 0;
                break;
            }

            case REXA_OP_REPEAT_CHAR_GREEDY:
            case REXA_OP_REPEAT_CHAR_LAZY:
                // Words: opcode, skip, min, max, body, SUCCEED, with max not below min. For a{2,5}
                // they are the opcode, 6, 2, 5, LITERAL, a, SUCCEED: the body is [k + 4, k + 6),
                // SUCCEED is at k + 6 and the next instruction at k + 7.
                if (!skip_at(k + 1, to, &skip) || to - k < 4 || code_[k + 3] < code_[k + 2] ||
                    skip < 4 || !nested(k + 4, k + skip, &r))
                    return r;
                if (code_[k + skip] != REXA_OP_SUCCEED)
                    return 0;
                k += skip + 1;
                break;

            case REXA_OP_REPEAT:
                // Same head as the single-character repeat, but the skip leads to the closing
                // repeat-end instruction instead of past it. With a two-word body the skip is 5,
                // the end stands at k + 6 and the next instruction at k + 7. The extra bound keeps
                // that end word inside the block.
                if (!skip_at(k + 1, to, &skip) || to - k < 4 || code_[k + 3] < code_[k + 2] ||
                    skip < 3 || k + 1 + skip >= to || !nested(k + 4, k + skip + 1, &r))
                    return r;
                if (code_[k + 1 + skip] != REXA_OP_REPEAT_END_GREEDY &&
                    code_[k + 1 + skip] != REXA_OP_REPEAT_END_LAZY)
                    return 0;
                k += skip + 2;
                break;

            case REXA_OP_IF_GROUP:
                // Words: opcode, group, skip, then the body for a group that took part, and
                // optionally a JUMP with the body for one that did not. The skip counts from the
                // group operand, so the other path starts at k + 1 + skip.
                if (k + 2 >= to || (Ov_ssize_t)code_[k + 1] >= G)
                    return 0;
                skip = code_[k + 2];
                // Skip 0 would continue inside the instruction that the group operand starts.
                if (skip == 0 || skip - 1 > to - (k + 2))
                    return 0;
                // A JUMP just before that point marks the form with two bodies. With one literal
                // in each, JUMP is at k + 5, its operand 3 at k + 6 and the second body at k + 7;
                // the skip is 6 and the code goes on at k + 9.
                if (skip >= 3 && k + skip - 1 < to && code_[k + skip - 1] == REXA_OP_JUMP) {
                    size_t jump;
                    if (!nested(k + 3, k + skip - 1, &r))
                        return r;
                    // The jump leads from its operand over the second body, which is [k + skip +
                    // 1, k + skip + jump).
                    if (!skip_at(k + skip, to, &jump) ||
                        !nested(k + skip + 1, k + skip + jump, &r))
                        return r;
                    k += skip + jump;
                } else {
                    // Single body: a lone literal gives skip 4, body [k + 3, k + 5), and the code
                    // goes on at k + 5.
                    if (!nested(k + 3, k + skip + 1, &r))
                        return r;
                    k += skip + 1;
                }
                break;

            case REXA_OP_LOOKAROUND:
            case REXA_OP_NOT_LOOKAROUND:
                // Words: opcode, skip, one operand that must be below 0x80000000, body, SUCCEED. A
                // skip of 3 means an empty body with SUCCEED right after the operand.
                if (!skip_at(k + 1, to, &skip) || to - k < 3 || code_[k + 2] >= 0x80000000u ||
                    skip < 3 || !nested(k + 3, k + skip, &r))
                    return r;
                if (code_[k + skip] != REXA_OP_SUCCEED)
                    return 0;
                k += skip + 1;
                break;

            default:
                // Set items, repeat ends and jumps stand only where their owners expect them.
                return 0;
            }
        }
        // Instructions must end exactly at the block's edge. One that steps past `to` makes the
        // block invalid, as the block's owner expects its closing word there.
        return k == to ? 1 : 0;
    }
};

// ---- compile ----

OvObject *rexa_compile(OvObject *, OvObject *args)
{
    OvObject *pattern, *code, *groupindex = nullptr, *indexgroup = nullptr;
    int flags;
    Ov_ssize_t groups = 0;
    // Three arguments are required. Without a group count, groups stays 0, and both name tables
    // stay null.
    if (!_OvArg_ParseTuple_SizeT(args, "OiO!|nOO", &pattern, &flags, &OvList_Type, &code, &groups,
                                 &groupindex, &indexgroup))
        return nullptr;
    Ov_ssize_t n = OvList_GET_SIZE(code);
    REXA_Pattern *self = OvObject_NewVar(REXA_Pattern, &Pattern_Type, n);
    if (self == nullptr)
        return nullptr;
    // Everything that pattern_dealloc reads is set before the first step that can fail, since the
    // error paths below release the half-built object.
    self->groups = 0;
    self->groupindex = nullptr;
    self->indexgroup = nullptr;
    self->pattern = nullptr;
    self->flags = 0;
    self->weakreflist = nullptr;
    self->codesize = n;
    for (Ov_ssize_t i = 0; i < n; i++) {
        OvObject *item = OvList_GET_ITEM(code, i);
        REXA_CODE word;
        if (OvInt_Check(item))
            word = (REXA_CODE)(Ov_ulong)OvInt_AsLong(item);
        else
            word = (REXA_CODE)OvLong_AsUnsignedLong(item);
        // A word with every bit set is also a legal value, so only a pending exception tells a
        // failed conversion apart.
        if (word == (REXA_CODE)-1 && OvErr_Occurred() != nullptr) {
            // Replaces the conversion's own message with one about the code size; other exceptions
            // go through unchanged.
            if (_OvErr_PendingIs(OvExc_OverflowError)) {
                OvErr_Clear();
                OvErr_SetString(OvExc_OverflowError, "regular expression code size limit exceeded");
            }
            Ov_DECREF(self);
            return nullptr;
        }
        self->code[i] = word;
    }
    // The references are taken only now; a failure in the loop above releases a pattern whose
    // pointers are still null.
    Ov_INCREF(pattern);
    self->pattern = pattern;
    self->flags = flags;
    self->groups = groups;
    Ov_XINCREF(groupindex);
    self->groupindex = groupindex;
    Ov_XINCREF(indexgroup);
    self->indexgroup = indexgroup;

    int valid = 0;
    // The group limit is what keeps the fixed spans arrays of findall and split large enough. The
    // test of n comes first, so the last word is read only when there is one.
    if (groups >= 0 && groups <= REXA_MAXGROUPS && n > 0 && self->code[n - 1] == REXA_OP_SUCCEED) {
        // Zero is also what a caller gets by leaving the count out, so group operands are then
        // held to REXA_MAXGROUPS only.
        Validator v(self->code, groups == 0 ? REXA_MAXGROUPS : groups);
        valid = v.check((size_t)n);
    }
    if (valid <= 0) {
        // For -1 the MemoryError is already set and must not be replaced.
        if (valid == 0)
            OvErr_SetString(OvExc_RuntimeError, invalid_code);
        Ov_DECREF(self);
        return nullptr;
    }
    return (OvObject *)self;
}

OvObject *rexa_getcodesize(OvObject *, OvObject *) { return OvInt_FromLong(sizeof(REXA_CODE)); }

OvObject *rexa_getlower(OvObject *, OvObject *args)
{
    int ch, flags;
    if (!OvArg_ParseTuple(args, "ii", &ch, &flags))
        return nullptr;
    // The flags choose the lowering function, which is then applied to this one character.
    return OvInt_FromLong((Ov_long)rexa::lower_for(flags)((unsigned)ch));
}

// ---- Shared helpers of the methods ----

inline REXA_Pattern *as_pattern(OvObject *o) { return (REXA_Pattern *)o; }
// A plain cast without a type check; callers pass the object that the method was called on.
inline REXA_Match *as_match(OvObject *o) { return (REXA_Match *)o; }

// The positional-and-keyword count limit of match, search, findall and split.
bool check_count(OvObject *args, OvObject *kw, int limit, const char *name)
{
    // Keyword arguments count too. match, search and findall parse four names but allow three
    // arguments, as the deprecated name stands in for `string`.
    Ov_ssize_t given = OvTuple_GET_SIZE(args) + (kw != nullptr ? OvDict_Size(kw) : 0);
    if (given > limit) {
        OvErr_Format(OvExc_TypeError, "%s() takes at most %d positional arguments (%zd given)",
                     name, limit, given);
        return false;
    }
    return true;
}

// The subject from `string` or the deprecated keyword `old` (borrowed), or null.
OvObject *settle_subject(OvObject *string, OvObject *old, const char *oldname)
{
    // Giving both names is an error even when they hold the same object.
    if (old != nullptr) {
        if (string != nullptr) {
            OvErr_Format(OvExc_TypeError, "Argument given by name ('%s') and position (1)", oldname);
            return nullptr;
        }
        char text[128];
        OvOS_snprintf(text, sizeof text,
                      "The '%s' keyword parameter name is deprecated.  Use 'string' instead.",
                      oldname);
        // A warning filter can turn the warning into an exception, in which case the call fails.
        if (OvErr_WarnEx(OvExc_DeprecationWarning, text, 1) < 0)
            return nullptr;
        return old;
    }
    if (string == nullptr) {
        OvErr_SetString(OvExc_TypeError, "Required argument 'string' (pos 1) not found");
        return nullptr;
    }
    return string;
}

// Brings a state's positions over to the subject's current storage, which code of the program
// may have moved or resized since the state was made.
int state_refresh(REXA_State *state)
{
    const char *data;
    Ov_ssize_t length;
    int charsize;
    if (rexa::get_subject(state->string, &data, &length, &charsize) < 0)
        return -1;
    // The usual case: same storage, same width, and the end still within the subject. Positions
    // and marks are then kept as they are.
    if (data == state->beginning && charsize == state->charsize &&
        state->end <= data + length * charsize)
        return 0;
    // Converts through the index. With two-byte characters a pointer 6 bytes in is index 3, which
    // becomes data + 3 when the new storage has one-byte characters. An index past a subject that
    // has shrunk becomes its length.
    auto move = [&](const char *p) -> const char * {
        if (p == nullptr)
            return nullptr;
        Ov_ssize_t i = rexa::index_of(state, p);
        if (i > length)
            i = length;
        return data + i * charsize;
    };
    // The pointers move before beginning and charsize change, because index_of has to measure them
    // against the old storage.
    state->start = move(state->start);
    state->ptr = move(state->ptr);
    state->end = move(state->end);
    state->beginning = data;
    state->charsize = charsize;
    // Marks point into the old storage and are dropped, not moved. Callers must have taken the
    // group indices before this call.
    for (int i = 0; i < REXA_MARKS; i++)
        state->mark[i] = nullptr;
    state->lastmark = state->lastindex = -1;
    if (state->endpos > length)
        state->endpos = length;
    return 0;
}

// The index pair of group i+1 of a state after a match, or -1, -1.
void state_group(const REXA_State *state, Ov_ssize_t i, Ov_ssize_t *start, Ov_ssize_t *end)
{
    // Group i + 1 owns marks 2 * i and 2 * i + 1. With lastmark 3, i = 0 and i = 1 can have text
    // while i = 2 would need mark 5. Slots above lastmark are not trusted, and a group with only
    // one end set counts as unmatched.
    if (2 * i + 1 <= state->lastmark && state->mark[2 * i] != nullptr &&
        state->mark[2 * i + 1] != nullptr) {
        *start = rexa::index_of(state, state->mark[2 * i]);
        *end = rexa::index_of(state, state->mark[2 * i + 1]);
    } else {
        *start = *end = -1;
    }
}

// A match object from a state after a run with result `status`.
OvObject *make_match(REXA_Pattern *pattern, REXA_State *state, Ov_ssize_t status)
{
    // The caller has to rule out a pending exception first: 0 gives None, a negative status sets
    // an exception, and a positive one builds the match.
    if (status == 0)
        Ov_RETURN_NONE;
    if (status < 0) {
        rexa::set_error(status);
        return nullptr;
    }
    // Two indices per group, with group 0 for the whole match.
    REXA_Match *m = OvObject_NewVar(REXA_Match, &Match_Type, 2 * (pattern->groups + 1));
    if (m == nullptr)
        return nullptr;
    Ov_INCREF(pattern);
    m->pattern = pattern;
    Ov_INCREF(state->string);
    m->string = state->string;
    m->regs = nullptr;
    m->groups = pattern->groups + 1;
    // start and ptr must still be the bounds of the run, so callers build the match before moving
    // either or releasing the state.
    m->mark[0] = rexa::index_of(state, state->start);
    m->mark[1] = rexa::index_of(state, state->ptr);
    for (Ov_ssize_t i = 0; i < pattern->groups; i++)
        state_group(state, i, &m->mark[2 * i + 2], &m->mark[2 * i + 3]);
    m->pos = state->pos;
    m->endpos = state->endpos;
    m->lastindex = state->lastindex;
    return (OvObject *)m;
}

// The next start after a match from state->start to state->ptr: its end, or one character on
// for an empty match.
inline const char *next_start(const REXA_State *state)
{
    // Moving on by one character after an empty match is what keeps the loops of findall and sub
    // from finding it again forever. At the end of the subject the result lies past state->end,
    // which the callers test for.
    if (state->ptr > state->start)
        return state->ptr;
    return state->start + state->charsize;
}

// Calls re.<name> with the arguments.
OvObject *call_re(const char *name, OvObject *args)
{
    // Takes over the reference to args on every path. Null is accepted, so a failed OvTuple_Pack
    // can be passed straight in and its exception carries on.
    if (args == nullptr)
        return nullptr;
    OvObject *result = nullptr;
    OvObject *modname = OvString_FromString("re");
    OvObject *mod = modname != nullptr ? OvImport_Import(modname) : nullptr;
    Ov_XDECREF(modname);
    if (mod != nullptr) {
        OvObject *func = OvObject_GetAttrString(mod, name);
        if (func != nullptr) {
            result = OvObject_CallObject(func, args);
            Ov_DECREF(func);
        }
        Ov_DECREF(mod);
    }
    Ov_DECREF(args);
    return result;
}

OvObject *slice(OvObject *string, Ov_ssize_t i, Ov_ssize_t j) { return OvSequence_GetSlice(string, i, j); }

// Appends a new reference to the list and releases it; false on failure.
bool append_new(OvObject *list, OvObject *item)
{
    // Null is accepted, so a call that may fail can stand directly in the argument.
    if (item == nullptr)
        return false;
    int r = OvList_Append(list, item);
    Ov_DECREF(item);
    return r == 0;
}

// ---- Pattern methods ----

OvObject *pattern_run(OvObject *op, OvObject *args, OvObject *kw, bool searching)
{
    // Shared body of match and search, which differ in the engine entry, the format and the name
    // used in messages.
    REXA_Pattern *self = as_pattern(op);
    static const char *kwlist[] = {"string", "pos", "endpos", "pattern", nullptr};
    const char *name = searching ? "search" : "match";
    if (!check_count(args, kw, 3, name))
        return nullptr;
    OvObject *string = nullptr, *old = nullptr;
    Ov_ssize_t pos = 0, endpos = OV_SSIZE_T_MAX;
    if (!_OvArg_ParseTupleAndKeywords_SizeT(args, kw, searching ? "|OnnO:search" : "|OnnO:match",
                                            (char **)kwlist, &string, &pos, &endpos, &old))
        return nullptr;
    string = settle_subject(string, old, "pattern");
    if (string == nullptr)
        return nullptr;
    REXA_State state;
    if (rexa::state_init(&state, self->flags, string, pos, endpos) < 0)
        return nullptr;
    state.ptr = state.start;
    Ov_ssize_t status = searching ? rexa::search(&state, self->code) : rexa::match(&state, self->code);
    // An exception raised during the run wins over its status. The match is built before
    // state_fini because it reads the state's string and positions.
    OvObject *result = OvErr_Occurred() != nullptr ? nullptr : make_match(self, &state, status);
    rexa::state_fini(&state);
    return result;
}

OvObject *pattern_match(OvObject *op, OvObject *args, OvObject *kw) { return pattern_run(op, args, kw, false); }
OvObject *pattern_search(OvObject *op, OvObject *args, OvObject *kw) { return pattern_run(op, args, kw, true); }

// One search of a state from state->start: 1, 0, or -1 with an exception.
int search_step(REXA_Pattern *self, REXA_State *state)
{
    // Clears what the previous search left behind. The caller sets state->start; after a hit,
    // start and ptr bound the match found.
    rexa::state_reset(state);
    state->ptr = state->start;
    Ov_ssize_t status = rexa::search(state, self->code);
    if (OvErr_Occurred() != nullptr)
        return -1;
    if (status < 0) {
        rexa::set_error(status);
        return -1;
    }
    return status > 0 ? 1 : 0;
}

OvObject *pattern_findall(OvObject *op, OvObject *args, OvObject *kw)
{
    REXA_Pattern *self = as_pattern(op);
    static const char *kwlist[] = {"string", "pos", "endpos", "source", nullptr};
    if (!check_count(args, kw, 3, "findall"))
        return nullptr;
    OvObject *string = nullptr, *old = nullptr;
    Ov_ssize_t pos = 0, endpos = OV_SSIZE_T_MAX;
    if (!_OvArg_ParseTupleAndKeywords_SizeT(args, kw, "|OnnO:findall", (char **)kwlist, &string,
                                            &pos, &endpos, &old))
        return nullptr;
    string = settle_subject(string, old, "source");
    if (string == nullptr)
        return nullptr;
    REXA_State state;
    if (rexa::state_init(&state, self->flags, string, pos, endpos) < 0)
        return nullptr;
    OvObject *list = OvList_New(0);
    if (list == nullptr)
        goto error;
    // An empty match at the end is still found, since start may equal end. Its next start is one
    // past the end, which ends the loop.
    while (state.start <= state.end) {
        int found = search_step(self, &state);
        if (found < 0)
            goto error;
        if (found == 0)
            break;
        // Indices first: slicing may run code of the program that moves the subject.
        Ov_ssize_t spans[2 * REXA_MAXGROUPS + 2];
        spans[0] = rexa::index_of(&state, state.start);
        spans[1] = rexa::index_of(&state, state.ptr);
        for (Ov_ssize_t i = 0; i < self->groups; i++)
            state_group(&state, i, &spans[2 * i + 2], &spans[2 * i + 3]);
        // Kept as an index, since the pointer would be stale if slicing moved the subject.
        Ov_ssize_t next = rexa::index_of(&state, next_start(&state));
        OvObject *item;
        if (self->groups == 0) {
            item = slice(string, spans[0], spans[1]);
        } else if (self->groups == 1) {
            // A group that took no part gives an empty slice of the subject, where split gives
            // None.
            item = spans[2] < 0 ? slice(string, 0, 0) : slice(string, spans[2], spans[3]);
        } else {
            item = OvTuple_New(self->groups);
            for (Ov_ssize_t i = 0; item != nullptr && i < self->groups; i++) {
                Ov_ssize_t a = spans[2 * i + 2], b = spans[2 * i + 3];
                OvObject *text = a < 0 ? slice(string, 0, 0) : slice(string, a, b);
                if (text == nullptr) {
                    // Drops the tuple along with the texts already in it; append_new then sees
                    // null and takes the error path.
                    Ov_CLEAR(item);
                    break;
                }
                OvTuple_SET_ITEM(item, i, text);
            }
        }
        if (!append_new(list, item))
            goto error;
        // Also stops the loop when the subject has shrunk: end moves down and the saved next start
        // lies beyond it.
        if (state_refresh(&state) < 0)
            goto error;
        state.start = state.beginning + next * state.charsize;
    }
    rexa::state_fini(&state);
    return list;

error:
    Ov_XDECREF(list);
    rexa::state_fini(&state);
    return nullptr;
}

OvObject *pattern_split(OvObject *op, OvObject *args, OvObject *kw)
{
    REXA_Pattern *self = as_pattern(op);
    static const char *kwlist[] = {"string", "maxsplit", "source", nullptr};
    if (!check_count(args, kw, 2, "split"))
        return nullptr;
    OvObject *string = nullptr, *old = nullptr;
    Ov_ssize_t maxsplit = 0;
    if (!_OvArg_ParseTupleAndKeywords_SizeT(args, kw, "|OnO:split", (char **)kwlist, &string,
                                            &maxsplit, &old))
        return nullptr;
    // Consulted only when the Ov3k warnings are on. A hints block whose word 3 is not 0 gives no
    // warning; otherwise a zero word 4 selects the deprecation category. Both words exist, because
    // validation demands at least five for a hints block.
    if (Ov_Ov3kWarningFlag && !(self->code[0] == REXA_OP_HINTS && self->code[3] != 0)) {
        OvObject *category = self->code[0] == REXA_OP_HINTS && self->code[4] == 0
                                 ? OvExc_DeprecationWarning
                                 : OvExc_FutureWarning;
        if (OvErr_WarnEx(category, "split() requires a non-empty pattern match.", 1) < 0)
            return nullptr;
    }
    string = settle_subject(string, old, "source");
    if (string == nullptr)
        return nullptr;
    REXA_State state;
    if (rexa::state_init(&state, self->flags, string, 0, OV_SSIZE_T_MAX) < 0)
        return nullptr;
    OvObject *list = OvList_New(0);
    // Initialised before the first `goto error`, as C++ does not allow a jump past an initialised
    // variable into its scope.
    Ov_ssize_t count = 0;
    Ov_ssize_t last = rexa::index_of(&state, state.start);
    if (list == nullptr)
        goto error;
    // A maxsplit of 0 means no limit. A negative one never enters the loop, and the result is the
    // whole subject as a single piece.
    while (maxsplit == 0 || count < maxsplit) {
        int found = search_step(self, &state);
        if (found < 0)
            goto error;
        if (found == 0)
            break;
        Ov_ssize_t b = rexa::index_of(&state, state.start);
        Ov_ssize_t e = rexa::index_of(&state, state.ptr);
        if (state.start == state.ptr) {
            // Never split on an empty match.
            if (last == rexa::index_of(&state, state.end) || state.ptr == state.end)
                break;
            // Tries again one character on. `last` stays, so the skipped character remains part of
            // the current piece, and no refresh is needed as no slice was taken.
            state.start = state.ptr + state.charsize;
            continue;
        }
        Ov_ssize_t spans[2 * REXA_MAXGROUPS];
        for (Ov_ssize_t i = 0; i < self->groups; i++)
            state_group(&state, i, &spans[2 * i], &spans[2 * i + 1]);
        // Splitting "a,b" at "," finds [1, 2): the piece [0, 1) is added and last becomes 2, and
        // the tail [2, 3) is added after the loop.
        if (!append_new(list, slice(string, last, b)))
            goto error;
        for (Ov_ssize_t i = 0; i < self->groups; i++) {
            OvObject *text;
            if (spans[2 * i] < 0) {
                // append_new releases a reference, so None needs one of its own here.
                Ov_INCREF(Ov_None);
                text = Ov_None;
            } else {
                text = slice(string, spans[2 * i], spans[2 * i + 1]);
            }
            if (!append_new(list, text))
                goto error;
        }
        count++;
        last = e;
        if (state_refresh(&state) < 0)
            goto error;
        state.start = state.beginning + e * state.charsize;
        if (state.start > state.end)
            break;
    }
    // The tail is added even when it is empty, so n splits with g groups give n * (g + 1) + 1
    // items.
    if (!append_new(list, slice(string, last, state.endpos)))
        goto error;
    rexa::state_fini(&state);
    return list;

error:
    Ov_XDECREF(list);
    rexa::state_fini(&state);
    return nullptr;
}

// The joiner of sub: subject[0:0].
OvObject *empty_slice_of(OvObject *string)
{
    // An empty slice has the subject's own kind, so joining with it gives a string of that kind.
    // Sequence slicing is preferred, and a slice object through the mapping protocol is the second
    // choice.
    OvTypeObject *tp = Ov_TYPE(string);
    if (tp->tp_as_sequence != nullptr && tp->tp_as_sequence->sq_slice != nullptr)
        return tp->tp_as_sequence->sq_slice(string, 0, 0);
    if (tp->tp_as_mapping != nullptr && tp->tp_as_mapping->mp_subscript != nullptr) {
        OvObject *index = OvSlice_New(nullptr, nullptr, nullptr);
        OvObject *zero = OvInt_FromLong(0);
        Ov_CLEAR(index);
        if (zero != nullptr)
            index = OvSlice_New(zero, zero, nullptr);
        Ov_XDECREF(zero);
        if (index == nullptr)
            return nullptr;
        OvObject *r = tp->tp_as_mapping->mp_subscript(string, index);
        Ov_DECREF(index);
        return r;
    }
    OvErr_Format(OvExc_TypeError, "'%.200s' object is unsliceable", tp->tp_name);
    return nullptr;
}

// Whether a string or buffer holds a backslash in its own width; -1 when it is neither.
int has_backslash(OvObject *text)
{
    const char *data;
    Ov_ssize_t length;
    int charsize;
    if (rexa::get_subject(text, &data, &length, &charsize) < 0)
        return -1;
    // One-byte subjects are searched as bytes, others as two-byte units. Looking at the bytes of
    // wide text could report a unit that merely contains the value of a backslash.
    if (charsize == 1)
        return memchr(data, '\\', (size_t)length) != nullptr;
    const Ov_UCS2 *units = (const Ov_UCS2 *)data;
    for (Ov_ssize_t i = 0; i < length; i++)
        if (units[i] == '\\')
            return 1;
    return 0;
}

OvObject *pattern_subx(REXA_Pattern *self, OvObject *repl, OvObject *string, Ov_ssize_t count, bool subn)
{
    OvObject *filter;
    bool call_filter;
    // Three kinds of replacement end up in `filter`: a callable used as it is, text without a
    // backslash that is inserted unchanged, and anything else, which re._subx prepares first.
    if (OvCallable_Check(repl)) {
        Ov_INCREF(repl);
        filter = repl;
        call_filter = true;
    } else {
        int backslash = has_backslash(repl);
        // Neither string nor buffer: the exception is dropped and re._subx decides what to make of
        // the object.
        if (backslash < 0)
            OvErr_Clear();
        if (backslash == 0) {
            Ov_INCREF(repl);
            filter = repl;
            call_filter = false;
        } else {
            Ov_INCREF(self);
            Ov_INCREF(repl);
            filter = call_re("_subx", OvTuple_Pack(2, (OvObject *)self, repl));
            Ov_DECREF(self);
            Ov_DECREF(repl);
            if (filter == nullptr)
                return nullptr;
            // _subx may hand back a function or finished text, so its result is tested again.
            call_filter = OvCallable_Check(filter) != 0;
        }
    }

    REXA_State state;
    if (rexa::state_init(&state, self->flags, string, 0, OV_SSIZE_T_MAX) < 0) {
        Ov_DECREF(filter);
        return nullptr;
    }
    OvObject *list = OvList_New(0);
    OvObject *joiner = nullptr, *joined = nullptr;
    // i is the index up to which the subject has been copied or replaced, and n counts the
    // replacements.
    Ov_ssize_t i = 0, n = 0;
    if (list == nullptr)
        goto error;
    // A count of 0 means no limit; a negative one replaces nothing, and the subject is copied by
    // the tail step.
    while (count == 0 || n < count) {
        int found = search_step(self, &state);
        if (found < 0)
            goto error;
        if (found == 0)
            break;
        // The positions are saved before any slice or callback, since either may run code that
        // moves the subject.
        Ov_ssize_t b = rexa::index_of(&state, state.start);
        Ov_ssize_t e = rexa::index_of(&state, state.ptr);
        Ov_ssize_t next = rexa::index_of(&state, next_start(&state));
        bool at_end = state.ptr == state.end;
        // Replacing x* by "-" in "abxd" gives "-a-b-d-": empty matches at 0 and 1, x at [2, 3),
        // then the empty match at 3 touches the previous one and is passed over, and the last is
        // at 4.
        if (i < b) {
            if (!append_new(list, slice(string, i, b)))
                goto error;
        } else if (i == b && b == e && n > 0) {
            // An empty match right after the previous match is left alone.
            goto advance;
        }
        if (call_filter) {
            // Status 1 is passed directly, as search_step has already reported a hit.
            OvObject *match = make_match(self, &state, 1);
            if (match == nullptr)
                goto error;
            OvObject *item = OvObject_CallFunctionObjArgs(filter, match, nullptr);
            Ov_DECREF(match);
            if (item == nullptr)
                goto error;
            // None from the callback adds nothing, so the matched text is removed.
            if (item != Ov_None) {
                if (OvList_Append(list, item) < 0) {
                    Ov_DECREF(item);
                    goto error;
                }
            }
            Ov_DECREF(item);
        } else {
            if (OvList_Append(list, filter) < 0)
                goto error;
        }
        i = e;
        n++;
    advance:
        // Uses the flag saved before the callback ran. It ends the loop after a match that reaches
        // the end, so no empty match is looked for behind it.
        if (at_end)
            break;
        if (state_refresh(&state) < 0)
            goto error;
        state.start = state.beginning + next * state.charsize;
        if (state.start > state.end)
            break;
    }
    // Copies the rest after the last replacement; endpos has been lowered by state_refresh if the
    // subject shrank.
    if (i < state.endpos) {
        if (!append_new(list, slice(string, i, state.endpos)))
            goto error;
    }
    rexa::state_fini(&state);
    Ov_CLEAR(filter);

    joiner = empty_slice_of(string);
    if (joiner == nullptr)
        goto error;
    // With nothing collected, the empty slice is itself the result and join is not called.
    if (OvList_GET_SIZE(list) == 0) {
        joined = joiner;
        joiner = nullptr;
    } else {
        joined = OvObject_CallMethod(joiner, "join", "(O)", list);
        Ov_CLEAR(joiner);
    }
    Ov_CLEAR(list);
    if (joined == nullptr)
        return nullptr;
    if (subn)
        return _Ov_BuildValue_SizeT("Nn", joined, n);
    return joined;

error:
    Ov_XDECREF(list);
    Ov_XDECREF(filter);
    Ov_XDECREF(joiner);
    rexa::state_fini(&state);
    return nullptr;
}

OvObject *pattern_sub_common(OvObject *op, OvObject *args, OvObject *kw, bool subn)
{
    static const char *kwlist[] = {"repl", "string", "count", nullptr};
    OvObject *repl, *string;
    Ov_ssize_t count = 0;
    if (!_OvArg_ParseTupleAndKeywords_SizeT(args, kw, subn ? "OO|n:subn" : "OO|n:sub",
                                            (char **)kwlist, &repl, &string, &count))
        return nullptr;
    return pattern_subx(as_pattern(op), repl, string, count, subn);
}

OvObject *pattern_sub(OvObject *op, OvObject *args, OvObject *kw) { return pattern_sub_common(op, args, kw, false); }
OvObject *pattern_subn(OvObject *op, OvObject *args, OvObject *kw) { return pattern_sub_common(op, args, kw, true); }

OvObject *pattern_scanner(OvObject *op, OvObject *args)
{
    REXA_Pattern *self = as_pattern(op);
    OvObject *string;
    Ov_ssize_t pos = 0, endpos = OV_SSIZE_T_MAX;
    if (!_OvArg_ParseTuple_SizeT(args, "O|nn:scanner", &string, &pos, &endpos))
        return nullptr;
    REXA_Scanner *scanner = OvObject_New(REXA_Scanner, &Scanner_Type);
    if (scanner == nullptr)
        return nullptr;
    // The scanner must be fit for scanner_dealloc before state_init can fail, hence the null
    // pattern and the zeroed state.
    scanner->pattern = nullptr;
    scanner->busy = 0;
    memset(&scanner->state, 0, sizeof scanner->state);
    if (rexa::state_init(&scanner->state, self->flags, string, pos, endpos) < 0) {
        Ov_DECREF(scanner);
        return nullptr;
    }
    // The scanner keeps the pattern alive, since its steps run the pattern's code words.
    Ov_INCREF(self);
    scanner->pattern = (OvObject *)self;
    return (OvObject *)scanner;
}

OvObject *pattern_finditer(OvObject *op, OvObject *args)
{
    OvObject *scanner = pattern_scanner(op, args);
    if (scanner == nullptr)
        return nullptr;
    // The bound method holds the scanner, which is why the direct reference can be released at
    // once.
    OvObject *search = OvObject_GetAttrString(scanner, "search");
    Ov_DECREF(scanner);
    if (search == nullptr)
        return nullptr;
    // Calls search again for each item and stops when it returns None, which scanner_step does
    // once the subject is used up.
    OvObject *iter = OvCallIter_New(search, Ov_None);
    Ov_DECREF(search);
    return iter;
}

OvObject *pattern_copy(OvObject *, OvObject *)
{
    OvErr_SetString(OvExc_TypeError, "cannot copy this pattern object");
    return nullptr;
}

OvObject *pattern_deepcopy(OvObject *, OvObject *)
{
    OvErr_SetString(OvExc_TypeError, "cannot deepcopy this pattern object");
    return nullptr;
}

void pattern_dealloc(OvObject *op)
{
    REXA_Pattern *self = as_pattern(op);
    // Weak references are cleared first, while the object is still whole.
    if (self->weakreflist != nullptr)
        OvObject_ClearWeakRefs(op);
    Ov_XDECREF(self->pattern);
    Ov_XDECREF(self->groupindex);
    Ov_XDECREF(self->indexgroup);
    OvObject_Del(op);
}

const char match_doc[] =
    "match(string[, pos[, endpos]]) --> match object or None.\n"
    "    Matches zero or more characters at the beginning of the string\n"
    "    (or at pos) and returns a match object, or None when they do not match.";
const char search_doc[] =
    "search(string[, pos[, endpos]]) --> match object or None.\n"
    "    Scans the string for the first place where the pattern matches and\n"
    "    returns a match object for it, or None when there is none.";
const char findall_doc[] =
    "findall(string[, pos[, endpos]]) --> list.\n"
    "    Returns a list of all non-overlapping matches of the pattern in the string:\n"
    "    the matched text, the text of the one group, or a tuple of the group texts.";
const char finditer_doc[] =
    "finditer(string[, pos[, endpos]]) --> iterator.\n"
    "    Returns an iterator over all non-overlapping matches of the pattern in the\n"
    "    string; each is a match object.";
const char split_doc[] =
    "split(string[, maxsplit = 0])  --> list.\n"
    "    Splits the string at the matches of the pattern and returns the pieces,\n"
    "    with the texts of the groups between them.";
const char sub_doc[] =
    "sub(repl, string[, count = 0]) --> newstring\n"
    "    Returns the string with the leftmost non-overlapping matches of the pattern\n"
    "    replaced by repl, a string or a function of the match object.";
const char subn_doc[] =
    "subn(repl, string[, count = 0]) --> (newstring, number of subs)\n"
    "    Returns a tuple of the string with the leftmost non-overlapping matches of\n"
    "    the pattern replaced by repl and the number of replacements made.";

// The functions that take keywords have a third parameter and are cast through a plain function
// pointer to fit the table; METH_KEYWORDS has to go with them so that they are called with all
// three.
OvMethodDef pattern_methods[] = {
    {"match", (OvCFunction)(void (*)(void))pattern_match, METH_VARARGS | METH_KEYWORDS, match_doc},
    {"search", (OvCFunction)(void (*)(void))pattern_search, METH_VARARGS | METH_KEYWORDS, search_doc},
    {"sub", (OvCFunction)(void (*)(void))pattern_sub, METH_VARARGS | METH_KEYWORDS, sub_doc},
    {"subn", (OvCFunction)(void (*)(void))pattern_subn, METH_VARARGS | METH_KEYWORDS, subn_doc},
    {"split", (OvCFunction)(void (*)(void))pattern_split, METH_VARARGS | METH_KEYWORDS, split_doc},
    {"findall", (OvCFunction)(void (*)(void))pattern_findall, METH_VARARGS | METH_KEYWORDS, findall_doc},
    {"finditer", pattern_finditer, METH_VARARGS, finditer_doc},
    {"scanner", pattern_scanner, METH_VARARGS, nullptr},
    {"__copy__", pattern_copy, METH_NOARGS, nullptr},
    {"__deepcopy__", pattern_deepcopy, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

OvMemberDef pattern_members[] = {
    {"pattern", T_OBJECT, offsetof(REXA_Pattern, pattern), READONLY, nullptr},
    {"flags", T_INT, offsetof(REXA_Pattern, flags), READONLY, nullptr},
    {"groups", T_OVSSIZET, offsetof(REXA_Pattern, groups), READONLY, nullptr},
    {"groupindex", T_OBJECT, offsetof(REXA_Pattern, groupindex), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// ---- Match methods ----

// The group number an index object names, or -1 with IndexError set.
Ov_ssize_t group_number(REXA_Match *self, OvObject *index)
{
    Ov_ssize_t i = -1;
    // Integers are taken as group numbers, other objects as names to look up in groupindex.
    if (OvInt_Check(index) || OvLong_Check(index)) {
        i = OvNumber_AsSsize_t(index, nullptr);
        if (i == -1 && OvErr_Occurred() != nullptr)
            OvErr_Clear();
    } else if (self->pattern->groupindex != nullptr) {
        OvObject *number = OvObject_GetItem(self->pattern->groupindex, index);
        if (number == nullptr) {
            // A failed lookup or conversion is cleared, so callers see the same IndexError
            // whatever went wrong.
            OvErr_Clear();
        } else {
            if (OvInt_Check(number) || OvLong_Check(number)) {
                i = OvNumber_AsSsize_t(number, nullptr);
                if (i == -1 && OvErr_Occurred() != nullptr) {
                    OvErr_Clear();
                    i = -1;
                }
            }
            Ov_DECREF(number);
        }
    }
    // self->groups counts group 0 too: with two capturing groups it is 3, and 0, 1 and 2 are
    // accepted.
    if (i < 0 || i >= self->groups) {
        OvErr_SetString(OvExc_IndexError, "no such group");
        return -1;
    }
    return i;
}

// The text of group i, or `fallback` when it took no part.
OvObject *group_text(REXA_Match *self, Ov_ssize_t i, OvObject *fallback)
{
    if (self->string == Ov_None || self->mark[2 * i] < 0) {
        // The fallback is borrowed from the caller, while the result has to be a new reference.
        Ov_INCREF(fallback);
        return fallback;
    }
    return OvSequence_GetSlice(self->string, self->mark[2 * i], self->mark[2 * i + 1]);
}

OvObject *group_by_object(REXA_Match *self, OvObject *index, OvObject *fallback)
{
    Ov_ssize_t i = group_number(self, index);
    return i < 0 ? nullptr : group_text(self, i, fallback);
}

OvObject *match_group(OvObject *op, OvObject *args)
{
    REXA_Match *self = as_match(op);
    Ov_ssize_t n = OvTuple_GET_SIZE(args);
    // The result's shape follows the argument count: none gives the whole match, one gives a
    // single text, and more give a tuple in the order asked for.
    if (n == 0)
        return group_text(self, 0, Ov_None);
    if (n == 1)
        return group_by_object(self, OvTuple_GET_ITEM(args, 0), Ov_None);
    OvObject *result = OvTuple_New(n);
    for (Ov_ssize_t i = 0; result != nullptr && i < n; i++) {
        OvObject *text = group_by_object(self, OvTuple_GET_ITEM(args, i), Ov_None);
        if (text == nullptr) {
            Ov_CLEAR(result);
            break;
        }
        OvTuple_SET_ITEM(result, i, text);
    }
    return result;
}

OvObject *match_groups(OvObject *op, OvObject *args, OvObject *kw)
{
    REXA_Match *self = as_match(op);
    static const char *kwlist[] = {"default", nullptr};
    OvObject *fallback = Ov_None;
    if (!OvArg_ParseTupleAndKeywords(args, kw, "|O:groups", (char **)kwlist, &fallback))
        return nullptr;
    // Group 0 is left out, so group i goes to tuple index i - 1.
    OvObject *result = OvTuple_New(self->groups - 1);
    for (Ov_ssize_t i = 1; result != nullptr && i < self->groups; i++) {
        OvObject *text = group_text(self, i, fallback);
        if (text == nullptr) {
            Ov_CLEAR(result);
            break;
        }
        OvTuple_SET_ITEM(result, i - 1, text);
    }
    return result;
}

OvObject *match_groupdict(OvObject *op, OvObject *args, OvObject *kw)
{
    REXA_Match *self = as_match(op);
    static const char *kwlist[] = {"default", nullptr};
    OvObject *fallback = Ov_None;
    if (!OvArg_ParseTupleAndKeywords(args, kw, "|O:groupdict", (char **)kwlist, &fallback))
        return nullptr;
    OvObject *result = OvDict_New();
    // A pattern without a name table gives an empty dictionary; null from a failed creation goes
    // back the same way.
    if (result == nullptr || self->pattern->groupindex == nullptr)
        return result;
    OvObject *keys = OvObject_CallMethod(self->pattern->groupindex, "keys", nullptr);
    OvObject *it = keys != nullptr ? OvObject_GetIter(keys) : nullptr;
    Ov_XDECREF(keys);
    if (it == nullptr) {
        Ov_DECREF(result);
        return nullptr;
    }
    OvObject *key;
    while ((key = OvIter_Next(it)) != nullptr) {
        // Each name goes through the same lookup as group(), so a name that leads to no valid
        // group makes the whole call fail.
        OvObject *text = group_by_object(self, key, fallback);
        int r = text != nullptr ? OvDict_SetItem(result, key, text) : -1;
        Ov_XDECREF(text);
        Ov_DECREF(key);
        if (r < 0) {
            Ov_DECREF(it);
            Ov_DECREF(result);
            return nullptr;
        }
    }
    Ov_DECREF(it);
    // OvIter_Next returns null both at the end and on an error; only the pending exception tells
    // them apart.
    if (OvErr_Occurred() != nullptr) {
        Ov_DECREF(result);
        return nullptr;
    }
    return result;
}

// The group a start, end or span call names; -1 with an exception set.
Ov_ssize_t group_argument(REXA_Match *self, OvObject *args, const char *name)
{
    OvObject *index = nullptr;
    if (!OvArg_UnpackTuple(args, name, 0, 1, &index))
        return -1;
    // Without an argument the call means group 0, the whole match.
    if (index == nullptr)
        return 0;
    return group_number(self, index);
}

OvObject *match_start(OvObject *op, OvObject *args)
{
    REXA_Match *self = as_match(op);
    Ov_ssize_t i = group_argument(self, args, "start");
    // A negative i is a failed lookup with its exception set. A group that took no part has a
    // valid number and gives -1 as its index.
    return i < 0 ? nullptr : OvInt_FromSsize_t(self->mark[2 * i]);
}

OvObject *match_end(OvObject *op, OvObject *args)
{
    REXA_Match *self = as_match(op);
    Ov_ssize_t i = group_argument(self, args, "end");
    return i < 0 ? nullptr : OvInt_FromSsize_t(self->mark[2 * i + 1]);
}

OvObject *span_of(Ov_ssize_t start, Ov_ssize_t end)
{
    // "N" hands both new integers over to the tuple.
    return _Ov_BuildValue_SizeT("(NN)", OvInt_FromSsize_t(start), OvInt_FromSsize_t(end));
}

OvObject *match_span(OvObject *op, OvObject *args)
{
    REXA_Match *self = as_match(op);
    Ov_ssize_t i = group_argument(self, args, "span");
    return i < 0 ? nullptr : span_of(self->mark[2 * i], self->mark[2 * i + 1]);
}

OvObject *match_expand(OvObject *op, OvObject *template_)
{
    REXA_Match *self = as_match(op);
    // call_re releases the tuple and also deals with a failed pack.
    return call_re("_expand", OvTuple_Pack(3, (OvObject *)self->pattern, op, template_));
}

OvObject *match_copy(OvObject *, OvObject *)
{
    OvErr_SetString(OvExc_TypeError, "cannot copy this match object");
    return nullptr;
}

OvObject *match_deepcopy(OvObject *, OvObject *)
{
    OvErr_SetString(OvExc_TypeError, "cannot deepcopy this match object");
    return nullptr;
}

OvObject *match_get_lastindex(OvObject *op, void *)
{
    REXA_Match *self = as_match(op);
    if (self->lastindex < 0)
        Ov_RETURN_NONE;
    return OvInt_FromSsize_t(self->lastindex);
}

OvObject *match_get_lastgroup(OvObject *op, void *)
{
    REXA_Match *self = as_match(op);
    if (self->pattern->indexgroup == nullptr || self->lastindex < 0)
        Ov_RETURN_NONE;
    OvObject *name = OvSequence_GetItem(self->pattern->indexgroup, self->lastindex);
    // A failed lookup in indexgroup counts as having no name, so its exception is cleared.
    if (name == nullptr) {
        OvErr_Clear();
        Ov_RETURN_NONE;
    }
    return name;
}

OvObject *match_get_regs(OvObject *op, void *)
{
    REXA_Match *self = as_match(op);
    // Built once and kept, as the marks do not change. The cache is set only when the tuple is
    // complete, so a failure leaves it null and the next call tries again.
    if (self->regs == nullptr) {
        OvObject *regs = OvTuple_New(self->groups);
        for (Ov_ssize_t i = 0; regs != nullptr && i < self->groups; i++) {
            OvObject *span = span_of(self->mark[2 * i], self->mark[2 * i + 1]);
            if (span == nullptr) {
                Ov_CLEAR(regs);
                break;
            }
            OvTuple_SET_ITEM(regs, i, span);
        }
        if (regs == nullptr)
            return nullptr;
        self->regs = regs;
    }
    // One reference stays with the cache and this one goes to the caller.
    Ov_INCREF(self->regs);
    return self->regs;
}

void match_dealloc(OvObject *op)
{
    REXA_Match *self = as_match(op);
    Ov_XDECREF(self->regs);
    Ov_XDECREF(self->string);
    Ov_XDECREF((OvObject *)self->pattern);
    OvObject_Del(op);
}

OvMethodDef match_methods[] = {
    {"group", match_group, METH_VARARGS,
     "group([group1, ...]) -> str or tuple.\n"
     "    Returns the text of one or more groups of the match; with no argument,\n"
     "    the whole match."},
    {"start", match_start, METH_VARARGS,
     "start([group=0]) -> int.\n"
     "    Returns the index where the group's text starts, or -1."},
    {"end", match_end, METH_VARARGS,
     "end([group=0]) -> int.\n"
     "    Returns the index where the group's text ends, or -1."},
    {"span", match_span, METH_VARARGS,
     "span([group]) -> tuple.\n"
     "    Returns (start(group), end(group))."},
    {"groups", (OvCFunction)(void (*)(void))match_groups, METH_VARARGS | METH_KEYWORDS,
     "groups([default=None]) -> tuple.\n"
     "    Returns the texts of all groups of the match, default for a group that\n"
     "    took no part."},
    {"groupdict", (OvCFunction)(void (*)(void))match_groupdict, METH_VARARGS | METH_KEYWORDS,
     "groupdict([default=None]) -> dict.\n"
     "    Returns a dictionary of the texts of the named groups, keyed by name."},
    {"expand", match_expand, METH_O,
     "expand(template) -> str.\n"
     "    Returns the template with its backslash escapes and group references\n"
     "    replaced, as sub does."},
    {"__copy__", match_copy, METH_NOARGS, nullptr},
    {"__deepcopy__", match_deepcopy, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

OvMemberDef match_members[] = {
    {"string", T_OBJECT, offsetof(REXA_Match, string), READONLY, nullptr},
    {"re", T_OBJECT, offsetof(REXA_Match, pattern), READONLY, nullptr},
    {"pos", T_OVSSIZET, offsetof(REXA_Match, pos), READONLY, nullptr},
    {"endpos", T_OVSSIZET, offsetof(REXA_Match, endpos), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// These are getters and not plain members because each computes something: None for a negative
// index, a lookup of the name, or the cached spans.
OvGetSetDef match_getset[] = {
    {"lastindex", match_get_lastindex, nullptr, nullptr, nullptr},
    {"lastgroup", match_get_lastgroup, nullptr, nullptr, nullptr},
    {"regs", match_get_regs, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- Scanner ----

OvObject *scanner_step(OvObject *op, bool searching)
{
    REXA_Scanner *self = (REXA_Scanner *)op;
    REXA_State *state = &self->state;
    // Null marks a finished scan, and from then on each call returns None without running the
    // engine.
    if (state->start == nullptr)
        Ov_RETURN_NONE;
    // Has to come before state_refresh, which may rewrite the positions and marks that the running
    // call is still using.
    if (self->busy) {
        // A signal handler stepping the scanner from inside its own match.
        OvErr_SetString(OvExc_RuntimeError, "scanner is already running");
        return nullptr;
    }
    // The subject may have moved since the last step.
    if (state_refresh(state) < 0)
        return nullptr;
    REXA_Pattern *pattern = as_pattern(self->pattern);
    // Like search_step, but with a choice between match and search.
    rexa::state_reset(state);
    state->ptr = state->start;
    self->busy = 1;
    Ov_ssize_t status = searching ? rexa::search(state, pattern->code) : rexa::match(state, pattern->code);
    // Cleared before any return below, so a failed run does not lock the scanner.
    self->busy = 0;
    if (OvErr_Occurred() != nullptr)
        return nullptr;
    // Made before start moves on, since start and ptr are the bounds it records.
    OvObject *result = make_match(pattern, state, status);
    // Picks the next start: the end of a match with text, one character on after an empty match,
    // and null after a miss or an empty match at the end. An empty pattern on "ab" matches at 0, 1
    // and 2, and the fourth call returns None.
    if (status == 0)
        state->start = nullptr;
    else if (state->ptr != state->start)
        state->start = state->ptr;
    else if (state->ptr != state->end)
        state->start = state->ptr + state->charsize;
    else
        state->start = nullptr;
    return result;
}

OvObject *scanner_match(OvObject *op, OvObject *) { return scanner_step(op, false); }
OvObject *scanner_search(OvObject *op, OvObject *) { return scanner_step(op, true); }

void scanner_dealloc(OvObject *op)
{
    REXA_Scanner *self = (REXA_Scanner *)op;
    // Also reached when state_init failed in pattern_scanner, which is why the state is zeroed
    // there.
    rexa::state_fini(&self->state);
    Ov_XDECREF(self->pattern);
    OvObject_Del(op);
}

OvMethodDef scanner_methods[] = {
    {"match", scanner_match, METH_NOARGS, nullptr},
    {"search", scanner_search, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

OvMemberDef scanner_members[] = {
    {"pattern", T_OBJECT, offsetof(REXA_Scanner, pattern), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// The basic size stops at the code array and each item adds one word, so the element declared in
// the struct is not counted twice. ob_type is null until OvType_Ready runs.
OvTypeObject Pattern_Type = {
    .ob_refcnt = 1,
    .ob_type = nullptr,
    .ob_size = 0,
    .tp_name = "_rexa.REXA_Pattern",
    .tp_basicsize = offsetof(REXA_Pattern, code),
    .tp_itemsize = sizeof(REXA_CODE),
    .tp_dealloc = pattern_dealloc,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
    .tp_doc = "Compiled regular expression objects",
    .tp_weaklistoffset = offsetof(REXA_Pattern, weakreflist),
    .tp_methods = pattern_methods,
    .tp_members = pattern_members,
};

// Sized like Pattern_Type: the fixed part up to mark, plus one Ov_ssize_t for each item that
// make_match asks for.
OvTypeObject Match_Type = {
    .ob_refcnt = 1,
    .ob_type = nullptr,
    .ob_size = 0,
    .tp_name = "_rexa.REXA_Match",
    .tp_basicsize = offsetof(REXA_Match, mark),
    .tp_itemsize = sizeof(Ov_ssize_t),
    .tp_dealloc = match_dealloc,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
    .tp_doc = "The result of re.match() and re.search().\n"
              "Match objects always have a boolean value of True.",
    .tp_methods = match_methods,
    .tp_members = match_members,
    .tp_getset = match_getset,
};

// Fixed in size, as the state is embedded whole.
OvTypeObject Scanner_Type = {
    .ob_refcnt = 1,
    .ob_type = nullptr,
    .ob_size = 0,
    .tp_name = "_rexa.REXA_Scanner",
    .tp_basicsize = sizeof(REXA_Scanner),
    .tp_itemsize = 0,
    .tp_dealloc = scanner_dealloc,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
    .tp_methods = scanner_methods,
    .tp_members = scanner_members,
};

OvMethodDef module_methods[] = {
    {"compile", rexa_compile, METH_VARARGS, nullptr},
    {"getcodesize", rexa_getcodesize, METH_NOARGS, nullptr},
    {"getlower", rexa_getlower, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

extern "C" void init_rexa(void)
{
    // The types must be ready before a method can create objects of them. The function returns
    // nothing, so on failure it just leaves with the exception pending.
    if (OvType_Ready(&Pattern_Type) < 0 || OvType_Ready(&Match_Type) < 0 ||
        OvType_Ready(&Scanner_Type) < 0)
        return;
    OvObject *m = Ov_InitModule4_64("_rexa", module_methods, nullptr, nullptr, ORVANE_API_VERSION);
    if (m == nullptr)
        return;
    OvModule_AddIntConstant(m, "MAGIC", REXA_MAGIC);
    OvModule_AddIntConstant(m, "CODESIZE", (Ov_long)sizeof(REXA_CODE));
    // Goes through an unsigned conversion, so a limit above the signed range keeps its value.
    OvModule_AddObject(m, "MAXREPEAT", OvLong_FromUnsignedLong(REXA_MAXREPEAT));
    OvModule_AddStringConstant(m, "copyright",
                               " Halvet regular expression engine, Copyright (c) the Halvet developers ");
}
