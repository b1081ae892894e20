// The regular-expression engine of _rexa: the compiled code format, the match state and the
// operations the pattern objects call.
#ifndef OV_INTERNAL_REXA_H
#define OV_INTERNAL_REXA_H

#include "Orvane.h"

#include <cstdint>

// One word of a compiled program.
typedef uint32_t REXA_CODE;

enum : REXA_CODE {
    REXA_OP_FAIL = 0,
    REXA_OP_SUCCEED = 1,
    REXA_OP_ANY_BUT_NEWLINE = 2,
    REXA_OP_ANY_CHAR = 3,
    REXA_OP_LOOKAROUND = 4,
    REXA_OP_NOT_LOOKAROUND = 5,
    REXA_OP_POSITION = 6,
    REXA_OP_ALTERNATION = 7,
    REXA_OP_CATEGORY = 9,
    REXA_OP_BITMAP = 10,
    REXA_OP_BLOCK_BITMAP = 11,
    REXA_OP_BACKREF = 12,
    REXA_OP_IF_GROUP = 13,
    REXA_OP_BACKREF_NOCASE = 14,
    REXA_OP_SET = 15,
    REXA_OP_SET_NOCASE = 16,
    REXA_OP_HINTS = 17,
    REXA_OP_JUMP = 18,
    REXA_OP_LITERAL = 19,
    REXA_OP_LITERAL_NOCASE = 20,
    REXA_OP_MARK = 21,
    REXA_OP_REPEAT_END_GREEDY = 22,
    REXA_OP_REPEAT_END_LAZY = 23,
    REXA_OP_NOT_LITERAL = 24,
    REXA_OP_NOT_LITERAL_NOCASE = 25,
    REXA_OP_NEGATE = 26,
    REXA_OP_RANGE = 27,
    REXA_OP_REPEAT = 28,
    REXA_OP_REPEAT_CHAR_GREEDY = 29,
    REXA_OP_REPEAT_CHAR_LAZY = 31,
};

// Operands of REXA_OP_POSITION.
enum : REXA_CODE {
    REXA_AT_TEXT_START = 0,
    REXA_AT_LINE_START = 1,
    REXA_AT_ABSOLUTE_START = 2,
    REXA_AT_WORD_EDGE = 3,
    REXA_AT_NOT_WORD_EDGE = 4,
    REXA_AT_TEXT_END = 5,
    REXA_AT_LINE_END = 6,
    REXA_AT_ABSOLUTE_END = 7,
    REXA_AT_LOCALE_WORD_EDGE = 8,
    REXA_AT_LOCALE_NOT_WORD_EDGE = 9,
    REXA_AT_UNICODE_WORD_EDGE = 10,
    REXA_AT_UNICODE_NOT_WORD_EDGE = 11,
};

// Operands of REXA_OP_CATEGORY.
enum : REXA_CODE {
    REXA_CAT_DIGIT = 0,
    REXA_CAT_NOT_DIGIT = 1,
    REXA_CAT_SPACE = 2,
    REXA_CAT_NOT_SPACE = 3,
    REXA_CAT_WORD = 4,
    REXA_CAT_NOT_WORD = 5,
    REXA_CAT_NEWLINE = 6,
    REXA_CAT_NOT_NEWLINE = 7,
    REXA_CAT_LOCALE_WORD = 8,
    REXA_CAT_LOCALE_NOT_WORD = 9,
    REXA_CAT_UNICODE_DIGIT = 10,
    REXA_CAT_UNICODE_NOT_DIGIT = 11,
    REXA_CAT_UNICODE_SPACE = 12,
    REXA_CAT_UNICODE_NOT_SPACE = 13,
    REXA_CAT_UNICODE_WORD = 14,
    REXA_CAT_UNICODE_NOT_WORD = 15,
    REXA_CAT_UNICODE_LINEBREAK = 16,
    REXA_CAT_UNICODE_NOT_LINEBREAK = 17,
};

// Flags of a REXA_OP_HINTS block.
enum : REXA_CODE {
    REXA_HINT_PREFIX = 1,
    REXA_HINT_LITERAL = 2,
    REXA_HINT_CHARSET = 4,
};

constexpr long REXA_MAGIC = 20031017;
constexpr REXA_CODE REXA_MAXREPEAT = 0xFFFFFFFFu;
constexpr int REXA_MARKS = 200;      // mark slots of a match state: groups 1 to 100
constexpr Ov_ssize_t REXA_MAXGROUPS = 100;

// Pattern flags the engine looks at (for the choice of the lower-case function).
constexpr int REXA_FLAG_LOCALE = 4;
constexpr int REXA_FLAG_UNICODE = 32;

// An active general repeat.
struct REXA_Repeat {
    Ov_ssize_t count;             // iterations done, -1 before the first
    const REXA_CODE *pattern;     // the repeat's skip word: min, max and the body follow
    const void *last;             // where the last iteration started
    REXA_Repeat *previous;        // the enclosing active repeat
};

typedef unsigned (*REXA_LowerFunc)(unsigned ch);

// The match state. Positions are byte pointers into the subject; a character is charsize
// bytes wide.
struct REXA_State {
    const char *ptr;
    const char *beginning;
    const char *start;
    const char *end;
    OvObject *string;
    Ov_ssize_t pos, endpos;
    int charsize;
    Ov_ssize_t lastindex;
    Ov_ssize_t lastmark;
    const char *mark[REXA_MARKS];
    char *data_stack;
    size_t data_stack_size;   // bytes allocated
    size_t data_stack_base;   // bytes in use
    REXA_Repeat *repeat;
    REXA_LowerFunc lower;
};

// Results of match, search and counting besides 1 (matched) and 0 (no match).
constexpr Ov_ssize_t REXA_ERROR_ILLEGAL = -1;
constexpr Ov_ssize_t REXA_ERROR_STATE = -2;
constexpr Ov_ssize_t REXA_ERROR_MEMORY = -9;
constexpr Ov_ssize_t REXA_ERROR_INTERRUPTED = -10;

namespace rexa {

// The lower-case function that the pattern flags select.
REXA_LowerFunc lower_for(int flags);
unsigned lower_ascii(unsigned ch);
unsigned lower_locale(unsigned ch);
unsigned lower_unicode(unsigned ch);

// Subject access: data, length in characters and character size (1 or 2); 0, or -1 with
// TypeError set.
int get_subject(OvObject *string, const char **data, Ov_ssize_t *length, int *charsize);

// Sets up a state over a subject between two positions (clamped); 0, or -1 with an exception.
int state_init(REXA_State *state, int flags, OvObject *string, Ov_ssize_t start, Ov_ssize_t end);
void state_reset(REXA_State *state);
void state_fini(REXA_State *state);

// The index of a position of the state.
inline Ov_ssize_t index_of(const REXA_State *state, const char *p)
{
    return (p - state->beginning) / state->charsize;
}

// Anchored match from state->ptr, and search from state->start.
Ov_ssize_t match(REXA_State *state, const REXA_CODE *code);
Ov_ssize_t search(REXA_State *state, const REXA_CODE *code);

// Raises the exception for a negative engine result (-10 adds none).
void set_error(Ov_ssize_t status);

}  // namespace rexa

#endif
