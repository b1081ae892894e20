// The _csv module: dialects and their registry, the reader's character-driven state machine
// and the writer's record builder for comma-separated values.
#include <climits>
#include <cstring>

#include "internal/core.h"
#include "internal/modinit.h"
#include "structmember.h"

// Parses lines of separated values into lists of fields and builds such records from sequences,
// both steered by a shared set of options, the dialect. A reader feeds its input lines byte by
// byte to parse_process_char and returns a list once the state is back at START_RECORD. A writer
// collects a row in one buffer and passes it to the output object's write method. Both get their
// dialect from call_dialect, which ends in dialect_new and its registry lookup. init_csv must run
// first, as it creates the registry and the error class.
OV_SOURCE_FILE("Modules\\_csvmodule");

namespace {

// The values run from 0 to 3 without gaps. dialect_new checks the range by its two ends, and
// init_csv publishes the same numbers as module constants, so a new mode must keep both in step.
enum Quoting { QUOTE_MINIMAL, QUOTE_ALL, QUOTE_NONNUMERIC, QUOTE_NONE };

// A str or unicode.
inline bool is_basestring(OvObject *o)
{
    return OvObject_TypeCheck(o, &OvBaseString_Type);
}

// Null until init_csv creates it; the global keeps its own reference besides the one given to the
// module.
OvObject *CsvError;
OvObject *dialects;  // name -> dialect
// Longest field a reader accepts, in bytes, shared by all readers. With the default, 131072 bytes
// fit and the next one fails in parse_add_char.
Ov_long field_limit = 128 * 1024;

// ---- dialects --------------------------------------------------------------------------------

struct DialectObj {
    // The fields are filled in by dialect_new and exposed read-only, which is what lets several
    // readers, writers and registry names share one instance.
    OvObject_HEAD
    int doublequote;
    // Not 0 once dialect_new has succeeded, since the parser uses 0 as its end-of-line signal.
    char delimiter;
    char quotechar;  // 0: none
    char escapechar;  // 0: none
    int skipinitialspace;
    // Owned reference to a str or unicode; dialect_new refuses to hand out a dialect where it is
    // null.
    OvObject *lineterminator;
    int quoting;
    int strict;
};

// Declared ahead because dialect_new tests against the type while the type's own table names
// dialect_new.
extern OvTypeObject Dialect_Type;

// Shows the internal 0 as None. set_char turns None back into 0, so a dialect used as the base of
// another one passes an unset character on correctly.
OvObject *char_or_none(char c)
{
    if (c == '\0')
        Ov_RETURN_NONE;
    return OvString_FromStringAndSize(&c, 1);
}

OvObject *dialect_get_delimiter(OvObject *self, void *)
{
    return char_or_none(((DialectObj *)self)->delimiter);
}

OvObject *dialect_get_escapechar(OvObject *self, void *)
{
    return char_or_none(((DialectObj *)self)->escapechar);
}

OvObject *dialect_get_quotechar(OvObject *self, void *)
{
    return char_or_none(((DialectObj *)self)->quotechar);
}

OvObject *dialect_get_lineterminator(OvObject *self, void *)
{
    OvObject *t = ((DialectObj *)self)->lineterminator;
    Ov_XINCREF(t);
    return t;
}

// The character options go through getters because 0 has to appear as None; the plain ints are
// served by dialect_members. The null setters make these attributes read-only.
OvGetSetDef dialect_getsets[] = {
    {"delimiter", dialect_get_delimiter, nullptr, nullptr, nullptr},
    {"escapechar", dialect_get_escapechar, nullptr, nullptr, nullptr},
    {"lineterminator", dialect_get_lineterminator, nullptr, nullptr, nullptr},
    {"quotechar", dialect_get_quotechar, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

OvMemberDef dialect_members[] = {
    {"skipinitialspace", T_INT, offsetof(DialectObj, skipinitialspace), READONLY, nullptr},
    {"doublequote", T_INT, offsetof(DialectObj, doublequote), READONLY, nullptr},
    {"quoting", T_INT, offsetof(DialectObj, quoting), READONLY, nullptr},
    {"strict", T_INT, offsetof(DialectObj, strict), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// The line terminator may still be null here, when dialect_new gives up on a half-built object.
void dialect_dealloc(OvObject *self)
{
    Ov_XDECREF(((DialectObj *)self)->lineterminator);
    Ov_TYPE(self)->tp_free(self);
}

// A one-byte option: None or '' give 0, else the one byte of a str.
bool set_char(const char *name, char *target, OvObject *src, char dflt)
{
    // A null src means the option was neither passed nor found on the base dialect, which is
    // different from an explicit None. The other set_ helpers make the same distinction.
    if (src == nullptr) {
        *target = dflt;
        return true;
    }
    if (src == Ov_None) {
        *target = '\0';
        return true;
    }
    if (!OvString_Check(src)) {
        OvErr_Format(OvExc_TypeError, "\"%s\" must be string, not %.200s", name,
                     Ov_TYPE(src)->tp_name);
        return false;
    }
    // An empty string passes this test and is stored as 0, just as None is; whether 0 is
    // acceptable is decided later in dialect_new.
    if (OvString_GET_SIZE(src) > 1) {
        OvErr_Format(OvExc_TypeError, "\"%s\" must be an 1-character string", name);
        return false;
    }
    *target = OvString_GET_SIZE(src) == 0 ? '\0' : OvString_AS_STRING(src)[0];
    return true;
}

bool set_bool(int *target, OvObject *src, int dflt)
{
    if (src == nullptr) {
        *target = dflt;
        return true;
    }
    // Truth testing can run code of the object and fail, in which case the exception is already
    // set and the target stays untouched.
    int b = OvObject_IsTrue(src);
    if (b < 0)
        return false;
    *target = b;
    return true;
}

// On success the target holds its own reference or null. None is accepted here and gives null,
// which dialect_new then reports as a missing line terminator.
bool set_str(const char *name, OvObject **target, OvObject *src, const char *dflt)
{
    if (src == nullptr) {
        *target = OvString_FromString(dflt);
        return *target != nullptr;
    }
    if (src == Ov_None) {
        *target = nullptr;
        return true;
    }
    if (!is_basestring(src)) {
        OvErr_Format(OvExc_TypeError, "\"%s\" must be a string", name);
        return false;
    }
    Ov_INCREF(src);
    *target = src;
    return true;
}

bool set_int(const char *name, int *target, OvObject *src, int dflt)
{
    if (src == nullptr) {
        *target = dflt;
        return true;
    }
    if (!OvInt_Check(src) && !OvLong_Check(src)) {
        OvErr_Format(OvExc_TypeError, "\"%s\" must be an integer", name);
        return false;
    }
    Ov_long v = OvInt_AsLong(src);
    // -1 is also a valid integer, so the pending exception is what tells a failed conversion from
    // a real -1.
    if (v == -1 && OvErr_Occurred())
        return false;
    *target = (int)v;
    return true;
}

// The order is shared by the opt array and the index enum in dialect_new: quotechar is entry 5
// here, opt[5] there and QUOTECHAR = 5. The names also serve as attribute names on a base dialect.
const char *const dialect_kws[] = {"dialect", "delimiter", "doublequote", "escapechar",
                                   "lineterminator", "quotechar", "quoting",
                                   "skipinitialspace", "strict", nullptr};

// Settles each option in three steps: the keyword if passed, else the attribute of the base
// dialect, else the built-in default. The result is a new reference, either to a fresh object or
// to the base dialect itself.
OvObject *dialect_new(OvTypeObject *type, OvObject *args, OvObject *kwargs)
{
    // dialect, then the eight options in the order of dialect_kws.
    OvObject *opt[9] = {};
    // The arguments land in opt as borrowed references, and options that were not passed stay
    // null.
    if (!OvArg_ParseTupleAndKeywords(args, kwargs, "|OOOOOOOOO", (char **)dialect_kws, &opt[0],
                                     &opt[1], &opt[2], &opt[3], &opt[4], &opt[5], &opt[6],
                                     &opt[7], &opt[8]))
        return nullptr;
    OvObject *dialect = opt[0];
    if (dialect != nullptr) {
        if (is_basestring(dialect)) {
            // A name is replaced by the registered object, so the code below treats names and
            // objects alike. The lookup gives a borrowed reference.
            dialect = OvDict_GetItem(dialects, dialect);
            if (dialect == nullptr) {
                OvErr_SetString(CsvError, "unknown dialect");
                return nullptr;
            }
        }
        // Any passed option forces a new object, since changing the registered one would alter it
        // for its other users. A name with delimiter=';' therefore builds a separate dialect that
        // differs in the delimiter.
        bool others = false;
        for (int i = 1; i < 9; i++)
            others = others || opt[i] != nullptr;
        // A dialect on its own is shared, not copied.
        if (OvObject_TypeCheck(dialect, &Dialect_Type) && !others) {
            // The caller receives its own reference; the one held by the registry or the argument
            // tuple stays where it is.
            Ov_INCREF(dialect);
            return dialect;
        }
    }
    DialectObj *self = (DialectObj *)type->tp_alloc(type, 0);
    if (self == nullptr)
        return nullptr;
    // Must be set before the first failure below, because dialect_dealloc releases whatever the
    // field holds.
    self->lineterminator = nullptr;
    // Attributes fetched from the base dialect are new references, unlike the borrowed arguments
    // in opt. Keeping them apart lets the cleanup loop release exactly those.
    OvObject *owned[9] = {};
    if (dialect != nullptr) {
        for (int i = 1; i < 9; i++) {
            if (opt[i] == nullptr) {
                // The base need not be a Dialect instance; an object or class with some of these
                // attributes will do. A missing attribute gives null, so the option falls back to
                // its default.
                owned[i] = OvObject_GetAttrString(dialect, dialect_kws[i]);
                opt[i] = owned[i];
            }
        }
        // Lookups of absent attributes leave an exception behind, which must not survive into a
        // successful return.
        OvErr_Clear();
    }
    // Counts from 1, as index 0 of opt is the base dialect.
    enum { DELIMITER = 1, DOUBLEQUOTE, ESCAPECHAR, LINETERMINATOR, QUOTECHAR, QUOTING,
           SKIPINITIALSPACE, STRICT };
    // The chain stops at the first bad option with its exception set. Fields after that point stay
    // unset, which is harmless because the object is then released and dealloc looks at the line
    // terminator alone.
    bool ok = set_char("delimiter", &self->delimiter, opt[DELIMITER], ',') &&
              set_char("escapechar", &self->escapechar, opt[ESCAPECHAR], '\0') &&
              set_char("quotechar", &self->quotechar, opt[QUOTECHAR], '"') &&
              set_bool(&self->doublequote, opt[DOUBLEQUOTE], 1) &&
              set_bool(&self->skipinitialspace, opt[SKIPINITIALSPACE], 0) &&
              set_bool(&self->strict, opt[STRICT], 0) &&
              set_str("lineterminator", &self->lineterminator, opt[LINETERMINATOR], "\r\n") &&
              set_int("quoting", &self->quoting, opt[QUOTING], QUOTE_MINIMAL);
    if (ok) {
        if (self->quoting < QUOTE_MINIMAL || self->quoting > QUOTE_NONE) {
            OvErr_SetString(OvExc_TypeError, "bad \"quoting\" value");
            ok = false;
        } else if (self->delimiter == '\0') {
            OvErr_SetString(OvExc_TypeError, "\"delimiter\" must be an 1-character string");
            ok = false;
        } else {
            // Asking for no quote character without naming a mode is taken as a wish for no
            // quoting. Dialect(quotechar=None) thus succeeds with QUOTE_NONE, while quotechar=None
            // with QUOTE_ALL is refused below. A mode taken from a base dialect counts as named.
            if (opt[QUOTECHAR] == Ov_None && opt[QUOTING] == nullptr)
                self->quoting = QUOTE_NONE;
            // This guarantee lets the writer emit quotechar whenever it quotes, and keeps the
            // reader from matching its 0 end-of-line signal as a quote.
            if (self->quoting != QUOTE_NONE && self->quotechar == '\0') {
                OvErr_SetString(OvExc_TypeError, "quotechar must be set if quoting enabled");
                ok = false;
            } else if (self->lineterminator == nullptr) {
                OvErr_SetString(OvExc_TypeError, "lineterminator must be set");
                ok = false;
            }
        }
    }
    // Runs on success and failure alike; by now set_str has taken its own reference to the line
    // terminator.
    for (OvObject *o : owned)
        Ov_XDECREF(o);
    if (!ok) {
        Ov_DECREF(self);
        return nullptr;
    }
    return (OvObject *)self;
}

OvTypeObject Dialect_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "_csv.Dialect",
    .tp_basicsize = sizeof(DialectObj),
    .tp_itemsize = 0,
    .tp_dealloc = dialect_dealloc,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE,
    .tp_doc = "CSV dialect\n\nThe Dialect type records CSV parsing and generation options.\n",
    .tp_members = dialect_members,
    .tp_getset = dialect_getsets,
    .tp_alloc = OvType_GenericAlloc,
    .tp_new = dialect_new,
    .tp_free = OvObject_Del,
};

// The dialect of a reader or writer: Dialect called with (dialect) or () and the options.
DialectObj *call_dialect(OvObject *dialect, OvObject *kwargs)
{
    // A missing dialect becomes an empty tuple, so dialect_new sees a null base and uses the
    // defaults for options not in kwargs.
    OvObject *args = dialect != nullptr ? OvTuple_Pack(1, dialect) : OvTuple_New(0);
    if (args == nullptr)
        return nullptr;
    // The result is a new reference, or null with the exception set. The cast holds because
    // dialect_new returns either an object it allocated for this type or one that passed its type
    // check.
    OvObject *d = OvObject_Call((OvObject *)&Dialect_Type, args, kwargs);
    Ov_DECREF(args);
    return (DialectObj *)d;
}

// ---- reader ----------------------------------------------------------------------------------

enum ParserState {
    // Between records, with no field begun. reader_iternext stops pulling lines when a line ends
    // in this state.
    START_RECORD,
    START_FIELD,
    // The previous byte was the escape character outside quotes, so the next one is data whatever
    // it is.
    ESCAPED_CHAR,
    IN_FIELD,
    IN_QUOTED_FIELD,
    ESCAPE_IN_QUOTED_FIELD,
    // A quote was seen inside a quoted field with doublequote on. The next byte decides whether it
    // was half of a doubled quote or the closing one.
    QUOTE_IN_QUOTED_FIELD,
    // The record is complete and what remains of its line may hold nothing but line-end bytes.
    EAT_CRNL,
};

// fields, field_len, state and numeric_field belong to the record being parsed and are reset by
// parse_reset. The iterator, the dialect, the buffer and line_num last as long as the reader.
struct ReaderObj {
    OvObject_HEAD
    OvObject *input_iter;
    DialectObj *dialect;
    OvObject *fields;
    ParserState state;
    // Owned byte buffer without a terminating 0: field_len bytes are in use out of field_size
    // allocated. It is kept from field to field and freed with the reader.
    char *field;
    int field_size;
    int field_len;
    // Set when an unquoted field begins under QUOTE_NONNUMERIC; parse_save_field then converts the
    // text to a float.
    int numeric_field;
    // Lines taken from the iterator, not records, so a record with a line break inside quotes
    // advances it by two.
    Ov_ulong line_num;
};

extern OvTypeObject Reader_Type;

// Starts an empty record and drops the leftovers of one that failed halfway. The field buffer
// keeps its memory.
bool parse_reset(ReaderObj *self)
{
    Ov_XDECREF(self->fields);
    self->fields = OvList_New(0);
    if (self->fields == nullptr)
        return false;
    self->field_len = 0;
    self->state = START_RECORD;
    self->numeric_field = 0;
    return true;
}

// Moves the collected bytes into a new object at the end of the record's list and empties the
// buffer for the next field. A length of 0 is fine and gives an empty string.
bool parse_save_field(ReaderObj *self)
{
    OvObject *field = OvString_FromStringAndSize(self->field, self->field_len);
    if (field == nullptr)
        return false;
    self->field_len = 0;
    if (self->numeric_field) {
        // Cleared before the conversion, so the flag does not carry over to the next field, which
        // may be quoted.
        self->numeric_field = 0;
        // Text that is not a number makes this fail, and the exception travels out through
        // reader_iternext.
        OvObject *tmp = OvNumber_Float(field);
        Ov_DECREF(field);
        if (tmp == nullptr)
            return false;
        field = tmp;
    }
    int r = OvList_Append(self->fields, field);
    Ov_DECREF(field);
    return r == 0;
}

bool parse_add_char(ReaderObj *self, char c)
{
    // Tested before the byte is stored, so a field may reach the limit exactly. The global is read
    // anew for each byte, and a changed limit takes effect at once.
    if (self->field_len >= field_limit) {
        OvErr_Format(CsvError, "field larger than field limit (%ld)", field_limit);
        return false;
    }
    if (self->field_len == self->field_size) {
        int size;
        if (self->field_size == 0) {
            size = 4096;
        } else {
            // The capacity starts at 4096 (2^12) and doubles, reaching 2^30 after 18 steps. One
            // more doubling would overflow int.
            if (self->field_size >= (1 << 30)) {
                OvErr_NoMemory();
                return false;
            }
            size = self->field_size * 2;
        }
        char *grown = (char *)OvMem_Realloc(self->field, (size_t)size);
        // On failure the old buffer is still valid and still owned by self->field, which is why
        // the result goes to a local first.
        if (grown == nullptr) {
            OvErr_NoMemory();
            return false;
        }
        self->field = grown;
        self->field_size = size;
    }
    self->field[self->field_len++] = c;
    return true;
}

inline bool is_line_end(char c)
{
    return c == '\0' || c == '\n' || c == '\r';
}

// One byte of a line; c 0 is the end of the line.
bool parse_process_char(ReaderObj *self, char c)
{
    DialectObj *d = self->dialect;
    bool quoting = d->quoting != QUOTE_NONE;
    // After a field saved at a line end: the next record, or the rest of the line end.
    auto end_record = [&] {
        if (!parse_save_field(self))
            return false;
        // After "a\n" the \n byte saves the field and moves to EAT_CRNL; the closing 0 then leads
        // to START_RECORD. A last line without a line break goes there directly.
        self->state = c == '\0' ? START_RECORD : EAT_CRNL;
        return true;
    };
    switch (self->state) {
    case START_RECORD:
        // An empty line saves no field, so it comes out as an empty list rather than a list with
        // one empty string.
        if (c == '\0')
            return true;
        if (c == '\n' || c == '\r') {
            self->state = EAT_CRNL;
            return true;
        }
        // The byte opens the first field of the record, which follows the same rules as later
        // fields.
        [[fallthrough]];
    case START_FIELD:
        // A line end right after a delimiter still closes a field: "a,\n" gives 'a' and ''. This
        // test also comes before the escape comparison, so an unset escapechar of 0 cannot match
        // the end-of-line signal.
        if (is_line_end(c))
            return end_record();
        if (c == d->quotechar && quoting) {
            self->state = IN_QUOTED_FIELD;
        } else if (c == d->escapechar) {
            self->state = ESCAPED_CHAR;
        } else if (c == ' ' && d->skipinitialspace) {
            // Needed when the space opens the record and the state is still START_RECORD.
            // Otherwise a line of blanks would end as a record without fields instead of one empty
            // field.
            self->state = START_FIELD;
        } else if (c == d->delimiter) {
            if (!parse_save_field(self))
                return false;
            self->state = START_FIELD;
        } else {
            // Reached by plain unquoted text alone: quoted, empty and escape-led fields skip this
            // branch and stay strings.
            if (d->quoting == QUOTE_NONNUMERIC)
                self->numeric_field = 1;
            if (!parse_add_char(self, c))
                return false;
            self->state = IN_FIELD;
        }
        return true;
    case ESCAPED_CHAR:
        // An escape at the very end of a line without a line break stands for a newline, and the
        // field goes on with the next line, as IN_FIELD is not a resting state.
        if (!parse_add_char(self, c == '\0' ? '\n' : c))
            return false;
        self->state = IN_FIELD;
        return true;
    case IN_FIELD:
        if (is_line_end(c))
            return end_record();
        if (c == d->escapechar) {
            self->state = ESCAPED_CHAR;
        } else if (c == d->delimiter) {
            if (!parse_save_field(self))
                return false;
            self->state = START_FIELD;
        } else if (!parse_add_char(self, c)) {
            return false;
        }
        return true;
    case IN_QUOTED_FIELD:
        // Tested first so that an unset escapechar of 0 does not match. The line's own \n was
        // already added as a normal byte, and staying in this state makes the next line continue
        // the field.
        if (c == '\0') {
            // the line break inside quotes is not data of its own
        } else if (c == d->escapechar) {
            self->state = ESCAPE_IN_QUOTED_FIELD;
        } else if (c == d->quotechar && quoting) {
            // Without doublequote a quote closes the quoted part at once, and text after it is
            // appended as unquoted: "ab"cd gives abcd.
            self->state = d->doublequote ? QUOTE_IN_QUOTED_FIELD : IN_FIELD;
        } else if (!parse_add_char(self, c)) {
            return false;
        }
        return true;
    case ESCAPE_IN_QUOTED_FIELD:
        if (!parse_add_char(self, c == '\0' ? '\n' : c))
            return false;
        self->state = IN_QUOTED_FIELD;
        return true;
    case QUOTE_IN_QUOTED_FIELD:
        // For the input "a""b" the second inner quote lands here, one quote is stored and the
        // field becomes a"b.
        if (quoting && c == d->quotechar) {
            if (!parse_add_char(self, c))
                return false;
            self->state = IN_QUOTED_FIELD;
        } else if (c == d->delimiter) {
            if (!parse_save_field(self))
                return false;
            self->state = START_FIELD;
        } else if (is_line_end(c)) {
            return end_record();
        } else if (d->strict) {
            // Strict dialects allow a delimiter, a line end or a second quote after a closing
            // quote, and nothing else.
            OvErr_Format(CsvError, "'%c' expected after '%c'", d->delimiter, d->quotechar);
            return false;
        } else {
            // The lenient reading keeps the byte and drops the quotes, so "ab"cd gives abcd here
            // too.
            if (!parse_add_char(self, c))
                return false;
            self->state = IN_FIELD;
        }
        return true;
    case EAT_CRNL:
        if (c == '\n' || c == '\r')
            return true;
        if (c == '\0') {
            self->state = START_RECORD;
            return true;
        }
        // Comes up when one input line holds data after a line break, such as "a\rb": the \r ends
        // the record and the b has nowhere to go.
        OvErr_SetString(CsvError, "new-line character seen in unquoted field - do you need to "
                                  "open the file in universal-newline mode?");
        return false;
    }
    return true;
}

// Returns one record, pulling as many lines as it takes. Null without an exception ends the
// iteration; null with one reports an error.
OvObject *reader_iternext(OvObject *op)
{
    ReaderObj *self = (ReaderObj *)op;
    if (!parse_reset(self))
        return nullptr;
    do {
        OvObject *line = OvIter_Next(self->input_iter);
        if (line == nullptr) {
            // A null line means either the end of the input or a failure in the iterator; the
            // pending exception tells them apart.
            if (OvErr_Occurred())
                return nullptr;
            // Nothing of a record has been read. An open quote counts as begun even with no bytes
            // collected, since its field still has to be reported.
            if (self->field_len == 0 && self->state != IN_QUOTED_FIELD)
                return nullptr;
            if (self->dialect->strict) {
                OvErr_SetString(CsvError, "unexpected end of data");
                return nullptr;
            }
            // Lenient dialects return the unfinished record as it stands: input ending after a,"b
            // gives 'a' and 'b'.
            if (!parse_save_field(self))
                return nullptr;
            break;
        }
        self->line_num++;
        // Either way text is a reference owned here, so the line can be released at once and the
        // exits below release text alike.
        OvObject *text = OvString_Check(line) ? (Ov_INCREF(line), line) : OvObject_Str(line);
        Ov_DECREF(line);
        if (text == nullptr)
            return nullptr;
        const char *p = OvString_AS_STRING(text);
        Ov_ssize_t n = OvString_GET_SIZE(text);
        for (Ov_ssize_t i = 0; i < n; i++) {
            // A 0 byte in the data would be taken by the parser for the end of the line, so it is
            // refused before it gets there.
            if (p[i] == '\0') {
                Ov_DECREF(text);
                OvErr_SetString(CsvError, "line contains NUL");
                return nullptr;
            }
            if (!parse_process_char(self, p[i])) {
                Ov_DECREF(text);
                return nullptr;
            }
        }
        Ov_DECREF(text);
        // Signals the end of the line even when the text had no line break, which lets lists of
        // bare strings be parsed like files.
        if (!parse_process_char(self, '\0'))
            return nullptr;
    } while (self->state != START_RECORD);
    OvObject *fields = self->fields;
    // The reference passes to the caller; without this the next parse_reset would release a list
    // that the reader no longer owns.
    self->fields = nullptr;
    return fields;
}

void reader_dealloc(OvObject *op)
{
    ReaderObj *self = (ReaderObj *)op;
    // The object leaves the collector first, so that it is not traversed while its members are
    // being released.
    OvObject_GC_UnTrack(op);
    Ov_XDECREF(self->dialect);
    Ov_XDECREF(self->input_iter);
    Ov_XDECREF(self->fields);
    OvMem_Free(self->field);
    OvObject_GC_Del(op);
}

// Reports the object references to the cycle collector. The iterator may lead back to the reader,
// and such a cycle could not be freed by reference counts alone.
int reader_traverse(OvObject *op, OvVisitProc visit, void *arg)
{
    ReaderObj *self = (ReaderObj *)op;
    Ov_VISIT(self->dialect);
    Ov_VISIT(self->input_iter);
    Ov_VISIT(self->fields);
    return 0;
}

// Breaks cycles by dropping the references and setting them to null, so that a later
// reader_dealloc does not release them twice.
int reader_clear(OvObject *op)
{
    ReaderObj *self = (ReaderObj *)op;
    Ov_CLEAR(self->dialect);
    Ov_CLEAR(self->input_iter);
    Ov_CLEAR(self->fields);
    return 0;
}

OvMemberDef reader_members[] = {
    {"dialect", T_OBJECT, offsetof(ReaderObj, dialect), READONLY, nullptr},
    {"line_num", T_ULONG, offsetof(ReaderObj, line_num), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// The collector flag goes together with the traverse and clear entries, and with allocation
// through GC_New and release through GC_Del. Instances are built by csv_reader, hence no tp_new
// here.
OvTypeObject Reader_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "_csv.reader",
    .tp_basicsize = sizeof(ReaderObj),
    .tp_itemsize = 0,
    .tp_dealloc = reader_dealloc,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE | Ov_TPFLAGS_HAVE_GC,
    .tp_doc = "CSV reader\n\nReader objects are responsible for reading and parsing tabular data\n"
              "in CSV format.\n",
    .tp_traverse = reader_traverse,
    .tp_clear = reader_clear,
    .tp_iter = OvObject_SelfIter,
    .tp_iternext = reader_iternext,
    .tp_members = reader_members,
};

OvObject *csv_reader(OvObject *, OvObject *args, OvObject *kwargs)
{
    OvObject *iterable, *dialect = nullptr;
    ReaderObj *self = OvObject_GC_New(ReaderObj, &Reader_Type);
    if (self == nullptr)
        return nullptr;
    // GC_New leaves these fields unset, and the failure paths below run reader_dealloc, which
    // reads them. They must be null before anything can fail.
    self->dialect = nullptr;
    self->fields = nullptr;
    self->input_iter = nullptr;
    self->field = nullptr;
    self->field_size = 0;
    self->line_num = 0;
    // parse_reset sets up the remaining fields, among them the state and the field length.
    if (!parse_reset(self) || !OvArg_UnpackTuple(args, "reader", 1, 2, &iterable, &dialect)) {
        Ov_DECREF(self);
        return nullptr;
    }
    self->input_iter = OvObject_GetIter(iterable);
    if (self->input_iter == nullptr) {
        OvErr_SetString(OvExc_TypeError, "argument 1 must be an iterator");
        Ov_DECREF(self);
        return nullptr;
    }
    // The keyword arguments are passed on whole, so an unknown keyword is rejected by the argument
    // parsing in dialect_new.
    self->dialect = call_dialect(dialect, kwargs);
    if (self->dialect == nullptr) {
        Ov_DECREF(self);
        return nullptr;
    }
    // Tracking comes last, so the collector meets the reader once its members are in place.
    OvObject_GC_Track(self);
    return (OvObject *)self;
}

// ---- writer ----------------------------------------------------------------------------------

struct WriterObj {
    // The writer owns its bound write method, its dialect and one record buffer that is reused
    // from row to row.
    OvObject_HEAD
    OvObject *writeline;
    DialectObj *dialect;
    // Bytes of the row being built, without a terminating 0; rec_len are in use out of rec_size.
    char *rec;
    int rec_size;
    int rec_len;
    // Decides whether a delimiter is due. The length would not do: in the row ['', 'a'] the record
    // is still empty when the second field needs its delimiter, giving ",a".
    int num_fields;
};

extern OvTypeObject Writer_Type;

bool grow_record(WriterObj *self, Ov_ssize_t needed)
{
    if (self->rec_size >= needed)
        return true;
    // Rounds up to a multiple of 32768 so that small fields rarely reallocate: 100 gives 32768,
    // and 40000 gives 65536. An exact multiple gets one block more.
    Ov_ssize_t size = (needed / 32768 + 1) * 32768;
    // The capacity is stored as an int, so larger sizes are refused before the cast.
    if (size >= INT_MAX) {
        OvErr_NoMemory();
        return false;
    }
    char *grown = (char *)OvMem_Realloc(self->rec, (size_t)size);
    if (grown == nullptr) {
        OvErr_NoMemory();
        return false;
    }
    self->rec = grown;
    self->rec_size = (int)size;
    return true;
}

// Measures the field, then copies it with its quotes, doubled quotes and escapes.
bool join_append(WriterObj *self, const char *field, bool quoted, bool quote_empty)
{
    DialectObj *d = self->dialect;
    const char *lineterm = OvString_AsString(d->lineterminator);
    if (lineterm == nullptr)
        return false;
    // The callers stop at the field's 0 byte; strchr would otherwise match the end of lineterm for
    // it.
    auto special = [&](char c) {
        return c == d->delimiter || (d->escapechar != '\0' && c == d->escapechar) ||
               (d->quotechar != '\0' && c == d->quotechar) || strchr(lineterm, c) != nullptr;
    };
    // For each character: 0 plain, 1 doubled quote, 2 escaped.
    auto treatment = [&](char c, bool *quoted_out) -> int {
        if (!special(c))
            return 0;
        // With quoting off, escaping is the remaining way to protect a special character.
        if (d->quoting == QUOTE_NONE)
            return 2;
        if (c == d->quotechar) {
            // For a quote inside the field, doubling also requires quotes around it. With
            // doublequote off it is escaped instead, which does not by itself force the
            // surrounding quotes.
            if (d->doublequote) {
                *quoted_out = true;
                return 1;
            }
            return 2;
        }
        *quoted_out = true;
        return 0;
    };
    // Counts the length the record will have after this field, starting with the delimiter that
    // precedes all fields but the first.
    Ov_ssize_t n = self->rec_len + (self->num_fields > 0 ? 1 : 0);
    for (const char *p = field; *p != '\0'; p++) {
        // This pass may switch quoted on, so whether to add the opening quote is known only after
        // the whole field has been seen.
        int how = treatment(*p, &quoted);
        // Checked before anything is written, so a field that cannot be represented leaves the
        // record as it was.
        if (how == 2 && d->escapechar == '\0') {
            OvErr_SetString(CsvError, "need to escape, but no escapechar set");
            return false;
        }
        // As a first field, a"b with doubling counts 1 + 2 + 1 = 4, and the surrounding quotes
        // make 6, the length of "a""b".
        n += how != 0 ? 2 : 1;
        if (n >= INT_MAX) {
            OvErr_NoMemory();
            return false;
        }
    }
    // A row holding one empty field would otherwise be a blank line, which the reader returns as a
    // row with no fields.
    if (*field == '\0' && quote_empty) {
        if (d->quoting == QUOTE_NONE) {
            OvErr_SetString(CsvError, "single empty field record must be quoted");
            return false;
        }
        quoted = true;
    }
    if (quoted)
        n += 2;
    if (n >= INT_MAX) {
        OvErr_NoMemory();
        return false;
    }
    if (!grow_record(self, n))
        return false;
    // Taken after grow_record, because reallocating may move the buffer.
    char *out = self->rec + self->rec_len;
    if (self->num_fields > 0)
        *out++ = d->delimiter;
    if (quoted)
        *out++ = d->quotechar;
    // Must apply the same treatment as the measuring pass, since the buffer was sized from its
    // count and the copy makes no checks of its own.
    for (const char *p = field; *p != '\0'; p++) {
        // The decision on surrounding quotes is final by now, so the flag from this pass is
        // discarded.
        bool ignored = false;
        int how = treatment(*p, &ignored);
        if (how == 1)
            *out++ = d->quotechar;
        else if (how == 2)
            *out++ = d->escapechar;
        *out++ = *p;
    }
    if (quoted)
        *out++ = d->quotechar;
    self->rec_len = (int)(out - self->rec);
    self->num_fields++;
    return true;
}

// Ends the row. It is appended apart from the fields because its bytes must be neither quoted nor
// escaped.
bool join_append_lineterminator(WriterObj *self)
{
    char *term;
    Ov_ssize_t len;
    if (OvString_AsStringAndSize(self->dialect->lineterminator, &term, &len) < 0)
        return false;
    if (self->rec_len + len >= INT_MAX) {
        OvErr_NoMemory();
        return false;
    }
    if (!grow_record(self, self->rec_len + len))
        return false;
    memcpy(self->rec + self->rec_len, term, (size_t)len);
    self->rec_len += (int)len;
    return true;
}

// Builds the whole row in the buffer and makes a single write call at the end, so a row that fails
// on one of its fields writes nothing. The return value is that of the write method.
OvObject *writer_writerow(OvObject *op, OvObject *seq)
{
    WriterObj *self = (WriterObj *)op;
    DialectObj *d = self->dialect;
    if (!OvSequence_Check(seq)) {
        OvErr_SetString(CsvError, "sequence expected");
        return nullptr;
    }
    Ov_ssize_t len = OvSequence_Size(seq);
    if (len < 0)
        return nullptr;
    // Starts over in the same buffer, which also discards what a failed row left behind.
    self->rec_len = 0;
    self->num_fields = 0;
    for (Ov_ssize_t i = 0; i < len; i++) {
        OvObject *field = OvSequence_GetItem(seq, i);
        if (field == nullptr)
            return nullptr;
        bool quoted;
        if (d->quoting == QUOTE_NONNUMERIC) {
            OvNumberMethods *nb = Ov_TYPE(field)->tp_as_number;
            // A field counts as a number if its type can convert to int or float. A number table
            // alone proves nothing, so the two entries are checked one by one.
            quoted = !(nb != nullptr && (nb->nb_int != nullptr || nb->nb_float != nullptr));
        } else {
            // The starting value; under QUOTE_MINIMAL join_append still turns it on for fields
            // with special characters.
            quoted = d->quoting == QUOTE_ALL;
        }
        OvObject *text;
        if (OvString_Check(field)) {
            text = field;
            Ov_INCREF(text);
        } else if (field == Ov_None) {
            // None is written like an empty string, so reading the record back does not tell the
            // two apart.
            text = OvString_FromString("");
        } else if (OvFloat_Check(field)) {
            text = OvObject_Repr(field);
        } else {
            text = OvObject_Str(field);
        }
        Ov_DECREF(field);
        if (text == nullptr)
            return nullptr;
        const char *s = OvString_AsString(text);
        // len == 1 marks the single-field row, where an empty field has to be quoted to stay
        // visible.
        bool ok = s != nullptr && join_append(self, s, quoted, len == 1);
        Ov_DECREF(text);
        if (!ok)
            return nullptr;
    }
    if (!join_append_lineterminator(self))
        return nullptr;
    return OvObject_CallFunction(self->writeline, "(s#)", self->rec, self->rec_len);
}

// Writes row by row through writer_writerow and stops at the first failure; rows before it have
// already been passed to the write method.
OvObject *writer_writerows(OvObject *self, OvObject *seqseq)
{
    OvObject *it = OvObject_GetIter(seqseq);
    if (it == nullptr) {
        OvErr_SetString(OvExc_TypeError, "writerows() argument must be iterable");
        return nullptr;
    }
    OvObject *row;
    while ((row = OvIter_Next(it)) != nullptr) {
        OvObject *result = writer_writerow(self, row);
        Ov_DECREF(row);
        if (result == nullptr) {
            Ov_DECREF(it);
            return nullptr;
        }
        // The write method's return values are dropped; the caller gets None.
        Ov_DECREF(result);
    }
    Ov_DECREF(it);
    // The loop ends on exhaustion and on an iterator error alike, and the pending exception
    // separates the two.
    if (OvErr_Occurred())
        return nullptr;
    Ov_RETURN_NONE;
}

OvMethodDef writer_methods[] = {
    {"writerow", writer_writerow, METH_O,
     "writerow(sequence)\n\n"
     "Construct and write a CSV record from a sequence of fields.  Non-string\n"
     "elements will be converted to string."},
    {"writerows", writer_writerows, METH_O,
     "writerows(sequence of sequences)\n\n"
     "Construct and write a series of sequences to a csv file.  Non-string\n"
     "elements will be converted to string."},
    {nullptr, nullptr, 0, nullptr},
};

OvMemberDef writer_members[] = {
    {"dialect", T_OBJECT, offsetof(WriterObj, dialect), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// Also runs for writers that csv_writer gives up on, so the members may be null.
void writer_dealloc(OvObject *op)
{
    WriterObj *self = (WriterObj *)op;
    OvObject_GC_UnTrack(op);
    Ov_XDECREF(self->dialect);
    Ov_XDECREF(self->writeline);
    OvMem_Free(self->rec);
    OvObject_GC_Del(op);
}

// The write method usually refers to the output object, which could in turn hold the writer;
// reporting it lets the collector find such a cycle.
int writer_traverse(OvObject *op, OvVisitProc visit, void *arg)
{
    WriterObj *self = (WriterObj *)op;
    Ov_VISIT(self->dialect);
    Ov_VISIT(self->writeline);
    return 0;
}

int writer_clear(OvObject *op)
{
    WriterObj *self = (WriterObj *)op;
    Ov_CLEAR(self->dialect);
    Ov_CLEAR(self->writeline);
    return 0;
}

OvTypeObject Writer_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "_csv.writer",
    .tp_basicsize = sizeof(WriterObj),
    .tp_itemsize = 0,
    .tp_dealloc = writer_dealloc,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE | Ov_TPFLAGS_HAVE_GC,
    .tp_doc = "CSV writer\n\nWriter objects are responsible for generating tabular data\n"
              "in CSV format from sequence input.\n",
    .tp_traverse = writer_traverse,
    .tp_clear = writer_clear,
    .tp_methods = writer_methods,
    .tp_members = writer_members,
};

OvObject *csv_writer(OvObject *, OvObject *args, OvObject *kwargs)
{
    OvObject *output_file, *dialect = nullptr;
    WriterObj *self = OvObject_GC_New(WriterObj, &Writer_Type);
    if (self == nullptr)
        return nullptr;
    // As in csv_reader, the failure paths run the dealloc function, so the fields need values
    // first.
    self->dialect = nullptr;
    self->writeline = nullptr;
    self->rec = nullptr;
    self->rec_size = 0;
    self->rec_len = 0;
    self->num_fields = 0;
    if (!OvArg_UnpackTuple(args, "writer", 1, 2, &output_file, &dialect)) {
        Ov_DECREF(self);
        return nullptr;
    }
    self->writeline = OvObject_GetAttrString(output_file, "write");
    // A missing attribute and one that cannot be called give the same TypeError.
    if (self->writeline == nullptr || !OvCallable_Check(self->writeline)) {
        OvErr_SetString(OvExc_TypeError, "argument 1 must have a \"write\" method");
        Ov_DECREF(self);
        return nullptr;
    }
    self->dialect = call_dialect(dialect, kwargs);
    if (self->dialect == nullptr) {
        Ov_DECREF(self);
        return nullptr;
    }
    // Done once the writer is complete; the error exits above release an object that was not yet
    // tracked.
    OvObject_GC_Track(self);
    return (OvObject *)self;
}

// ---- registry and module ---------------------------------------------------------------------

OvObject *csv_list_dialects(OvObject *, OvObject *)
{
    return OvDict_Keys(dialects);
}

// Accepts what reader and writer accept: a dialect, the name of a registered one, or options
// alone. An existing Dialect without options is stored as itself, and registering a name again
// replaces its entry.
OvObject *csv_register_dialect(OvObject *, OvObject *args, OvObject *kwargs)
{
    OvObject *name, *dialect = nullptr;
    if (!OvArg_UnpackTuple(args, "register_dialect", 1, 2, &name, &dialect))
        return nullptr;
    if (!is_basestring(name)) {
        OvErr_SetString(OvExc_TypeError, "dialect name must be a string or unicode");
        return nullptr;
    }
    DialectObj *d = call_dialect(dialect, kwargs);
    if (d == nullptr)
        return nullptr;
    int r = OvDict_SetItem(dialects, name, (OvObject *)d);
    // The registry holds its own reference, so the one from call_dialect is released whether or
    // not the insert worked.
    Ov_DECREF(d);
    if (r < 0)
        return nullptr;
    Ov_RETURN_NONE;
}

OvObject *csv_unregister_dialect(OvObject *, OvObject *name)
{
    // A failed delete is reported as an unknown dialect whatever its cause, for example a name
    // that cannot be hashed.
    if (OvDict_DelItem(dialects, name) < 0) {
        OvErr_SetString(CsvError, "unknown dialect");
        return nullptr;
    }
    Ov_RETURN_NONE;
}

OvObject *csv_get_dialect(OvObject *, OvObject *name)
{
    OvObject *d = _OvDict_GetItemWithError(dialects, name);
    if (d == nullptr) {
        // The lookup leaves no exception for an absent name but does for a failed lookup, such as
        // one with an unhashable name; that exception is kept.
        if (!OvErr_Occurred())
            OvErr_SetString(CsvError, "unknown dialect");
        return nullptr;
    }
    Ov_INCREF(d);
    return d;
}

OvObject *csv_field_size_limit(OvObject *, OvObject *args)
{
    OvObject *new_limit = nullptr;
    // Saved before the update, because the function returns the previous limit in both uses.
    Ov_long old_limit = field_limit;
    if (!OvArg_UnpackTuple(args, "field_size_limit", 0, 1, &new_limit))
        return nullptr;
    if (new_limit != nullptr) {
        if (!OvInt_Check(new_limit) && !OvLong_Check(new_limit)) {
            OvErr_Format(OvExc_TypeError, "limit must be an integer");
            return nullptr;
        }
        Ov_long v = OvInt_AsLong(new_limit);
        if (v == -1 && OvErr_Occurred())
            return nullptr;
        field_limit = v;
    }
    return OvInt_FromLong(old_limit);
}

// The keyword functions take a third parameter that OvCFunction lacks. METH_KEYWORDS in the table
// makes the caller pass it, so the macro and the flag belong together.
#define KW_FUNC(f) (OvCFunction)(void (*)(void))(f)

OvMethodDef csv_methods[] = {
    {"reader", KW_FUNC(csv_reader), METH_VARARGS | METH_KEYWORDS,
     "    csv_reader = reader(iterable [, dialect='excel']\n"
     "                        [optional keyword args])\n"
     "    for row in csv_reader:\n"
     "        process(row)\n\n"
     "The \"iterable\" argument can be any object that returns a line\n"
     "of input for each iteration, such as a file object or a list.  The\n"
     "optional \"dialect\" parameter is discussed below.  The function\n"
     "also accepts optional keyword arguments which override settings\n"
     "provided by the dialect.\n\n"
     "The returned object is an iterator.  Each iteration returns a row\n"
     "of the CSV file (which can span multiple input lines):\n"},
    {"writer", KW_FUNC(csv_writer), METH_VARARGS | METH_KEYWORDS,
     "    csv_writer = csv.writer(fileobj [, dialect='excel']\n"
     "                            [optional keyword args])\n"
     "    for row in sequence:\n"
     "        csv_writer.writerow(row)\n\n"
     "    [or]\n\n"
     "    csv_writer = csv.writer(fileobj [, dialect='excel']\n"
     "                            [optional keyword args])\n"
     "    csv_writer.writerows(rows)\n\n"
     "The \"fileobj\" argument can be any object that supports the file API.\n"},
    {"list_dialects", csv_list_dialects, METH_NOARGS,
     "Return a list of all know dialect names.\n    names = csv.list_dialects()"},
    {"register_dialect", KW_FUNC(csv_register_dialect), METH_VARARGS | METH_KEYWORDS,
     "Create a mapping from a string name to a dialect class.\n"
     "    dialect = csv.register_dialect(name, dialect)"},
    {"unregister_dialect", csv_unregister_dialect, METH_O,
     "Delete the name/dialect mapping associated with a string name.\n"
     "    csv.unregister_dialect(name)"},
    {"get_dialect", csv_get_dialect, METH_O,
     "Return the dialect instance associated with name.\n    dialect = csv.get_dialect(name)"},
    {"field_size_limit", csv_field_size_limit, METH_VARARGS,
     "Sets an upper limit on parsed fields.\n    csv.field_size_limit([limit])\n\n"
     "Returns old limit. If limit is not given, no new limit is set and\n"
     "the old limit is returned"},
    {nullptr, nullptr, 0, nullptr},
};

const char csv_module_doc[] =
    "CSV parsing and writing.\n"
    "\n"
    "This module reads and writes records of comma-separated values, the\n"
    "tabular format of spreadsheets and databases. reader() iterates over\n"
    "the records of any iterable of lines; writer() writes records to any\n"
    "object with a write method.\n"
    "\n"
    "Both follow a dialect: a Dialect instance, or the name under which one\n"
    "was registered with register_dialect(), and keyword options override\n"
    "its settings:\n"
    "\n"
    "    * delimiter - the one-character field separator (default ',').\n"
    "    * quotechar - the one-character quote for fields holding special\n"
    "        characters (default '\"').\n"
    "    * escapechar - the one-character escape used when quoting is\n"
    "        QUOTE_NONE or doublequote is off (default None).\n"
    "    * doublequote - whether a quote inside a quoted field is doubled\n"
    "        (default True).\n"
    "    * skipinitialspace - whether blanks after a delimiter are ignored\n"
    "        (default False).\n"
    "    * lineterminator - the text ending each written record\n"
    "        (default '\\r\\n').\n"
    "    * quoting - QUOTE_MINIMAL, QUOTE_ALL, QUOTE_NONNUMERIC or QUOTE_NONE\n"
    "        (default QUOTE_MINIMAL).\n"
    "    * strict - whether malformed input raises Error (default False).\n";

}  // namespace

// Fills in the types, then the module with its constants and objects. Failures return early with
// the exception set, as the function has no return value to signal them.
extern "C" void init_csv(void)
{
    // The types must be readied before instances are made or the type is published.
    if (OvType_Ready(&Dialect_Type) < 0 || OvType_Ready(&Reader_Type) < 0 ||
        OvType_Ready(&Writer_Type) < 0)
        return;
    OvObject *m = Ov_InitModule4_64("_csv", csv_methods, csv_module_doc, nullptr,
                                    ORVANE_API_VERSION);
    if (m == nullptr)
        return;
    if (OvModule_AddStringConstant(m, "__version__", "1.0") < 0)
        return;
    // The null checks here and for CsvError keep the existing objects if initialization runs
    // again, so registered dialects and the identity of the error class survive.
    if (dialects == nullptr) {
        dialects = OvDict_New();
        if (dialects == nullptr)
            return;
    }
    // The module takes over one reference and the global keeps another; the same holds for
    // Dialect_Type and CsvError below.
    Ov_INCREF(dialects);
    // The module attribute is the registry itself, not a copy, so changes made through it affect
    // dialect lookups.
    if (OvModule_AddObject(m, "_dialects", dialects) < 0)
        return;
    static const struct {
        const char *name;
        int value;
    } constants[] = {{"QUOTE_MINIMAL", QUOTE_MINIMAL},
                     {"QUOTE_ALL", QUOTE_ALL},
                     {"QUOTE_NONNUMERIC", QUOTE_NONNUMERIC},
                     {"QUOTE_NONE", QUOTE_NONE}};
    for (const auto &c : constants)
        if (OvModule_AddIntConstant(m, c.name, c.value) < 0)
            return;
    Ov_INCREF(&Dialect_Type);
    if (OvModule_AddObject(m, "Dialect", (OvObject *)&Dialect_Type) < 0)
        return;
    if (CsvError == nullptr) {
        CsvError = OvErr_NewException("_csv.Error", nullptr, nullptr);
        if (CsvError == nullptr)
            return;
    }
    Ov_INCREF(CsvError);
    OvModule_AddObject(m, "Error", CsvError);
}
