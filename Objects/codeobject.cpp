// Code objects: construction with interned names, the constant key, comparison, hashing,
// the text form and the two readers of the line-number table.
#include "internal/core.h"
#include "internal/bytecode.h"
#include "internal/quicken.h"

#include <math.h>

// Builds immutable code objects and answers questions about them. Construction from script code
// goes through code_new, which copies the name tuples, calls OvCode_New28 and then checks the
// bytecode; C callers reach OvCode_New28 directly or through two thin wrappers. That constructor
// validates everything, interns names and name-like constants in place, and only then allocates.
// Equality relies on constant keys, nested tuples that carry type and sign of zero, and these
// recurse through tuples, frozensets and inner code objects. The line-table readers walk the same
// byte pairs, one for a plain line and one that also gives the address range.
OV_SOURCE_FILE("Objects\\codeobject");

namespace {

// Line reported by every misuse of the constructors.
constexpr int bad_call_line = 113;

// Characters of a str constant that is worth interning (it looks like a name).
bool all_name_chars(OvObject *s)
{
    // Filled at compile time with one flag per byte value, so testing a character is a single
    // lookup.
    static constexpr auto table = [] {
        struct {
            bool ok[256] = {};
        } t;
        for (int c = '0'; c <= '9'; c++)
            t.ok[c] = true;
        for (int c = 'A'; c <= 'Z'; c++)
            t.ok[c] = true;
        for (int c = 'a'; c <= 'z'; c++)
            t.ok[c] = true;
        t.ok['_'] = true;
        return t;
    }();
    // Bytes are read as unsigned because a value of 0x80 or more could otherwise become a negative
    // index. An empty string passes, since the loop finds nothing to refuse.
    const unsigned char *p = (const unsigned char *)OvString_AS_STRING(s);
    const unsigned char *e = p + OvString_GET_SIZE(s);
    for (; p < e; p++)
        if (!table.ok[*p])
            return false;
    return true;
}

// Subclasses of str fail as well as other types. OvCode_New28 runs this before intern_names, which
// does no type check of its own.
bool names_are_strings(OvObject *tuple)
{
    for (Ov_ssize_t i = OvTuple_GET_SIZE(tuple); --i >= 0;)
        if (!OvString_CheckExact(OvTuple_GET_ITEM(tuple, i)))
            return false;
    return true;
}

void intern_names(OvObject *tuple)
{
    // The address of the slot is passed, so the tuple is rewritten in place and whoever else holds
    // it sees the interned strings.
    for (Ov_ssize_t i = OvTuple_GET_SIZE(tuple); --i >= 0;)
        OvString_InternInPlace(&OvTuple_GET_ITEM(tuple, i));
}

// Interns the name-like str constants of a tuple, in nested tuples and frozensets too.
// True when an item of this tuple was replaced.
bool intern_string_constants(OvObject *tuple)
{
    bool modified = false;
    for (Ov_ssize_t i = OvTuple_GET_SIZE(tuple); --i >= 0;) {
        OvObject *v = OvTuple_GET_ITEM(tuple, i);
        if (OvString_CheckExact(v)) {
            if (all_name_chars(v)) {
                // Interning may swap v for the shared copy and moves the reference along with it,
                // so the slot is simply overwritten, without a decref. The old address in w is
                // kept for the comparison alone.
                OvObject *w = v;
                OvString_InternInPlace(&v);
                if (w != v) {
                    OvTuple_SET_ITEM(tuple, i, v);
                    modified = true;
                }
            }
        } else if (OvTuple_CheckExact(v)) {
            // The result is ignored on purpose: the nested tuple is edited in place and remains
            // the same object, so no slot of this tuple has changed.
            intern_string_constants(v);
        } else if (OvFrozenSet_CheckExact(v)) {
            // A frozenset cannot be edited slot by slot. Its items are copied into a tuple,
            // interned there, and a new set is built only if one of them was replaced.
            OvObject *tmp = OvSequence_Tuple(v);
            if (tmp == nullptr) {
                // Interning saves memory and time but is not needed for correctness, so a failure
                // is cleared and the old set stays in place.
                OvErr_Clear();
                continue;
            }
            if (intern_string_constants(tmp)) {
                OvObject *fs = OvFrozenSet_New(tmp);
                if (fs == nullptr) {
                    OvErr_Clear();
                } else {
                    // The new set goes into the slot before the old one is released, so the tuple
                    // never points at a freed object. SET_ITEM does not release the old item,
                    // hence the explicit decref.
                    OvTuple_SET_ITEM(tuple, i, fs);
                    Ov_DECREF(v);
                    modified = true;
                }
            }
            Ov_DECREF(tmp);
        }
    }
    return modified;
}

bool offers_read_buffer(OvObject *o)
{
    // A type may lack the whole buffer table or just this entry, so both are tested before
    // OvCode_New28 accepts an object as bytecode.
    OvBufferProcs *pb = Ov_TYPE(o)->tp_as_buffer;
    return pb != nullptr && pb->bf_getreadbuffer != nullptr;
}

// ---- the type ----

void code_dealloc(OvObject *self)
{
    OvCodeObject *co = (OvCodeObject *)self;
    // These two fields belong to the larger OvCodeObjectFull. The cast holds because tp_basicsize
    // of the type is the size of that struct.
    OvMem_Free(((OvCodeObjectFull *)co)->co_quick);
    OvMem_Free(((OvCodeObjectFull *)co)->co_callsites);
    Ov_XDECREF(co->co_code);
    Ov_XDECREF(co->co_consts);
    Ov_XDECREF(co->co_names);
    Ov_XDECREF(co->co_varnames);
    Ov_XDECREF(co->co_freevars);
    Ov_XDECREF(co->co_cellvars);
    Ov_XDECREF(co->co_filename);
    Ov_XDECREF(co->co_name);
    Ov_XDECREF(co->co_lnotab);
    if (co->co_cached_frame != nullptr) {
        // A cached record holds no references; it is untracked since its release.
        OvObject_GC_Del(co->co_cached_frame);
        co->co_cached_frame = nullptr;
    }
    if (co->co_weaklist != nullptr)
        OvObject_ClearWeakRefs(self);
    OvObject_Del(self);
}

OvObject *code_repr(OvObject *self)
{
    OvCodeObject *co = (OvCodeObject *)self;
    // A first line of 0 counts as unknown and is printed as -1.
    int lineno = co->co_firstlineno != 0 ? co->co_firstlineno : -1;
    const char *filename = "???";
    const char *name = "???";
    if (co->co_filename != nullptr && OvString_Check(co->co_filename))
        filename = OvString_AS_STRING(co->co_filename);
    if (co->co_name != nullptr && OvString_Check(co->co_name))
        name = OvString_AS_STRING(co->co_name);
    // The precisions cap the name at 100 bytes and the file name at 300, which bounds the length
    // of the text.
    return OvString_FromFormat("<code object %.100s at %p, file \"%.300s\", line %d>", name,
                               (void *)co, filename, lineno);
}

// Three-way ordering: the name decides first, then four integers, then the object fields pair by
// pair. The first difference ends the search, so the order of the entries in both arrays is part
// of the result.
int code_compare(OvObject *a, OvObject *b)
{
    OvCodeObject *co = (OvCodeObject *)a, *cp = (OvCodeObject *)b;
    int cmp = OvObject_Compare(co->co_name, cp->co_name);
    if (cmp)
        return cmp;
    const int diffs[] = {
        co->co_argcount - cp->co_argcount,
        co->co_nlocals - cp->co_nlocals,
        co->co_flags - cp->co_flags,
        co->co_firstlineno - cp->co_firstlineno,
    };
    for (int d : diffs)
        if (d != 0)
            return d < 0 ? -1 : 1;
    OvObject *const pairs[][2] = {
        {co->co_code, cp->co_code},         {co->co_consts, cp->co_consts},
        {co->co_names, cp->co_names},       {co->co_varnames, cp->co_varnames},
        {co->co_freevars, cp->co_freevars}, {co->co_cellvars, cp->co_cellvars},
    };
    for (auto &p : pairs) {
        cmp = OvObject_Compare(p[0], p[1]);
        if (cmp)
            return cmp;
    }
    return 0;
}

// 1 when equal, 0 when not, -1 on error.
int code_equal(OvCodeObject *co, OvCodeObject *cp)
{
    // Testing for eq <= 0 here and below passes on both outcomes that end the comparison: 0 for
    // different and -1 for an error with its exception set.
    int eq = OvObject_RichCompareBool(co->co_name, cp->co_name, Ov_EQ);
    if (eq <= 0)
        return eq;
    if (co->co_argcount != cp->co_argcount || co->co_kwonlyargcount != cp->co_kwonlyargcount ||
        co->co_nlocals != cp->co_nlocals || co->co_flags != cp->co_flags ||
        co->co_firstlineno != cp->co_firstlineno)
        return 0;
    eq = OvObject_RichCompareBool(co->co_code, cp->co_code, Ov_EQ);
    if (eq <= 0)
        return eq;
    // Constants compare by their keys, so that 0.0 and -0.0, or 1 and 1.0, stay apart.
    OvObject *k1 = _OvCode_ConstantKey(co->co_consts);
    if (k1 == nullptr)
        return -1;
    OvObject *k2 = _OvCode_ConstantKey(cp->co_consts);
    if (k2 == nullptr) {
        Ov_DECREF(k1);
        return -1;
    }
    // Comparing the keys can run code_equal again, because the key of a nested code object
    // contains that object itself.
    eq = OvObject_RichCompareBool(k1, k2, Ov_EQ);
    Ov_DECREF(k1);
    Ov_DECREF(k2);
    if (eq <= 0)
        return eq;
    OvObject *const pairs[][2] = {
        {co->co_names, cp->co_names},
        {co->co_varnames, cp->co_varnames},
        {co->co_freevars, cp->co_freevars},
        {co->co_cellvars, cp->co_cellvars},
    };
    for (auto &p : pairs) {
        eq = OvObject_RichCompareBool(p[0], p[1], Ov_EQ);
        if (eq <= 0)
            return eq;
    }
    return 1;
}

OvObject *code_richcompare(OvObject *self, OvObject *other, int op)
{
    // Ordering operators and foreign operands get NotImplemented, which leaves the decision to the
    // other operand or the interpreter's default. With the 3.x warning flag on, a warning turned
    // into an error ends the call with null instead.
    if ((op != Ov_EQ && op != Ov_NE) || !OvCode_Check(self) || !OvCode_Check(other)) {
        if (Ov_Ov3kWarningFlag &&
            OvErr_WarnEx(OvExc_DeprecationWarning,
                         "code inequality comparisons not supported in 3.x", 1) < 0)
            return nullptr;
        Ov_INCREF(Ov_NotImplemented);
        return Ov_NotImplemented;
    }
    int eq = code_equal((OvCodeObject *)self, (OvCodeObject *)other);
    if (eq < 0)
        return nullptr;
    // One expression serves both operators. For unequal objects under !=, eq is 0 and op is not
    // Ov_EQ, so false == false gives True; under == the same objects give false == true, hence
    // False.
    OvObject *res = (eq != 0) == (op == Ov_EQ) ? Ov_True : Ov_False;
    Ov_INCREF(res);
    return res;
}

// Mixes only fields that code_equal also compares, so equal objects hash alike. The first line
// number is left out: two objects that differ just there share a hash but still compare unequal. A
// field added here must be added to code_equal too.
Ov_long code_hash(OvObject *self)
{
    OvCodeObject *co = (OvCodeObject *)self;
    OvObject *const parts[] = {co->co_name,     co->co_code,     co->co_consts,
                               co->co_names,    co->co_varnames, co->co_freevars,
                               co->co_cellvars};
    Ov_ulong h = 0;
    for (OvObject *p : parts) {
        // Hashing the constants tuple hashes its items, so one unhashable constant makes the whole
        // code object unhashable.
        Ov_long hp = OvObject_Hash(p);
        if (hp == -1)
            return -1;
        h ^= (Ov_ulong)hp;
    }
    h ^= (Ov_ulong)co->co_argcount ^ (Ov_ulong)co->co_kwonlyargcount ^
         (Ov_ulong)co->co_nlocals ^ (Ov_ulong)co->co_flags;
    Ov_long r = (Ov_long)h;
    // -1 is reserved for errors, so a genuine result of -1 is moved to -2.
    return r == -1 ? -2 : r;
}

// A copy of a name tuple whose items are all exact str; str subclasses are copied.
OvObject *validate_and_copy_tuple(OvObject *tup)
{
    Ov_ssize_t len = OvTuple_GET_SIZE(tup);
    OvObject *newtuple = OvTuple_New(len);
    if (newtuple == nullptr)
        return nullptr;
    for (Ov_ssize_t i = 0; i < len; i++) {
        OvObject *item = OvTuple_GET_ITEM(tup, i);
        if (OvString_CheckExact(item)) {
            // OvTuple_SET_ITEM below takes over a reference, so an item shared with the source
            // tuple needs one of its own.
            Ov_INCREF(item);
        } else if (!OvString_Check(item)) {
            OvErr_Format(OvExc_TypeError, "name tuples must contain only strings, not '%.500s'",
                         Ov_TYPE(item)->tp_name);
            // Slots not yet filled are still null, so releasing the partly built tuple drops just
            // the items stored so far.
            Ov_DECREF(newtuple);
            return nullptr;
        } else {
            // The characters are copied into a plain str, because names_are_strings in
            // OvCode_New28 would refuse the subclass instance.
            item = OvString_FromStringAndSize(OvString_AS_STRING(item), OvString_GET_SIZE(item));
            if (item == nullptr) {
                Ov_DECREF(newtuple);
                return nullptr;
            }
        }
        OvTuple_SET_ITEM(newtuple, i, item);
    }
    return newtuple;
}

OvObject *code_new(OvTypeObject *, OvObject *args, OvObject *kw)
{
    int argcount, kwonlyargcount = 0, nlocals, stacksize, flags, firstlineno;
    OvObject *code, *consts, *names, *varnames, *filename, *name, *lnotab;
    OvObject *freevars = nullptr, *cellvars = nullptr;
    // Twelve arguments are required. The free and cell variable tuples and kwonlyargcount may be
    // left off from the right, and kwonlyargcount then stays 0. The parsed objects are borrowed
    // from args.
    if (!OvArg_ParseTuple(args, "iiiiSO!O!O!SSiS|O!O!i:code", &argcount, &nlocals, &stacksize,
                          &flags, &code, &OvTuple_Type, &consts, &OvTuple_Type, &names,
                          &OvTuple_Type, &varnames, &filename, &name, &firstlineno, &lnotab,
                          &OvTuple_Type, &freevars, &OvTuple_Type, &cellvars, &kwonlyargcount))
        return nullptr;
    // OvCode_New28 refuses negative counts too, but only as a bad internal call. Testing here
    // gives the caller a ValueError that names the argument.
    if (argcount < 0) {
        OvErr_SetString(OvExc_ValueError, "code: argcount must not be negative");
        return nullptr;
    }
    if (kwonlyargcount < 0) {
        OvErr_SetString(OvExc_ValueError, "code: kwonlyargcount must not be negative");
        return nullptr;
    }
    if (nlocals < 0) {
        OvErr_SetString(OvExc_ValueError, "code: nlocals must not be negative");
        return nullptr;
    }
    OvObject *ournames = nullptr, *ourvarnames = nullptr, *ourfreevars = nullptr,
             *ourcellvars = nullptr, *result = nullptr;
    // Copies are needed for two reasons: OvCode_New28 interns name tuples in place, which would
    // alter the caller's tuple, and it accepts exact str items only.
    if ((ournames = validate_and_copy_tuple(names)) == nullptr)
        goto done;
    if ((ourvarnames = validate_and_copy_tuple(varnames)) == nullptr)
        goto done;
    // An omitted tuple becomes an empty one, since OvCode_New28 refuses null.
    ourfreevars = freevars != nullptr ? validate_and_copy_tuple(freevars) : OvTuple_New(0);
    if (ourfreevars == nullptr)
        goto done;
    ourcellvars = cellvars != nullptr ? validate_and_copy_tuple(cellvars) : OvTuple_New(0);
    if (ourcellvars == nullptr)
        goto done;
    result = (OvObject *)OvCode_New28(argcount, kwonlyargcount, nlocals, stacksize, flags, code,
                                      consts, ournames, ourvarnames, ourfreevars, ourcellvars,
                                      filename, name, firstlineno, lnotab);
    // OvCode_New28 checks types and counts but does not look inside the bytecode. When this check
    // fails the finished object is dropped and the caller gets null.
    if (result != nullptr && _OvCode_CheckBytecode((OvCodeObject *)result) < 0)
        Ov_CLEAR(result);
// Success comes through here as well: the code object holds its own references, so the copies are
// released in either case. XDECREF covers those never made.
done:
    Ov_XDECREF(ournames);
    Ov_XDECREF(ourvarnames);
    Ov_XDECREF(ourfreevars);
    Ov_XDECREF(ourcellvars);
    return result;
}

#define CODE_OFF(x) offsetof(OvCodeObject, x)
// Every entry is read-only because hash and equality are computed from these fields; changing one
// would misplace a code object already used as a dictionary key.
OvMemberDef code_members[] = {
    {"co_argcount", T_INT, CODE_OFF(co_argcount), READONLY, nullptr},
    {"co_kwonlyargcount", T_INT, CODE_OFF(co_kwonlyargcount), READONLY, nullptr},
    {"co_nlocals", T_INT, CODE_OFF(co_nlocals), READONLY, nullptr},
    {"co_stacksize", T_INT, CODE_OFF(co_stacksize), READONLY, nullptr},
    {"co_flags", T_INT, CODE_OFF(co_flags), READONLY, nullptr},
    {"co_code", T_OBJECT, CODE_OFF(co_code), READONLY, nullptr},
    {"co_consts", T_OBJECT, CODE_OFF(co_consts), READONLY, nullptr},
    {"co_names", T_OBJECT, CODE_OFF(co_names), READONLY, nullptr},
    {"co_varnames", T_OBJECT, CODE_OFF(co_varnames), READONLY, nullptr},
    {"co_freevars", T_OBJECT, CODE_OFF(co_freevars), READONLY, nullptr},
    {"co_cellvars", T_OBJECT, CODE_OFF(co_cellvars), READONLY, nullptr},
    {"co_filename", T_OBJECT, CODE_OFF(co_filename), READONLY, nullptr},
    {"co_name", T_OBJECT, CODE_OFF(co_name), READONLY, nullptr},
    {"co_firstlineno", T_INT, CODE_OFF(co_firstlineno), READONLY, nullptr},
    {"co_lnotab", T_OBJECT, CODE_OFF(co_lnotab), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};
#undef CODE_OFF

const char code_doc[] =
    "code(argcount, nlocals, stacksize, flags, codestring, constants, names,\n"
    "      varnames, filename, name, firstlineno, lnotab[, freevars[, cellvars[,\n"
    "      kwonlyargcount]]])\n\nCreate a code object.  Not for the faint of heart.";

// The key of a float that keeps -0.0 apart from 0.0.
bool negative_zero(double d) { return d == 0.0 && signbit(d); }

OvObject *pack_key(OvObject *obj, OvObject *extra)
{
    if (extra == nullptr)
        return OvTuple_Pack(2, (OvObject *)Ov_TYPE(obj), obj);
    return OvTuple_Pack(3, (OvObject *)Ov_TYPE(obj), obj, extra);
}

// A tuple of the constant keys of a tuple's items.
OvObject *keys_of(OvObject *tuple)
{
    Ov_ssize_t len = OvTuple_GET_SIZE(tuple);
    OvObject *keys = OvTuple_New(len);
    if (keys == nullptr)
        return nullptr;
    for (Ov_ssize_t i = 0; i < len; i++) {
        // Recurses through _OvCode_ConstantKey, which calls back here for nested containers, so
        // the depth of the calls follows the nesting of the constants.
        OvObject *k = _OvCode_ConstantKey(OvTuple_GET_ITEM(tuple, i));
        if (k == nullptr) {
            Ov_DECREF(keys);
            return nullptr;
        }
        OvTuple_SET_ITEM(keys, i, k);
    }
    return keys;
}

}  // namespace

extern "C" {

// The basic size is that of OvCodeObjectFull, not OvCodeObject, since the constructor and the
// deallocator both cast to the larger struct. The member and weak-list offsets are taken from
// OvCodeObject, which must therefore stay its leading part.
OvTypeObject OvCode_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "code",
    .tp_basicsize = sizeof(OvCodeObjectFull),
    .tp_itemsize = 0,
    .tp_dealloc = code_dealloc,
    .tp_compare = code_compare,
    .tp_repr = code_repr,
    .tp_hash = code_hash,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT,
    .tp_doc = code_doc,
    .tp_richcompare = code_richcompare,
    .tp_weaklistoffset = offsetof(OvCodeObject, co_weaklist),
    .tp_members = code_members,
    .tp_new = code_new,
};

// All object arguments are borrowed and the result is a new reference. The tuples passed in are
// modified: names, and name-like strings among the constants, are replaced by their interned
// copies even if the allocation then fails.
OvCodeObject *OvCode_New28(int argcount, int kwonlyargcount, int nlocals, int stacksize,
                           int flags, OvObject *code, OvObject *consts, OvObject *names,
                           OvObject *varnames, OvObject *freevars, OvObject *cellvars,
                           OvObject *filename, OvObject *name, int firstlineno,
                           OvObject *lnotab)
{
    // Name tuples must hold exact str items: a non-str item (from corrupt marshal data, say)
    // is refused here like every other bad argument rather than ending the process.
    if (argcount < 0 || kwonlyargcount < 0 || nlocals < 0 || code == nullptr ||
        !offers_read_buffer(code) || consts == nullptr || !OvTuple_Check(consts) ||
        names == nullptr || !OvTuple_Check(names) || !names_are_strings(names) ||
        varnames == nullptr || !OvTuple_Check(varnames) || !names_are_strings(varnames) ||
        freevars == nullptr || !OvTuple_Check(freevars) || !names_are_strings(freevars) ||
        cellvars == nullptr || !OvTuple_Check(cellvars) || !names_are_strings(cellvars) ||
        name == nullptr || !OvString_Check(name) || filename == nullptr ||
        !OvString_Check(filename) || lnotab == nullptr || !OvString_Check(lnotab)) {
        _OvErr_BadInternalCall(ov_source_file_, bad_call_line);
        return nullptr;
    }
    // Must follow the checks above, since intern_names relies on every item being an exact str.
    intern_names(names);
    intern_names(varnames);
    intern_names(freevars);
    intern_names(cellvars);
    intern_string_constants(consts);

    // Nothing after this allocation can fail, so code_dealloc never meets a half-filled object. A
    // new field that needs fallible work should be prepared before this point.
    OvCodeObject *co = OvObject_New(OvCodeObject, &OvCode_Type);
    if (co == nullptr)
        return nullptr;
    co->co_argcount = argcount;
    co->co_kwonlyargcount = kwonlyargcount;
    co->co_nlocals = nlocals;
    co->co_stacksize = stacksize;
    co->co_flags = flags;
    Ov_INCREF(code);
    co->co_code = code;
    Ov_INCREF(consts);
    co->co_consts = consts;
    Ov_INCREF(names);
    co->co_names = names;
    Ov_INCREF(varnames);
    co->co_varnames = varnames;
    Ov_INCREF(freevars);
    co->co_freevars = freevars;
    Ov_INCREF(cellvars);
    co->co_cellvars = cellvars;
    Ov_INCREF(filename);
    co->co_filename = filename;
    Ov_INCREF(name);
    co->co_name = name;
    co->co_firstlineno = firstlineno;
    Ov_INCREF(lnotab);
    co->co_lnotab = lnotab;
    ((OvCodeObjectFull *)co)->co_quick = nullptr;
    ((OvCodeObjectFull *)co)->co_callsites = nullptr;
    ((OvCodeObjectFull *)co)->co_plain_args = 0;
    // code_dealloc tests this field and the weak list against null, so both need a defined value
    // from the start.
    co->co_cached_frame = nullptr;
    co->co_weaklist = nullptr;
    return co;
}

OvCodeObject *OvCode_New(int argcount, int nlocals, int stacksize, int flags, OvObject *code,
                         OvObject *consts, OvObject *names, OvObject *varnames,
                         OvObject *freevars, OvObject *cellvars, OvObject *filename,
                         OvObject *name, int firstlineno, OvObject *lnotab)
{
    return OvCode_New28(argcount, 0, nlocals, stacksize, flags, code, consts, names, varnames,
                        freevars, cellvars, filename, name, firstlineno, lnotab);
}

// Makes a code object with a function name, a file name and a first line but no bytecode,
// constants or line table. With an empty table, OvCode_Addr2Line answers firstlineno for every
// address.
OvCodeObject *OvCode_NewEmpty(const char *filename, const char *funcname, int firstlineno)
{
    // Shared by every empty code object; made once.
    static OvObject *emptystring = nullptr;
    static OvObject *nulltuple = nullptr;
    // Each shared object is made on its own, so if the second allocation fails a later call keeps
    // the first and retries only the missing one. The static references are never released.
    if (emptystring == nullptr) {
        emptystring = OvString_FromString("");
        if (emptystring == nullptr)
            return nullptr;
    }
    if (nulltuple == nullptr) {
        nulltuple = OvTuple_New(0);
        if (nulltuple == nullptr)
            return nullptr;
    }
    OvCodeObject *result = nullptr;
    OvObject *filename_ob = nullptr;
    OvObject *funcname_ob = OvString_FromString(funcname);
    if (funcname_ob != nullptr) {
        filename_ob = OvString_FromString(filename);
        if (filename_ob != nullptr)
            result = OvCode_New28(0, 0, 0, 0, 0, emptystring, nulltuple, nulltuple, nulltuple,
                                  nulltuple, nulltuple, filename_ob, funcname_ob, firstlineno,
                                  emptystring);
    }
    // Reached after a failure too, when either string may be null; result is then null and the
    // exception is already set.
    Ov_XDECREF(funcname_ob);
    Ov_XDECREF(filename_ob);
    return result;
}

// Returns a new tuple that equals another key only when the two constants are interchangeable,
// which plain equality does not promise. Simple types need just their type and value. Floats and
// complex numbers add a marker for negative zero, containers add the keys of their items, and
// anything else adds its address.
OvObject *_OvCode_ConstantKey(OvObject *op)
{
    if (op == Ov_None || OvInt_CheckExact(op) || OvLong_CheckExact(op) || OvBool_Check(op) ||
        OvString_CheckExact(op) || OvUnicode_CheckExact(op) || OvCode_Check(op))
        return pack_key(op, nullptr);
    if (OvFloat_CheckExact(op)) {
        // 0.0 == -0.0 is true, so the values alone cannot separate them. Negative zero gives
        // (float, -0.0, None), three items against the two of (float, 0.0).
        if (negative_zero(OvFloat_AS_DOUBLE(op)))
            return pack_key(op, Ov_None);
        return pack_key(op, nullptr);
    }
    if (OvComplex_CheckExact(op)) {
        Ov_complex z = ((OvComplexObject *)op)->cval;
        bool real_negzero = negative_zero(z.real);
        bool imag_negzero = negative_zero(z.imag);
        // The marker records which parts are negative zero: True for both, False for the imaginary
        // part alone, None for the real part alone, and no marker for neither. The case of both
        // must be tested first, or a single-part test would catch it.
        if (real_negzero && imag_negzero)
            return pack_key(op, Ov_True);
        if (imag_negzero)
            return pack_key(op, Ov_False);
        if (real_negzero)
            return pack_key(op, Ov_None);
        return pack_key(op, nullptr);
    }
    if (OvTuple_CheckExact(op)) {
        // The item keys carry what the tuple's own equality loses. (0.0,) and (-0.0,) compare
        // equal, yet their third items hold (float, 0.0) and (float, -0.0, None).
        OvObject *keys = keys_of(op);
        if (keys == nullptr)
            return nullptr;
        OvObject *key = pack_key(op, keys);
        Ov_DECREF(keys);
        return key;
    }
    if (OvFrozenSet_CheckExact(op)) {
        OvObject *items = OvSequence_Tuple(op);
        if (items == nullptr)
            return nullptr;
        OvObject *keys = keys_of(items);
        Ov_DECREF(items);
        if (keys == nullptr)
            return nullptr;
        // The item keys go into a frozenset, not a tuple, because two equal sets may iterate in
        // different orders and must still get equal keys.
        OvObject *set = OvFrozenSet_New(keys);
        Ov_DECREF(keys);
        if (set == nullptr)
            return nullptr;
        OvObject *key = pack_key(op, set);
        Ov_DECREF(set);
        return key;
    }
    // For other types the address is added, so such an object matches only itself. The key also
    // holds a reference to the object, which keeps the address from being reused while the key
    // lives.
    OvObject *id = OvLong_FromVoidPtr(op);
    if (id == nullptr)
        return nullptr;
    OvObject *key = pack_key(op, id);
    Ov_DECREF(id);
    return key;
}

int OvCode_Addr2Line(OvCodeObject *co, int addrq)
{
    Ov_ssize_t size = OvString_Size(co->co_lnotab) / 2;
    const unsigned char *p = (const unsigned char *)OvString_AsString(co->co_lnotab);
    int line = co->co_firstlineno;
    int addr = 0;
    while (--size >= 0) {
        addr += *p++;
        // The address is tested before the line step is added, because that step takes effect only
        // from the new address on.
        if (addr > addrq)
            break;
        line += *p++;
    }
    return line;
}

int _OvCode_CheckLineNumber(OvCodeObject *co, int lasti, OvLineBounds *bounds)
{
    Ov_ssize_t size = OvString_GET_SIZE(co->co_lnotab) / 2;
    const unsigned char *p = (const unsigned char *)OvString_AS_STRING(co->co_lnotab);
    int line = co->co_firstlineno;
    int addr = 0;
    bounds->lb_start = 0;
    while (size > 0) {
        // The test peeks without moving p, so the search for the end below starts again at this
        // same pair.
        if (addr + *p > lasti)
            break;
        addr += *p++;
        // A pair with line step 0 merely extends the current line, for instance when an address
        // step is too big for one byte, so the start moves only when the line changes.
        if (*p)
            bounds->lb_start = addr;
        line += *p++;
        --size;
    }
    if (size > 0) {
        // Adds up address steps until a pair changes the line; the address reached there is the
        // first one outside the range.
        while (--size >= 0) {
            addr += *p++;
            if (*p++)
                break;
        }
        bounds->lb_end = addr;
    } else {
        // No entry lies beyond lasti, so the line runs to the end of the code and the largest int
        // stands for no upper limit.
        bounds->lb_end = 2147483647;
    }
    return line;
}

}  // extern "C"
