// Syntax trees as objects: the base type _ast.AST, the node classes built from the catalogue's
// class table, and the scalar, sequence and entry-point helpers of the converters that
// tools/astgen generates into build/gen/astconvert.cpp.
#include "internal/core.h"
#include "internal/astobjects.h"
#include "internal/ref.h"

#include <cstring>

// Moves syntax trees between the C structs of the compiler and objects that a program can build
// and inspect. The entry points for converting and checking first call _OvAST_InitTypes, which
// fills _OvAST_Class and _OvAST_Shared from the class table; _OvAST_NewNode relies on that having
// happened. Going out, nodes are created by row and filled one field at a time. Coming in,
// _OvAST_ObjectToTree checks the root's class against the mode, converts into an arena, then walks
// the result to check expression contexts. Failures leave an exception set, but the value that
// signals one differs: 0 from the type builders, 1 from most object-to-tree helpers.
OV_SOURCE_FILE("Orvane\\astobjects");

using namespace ovast;

// Indexed by the row number of node_classes and filled by build_types, so an entry means nothing
// until _OvAST_InitTypes has succeeded. Each entry owns a reference.
OvObject *_OvAST_Class[node_class_count];
// Holds one ready-made instance for each row whose role is EnumKindClass and nullptr for the other
// rows.
OvObject *_OvAST_Shared[node_class_count];

namespace {

bool types_built = false;  // the once flag; the classes live for the process

// ---- the base type ----

// The name of a class as its messages show it: a built-in type without its module.
const char *class_name(OvTypeObject *t)
{
    // A heap class, such as one made by _OvAST_MakeType, keeps its bare name in tp_name, so any
    // dot in it is not a module prefix and must stay.
    if (t->tp_flags & Ov_TPFLAGS_HEAPTYPE)
        return t->tp_name;
    // For the static base type, "_ast.AST" is cut after its last dot and shows as "AST".
    const char *dot = strrchr(t->tp_name, '.');
    return dot ? dot + 1 : t->tp_name;
}

// Constructor shared by the node classes: positional arguments are matched to _fields by index,
// then keywords are set as attributes. It takes either no positional arguments or exactly one per
// field, so with two fields, one argument fails with "either 0 or 2 positional arguments". Fields
// that are not given stay unset rather than becoming None; _OvAST_GetField later reports them as
// absent.
int ast_type_init(OvObject *self, OvObject *args, OvObject *kw)
{
    Ov_ssize_t numfields = 0;
    OvObject *fields = OvObject_GetAttrString((OvObject *)Ov_TYPE(self), "_fields");
    if (fields == nullptr) {
        // A class without _fields counts as having no fields, so it still accepts keywords but
        // refuses positional arguments.
        OvErr_Clear();
    } else {
        numfields = OvSequence_Size(fields);
        if (numfields == -1) {
            Ov_DECREF(fields);
            return -1;
        }
    }
    // The error path above released fields by hand; from here hold owns the reference, so the
    // returns below need no DECREF.
    OvRef hold(fields);
    Ov_ssize_t nargs = OvTuple_GET_SIZE(args);
    if (nargs > 0) {
        if (nargs != numfields) {
            OvErr_Format(OvExc_TypeError, "%.400s constructor takes %s%zd positional argument%s",
                         class_name(Ov_TYPE(self)), numfields == 0 ? "" : "either 0 or ",
                         numfields, numfields == 1 ? "" : "s");
            return -1;
        }
        for (Ov_ssize_t i = 0; i < nargs; i++) {
            OvRef name(OvSequence_GetItem(fields, i));
            if (name.get() == nullptr)
                return -1;
            if (OvObject_SetAttr(self, name, OvTuple_GET_ITEM(args, i)) < 0)
                return -1;
        }
    }
    // Keywords are applied after the positional values, so a field given both ways ends with the
    // keyword's value. Names are not compared with _fields: any attribute that can be set is
    // accepted.
    if (kw != nullptr) {
        Ov_ssize_t pos = 0;
        OvObject *key, *value;
        while (OvDict_Next(kw, &pos, &key, &value))
            if (OvObject_SetAttr(self, key, value) < 0)
                return -1;
    }
    return 0;
}

// Supports pickling and copying by returning (type, ()) or (type, (), dict). The empty argument
// tuple works because ast_type_init accepts zero positional arguments; the attributes then come
// back through the dict as state.
OvObject *ast_type_reduce(OvObject *self, OvObject *)
{
    OvObject *dict = OvObject_GetAttrString(self, "__dict__");
    if (dict == nullptr) {
        // Only a missing __dict__ means there is no state to save; any other error is passed on to
        // the caller.
        if (!OvErr_ExceptionMatches(OvExc_AttributeError))
            return nullptr;
        OvErr_Clear();
        return Ov_BuildValue("O()", (OvObject *)Ov_TYPE(self));
    }
    OvObject *r = Ov_BuildValue("O()O", (OvObject *)Ov_TYPE(self), dict);
    Ov_DECREF(dict);
    return r;
}

OvMethodDef ast_type_methods[] = {
    {"__reduce__", ast_type_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

const char *const position_names[] = {"lineno", "col_offset"};

// Maps a base row to its class; a negative row stands for the root type _OvAST_Type, which has no
// row of its own.
OvObject *class_of_row(int row) { return row < 0 ? (OvObject *)&_OvAST_Type : _OvAST_Class[row]; }

// Creates the classes in table order. A base must have a lower row than the classes derived from
// it, since class_of_row reads the entry that an earlier turn of the loop stored. On failure it
// returns false with types_built still unset, so the next _OvAST_InitTypes starts again from the
// first row.
bool build_types()
{
    // OvType_Ready has to come first because it creates the tp_dict that is written to below.
    if (OvType_Ready(&_OvAST_Type) < 0)
        return false;
    OvObject *empty = OvTuple_New(0);
    if (empty == nullptr)
        return false;
    // Written straight into tp_dict, because setting an attribute on a static built-in type is
    // refused. Both entries share one empty tuple; the dict takes its own references, so the local
    // one is dropped afterwards whether or not the calls succeeded.
    int r = OvDict_SetItemString(_OvAST_Type.tp_dict, "_fields", empty);
    if (r == 0)
        r = OvDict_SetItemString(_OvAST_Type.tp_dict, "_attributes", empty);
    Ov_DECREF(empty);
    if (r < 0)
        return false;
    // Scratch space reused by each row, which limits a class in the table to 8 fields; a row with
    // more needs a larger array.
    const char *names[8];
    for (int row = 0; row < node_class_count; row++) {
        const NodeClass &nc = node_classes[row];
        for (int i = 0; i < nc.nfields; i++)
            names[i] = nc.fields[i].name;
        OvObject *cls = _OvAST_MakeType(nc.name, class_of_row(nc.base), names, nc.nfields);
        if (cls == nullptr)
            return false;
        _OvAST_Class[row] = cls;  // a set left by a failed build stays referenced
        _OvAST_Shared[row] = nullptr;
        // Only these classes get _attributes of their own: ("lineno", "col_offset") when the row
        // has positions, otherwise an empty tuple. The classes below them inherit the value.
        if (nc.role == CategoryClass || nc.role == EnumClass) {
            if (!_OvAST_AddAttributes(cls, position_names, nc.positions ? 2 : 0))
                return false;
        } else if (nc.role == EnumKindClass) {
            // Allocates the instance without running ast_type_init, so it starts with no
            // attributes set.
            _OvAST_Shared[row] = OvType_GenericNew((OvTypeObject *)cls, nullptr, nullptr);
            if (_OvAST_Shared[row] == nullptr)
                return false;
        }
    }
    return true;
}

// mode of _OvAST_ObjectToTree -> the class it requires
const int mode_rows[] = {Module_row, Expression_row, Interactive_row};

}  // namespace

extern "C" {

// Root of the node classes. Ov_TPFLAGS_BASETYPE is what lets _OvAST_MakeType derive from it, and
// the derived classes inherit its constructor and __reduce__. tp_base is left unset, so
// OvType_Ready makes it the plain object type.
OvTypeObject _OvAST_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "_ast.AST",
    .tp_basicsize = sizeof(OvObject),
    .tp_itemsize = 0,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_setattro = OvObject_GenericSetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_BASETYPE,
    .tp_methods = ast_type_methods,
    .tp_init = ast_type_init,
    .tp_alloc = OvType_GenericAlloc,
    .tp_new = OvType_GenericNew,
    .tp_free = OvObject_Free,
};

}  // extern "C"

namespace {

// A tuple of str objects made from the names.
OvObject *names_tuple(const char *const *names, int count)
{
    OvObject *t = OvTuple_New(count);
    if (t == nullptr)
        return nullptr;
    for (int i = 0; i < count; i++) {
        OvObject *s = OvString_FromString(names[i]);
        if (s == nullptr) {
            // Releasing the tuple also releases the strings already stored in it; slots not yet
            // filled are null and are skipped.
            Ov_DECREF(t);
            return nullptr;
        }
        // OvTuple_SET_ITEM takes over the reference to s, so there is no DECREF here.
        OvTuple_SET_ITEM(t, i, s);
    }
    return t;
}

}  // namespace

// Returns a new reference to a class, or nullptr with an exception set.
OvObject *_OvAST_MakeType(const char *name, OvObject *base, const char *const *fields, int count)
{
    OvObject *fnames = names_tuple(fields, count);
    if (fnames == nullptr)
        return nullptr;
    // Does what type(name, (base,), {"_fields": fnames, "__module__": "_ast"}) does in a script.
    // The argument dict takes its own reference to fnames, so ours is released on success and
    // failure alike.
    OvObject *result = OvObject_CallFunction((OvObject *)&OvType_Type, "s(O){sOss}", name, base,
                                             "_fields", fnames, "__module__", "_ast");
    Ov_DECREF(fnames);
    return result;
}

// Returns 1 on success and 0 on failure, the reverse of the converter helpers further down.
int _OvAST_AddAttributes(OvObject *type, const char *const *attrs, int count)
{
    OvObject *l = names_tuple(attrs, count);
    if (l == nullptr)
        return 0;
    int r = OvObject_SetAttrString(type, "_attributes", l) >= 0;
    Ov_DECREF(l);
    return r;
}

// Returns 1 once the classes exist and 0 with an exception set. The flag is raised only after a
// complete build, so a partly filled table is not mistaken for a finished one.
int _OvAST_InitTypes(void)
{
    if (types_built)
        return 1;
    if (!build_types())
        return 0;
    types_built = true;
    return 1;
}

OvObject *_OvAST_TreeToObject(mod_ty tree)
{
    if (!_OvAST_InitTypes())
        return nullptr;
    return _OvAST_ModToObject(tree);
}

// Returns the converted tree, or nullptr with an exception set. The tree's storage and the objects
// it refers to belong to the arena, so it must not be used after the arena is freed, and a failure
// half way needs no cleanup here.
mod_ty _OvAST_ObjectToTree(OvObject *obj, OvArena *arena, int mode)
{
    if (!_OvAST_InitTypes())
        return nullptr;
    // mode is used directly as an index, so it must be 0 (Module), 1 (Expression) or 2
    // (Interactive).
    int row = mode_rows[mode];
    int is = OvObject_IsInstance(obj, _OvAST_Class[row]);
    if (is < 0)
        return nullptr;
    if (!is) {
        OvErr_Format(OvExc_TypeError, "expected %s node, got %.400s", node_classes[row].name,
                     Ov_TYPE(obj)->tp_name);
        return nullptr;
    }
    mod_ty tree = nullptr;
    if (_OvAST_ObjectToMod(obj, &tree, arena))
        return nullptr;
    // Contexts can be judged only on the finished tree, since the one a node needs depends on its
    // parent.
    if (!_OvAST_SoundContexts(tree))
        return nullptr;
    return tree;
}

// Returns 1 for a node object, 0 for anything else and -1 with an exception set, so a caller must
// not treat the result as a plain truth value.
int _OvAST_Check(OvObject *obj)
{
    if (!_OvAST_InitTypes())
        return -1;
    return OvObject_IsInstance(obj, (OvObject *)&_OvAST_Type);
}

// ---- tree to object ----

OvObject *_OvAST_RefOrNone(OvObject *o)
{
    if (o == nullptr)
        o = Ov_None;
    Ov_INCREF(o);
    return o;
}

OvObject *_OvAST_IntToObject(int v) { return OvInt_FromLong(v); }

OvObject *_OvAST_BoolToObject(int v) { return OvBool_FromLong(v); }

// Makes an instance with no fields set, bypassing ast_type_init; the caller fills it with
// _OvAST_SetField. The classes must already be built.
OvObject *_OvAST_NewNode(int row)
{
    return OvType_GenericNew((OvTypeObject *)_OvAST_Class[row], nullptr, nullptr);
}

// Takes over the reference to value and drops it whether or not the attribute was set. A null
// value counts as a failure already reported, so the result of a converting call can be passed in
// unchecked.
int _OvAST_SetField(OvObject *obj, const char *name, OvObject *value)
{
    if (value == nullptr)
        return -1;
    int r = OvObject_SetAttrString(obj, name, value);
    Ov_DECREF(value);
    return r < 0 ? -1 : 0;
}

// ---- object to tree ----

int _OvAST_GetField(OvObject *obj, const char *name, OvObject **value)
{
    OvObject *probe = OvObject_GetAttrString(obj, name);
    if (probe == nullptr) {
        OvErr_Clear();
        return 0;
    }
    Ov_DECREF(probe);
    *value = OvObject_GetAttrString(obj, name);
    return *value == nullptr ? -1 : 1;
}

// Returns 1 in every case, so that a converter can report the error and fail in one return
// statement.
int _OvAST_Missing(const char *field, const char *owner)
{
    OvErr_Format(OvExc_TypeError, "required field \"%s\" missing from %s", field, owner);
    return 1;
}

int _OvAST_NoKind(OvObject *obj, const char *category)
{
    OvObject *r = OvObject_Repr(obj);
    // If repr itself fails, its exception stays in place of the TypeError.
    if (r == nullptr)
        return 1;
    OvErr_Format(OvExc_TypeError, "expected some sort of %s, but got %.400s", category,
                 OvString_AS_STRING(r));
    Ov_DECREF(r);
    return 1;
}

// Stores the object for the life of the arena, or a null pointer for None. Returns 0 on success
// and 1 on failure.
int _OvAST_ObjectToRef(OvObject *obj, OvObject **out, OvArena *arena)
{
    if (obj == Ov_None) {
        *out = nullptr;
        return 0;
    }
    Ov_INCREF(obj);  // the arena takes this reference
    if (OvArena_AddOvObject(arena, obj) < 0) {
        // The arena did not take the reference, so the one added above has to be dropped here.
        Ov_DECREF(obj);
        return 1;
    }
    *out = obj;
    return 0;
}

int _OvAST_ObjectToIdentifier(OvObject *obj, OvObject **out, OvArena *arena)
{
    // Exact str only: subclasses and unicode are refused. None passes and becomes a null pointer
    // in _OvAST_ObjectToRef.
    if (!OvString_CheckExact(obj) && obj != Ov_None) {
        OvErr_SetString(OvExc_TypeError, "AST identifier must be of type str");
        return 1;
    }
    return _OvAST_ObjectToRef(obj, out, arena);
}

int _OvAST_ObjectToString(OvObject *obj, OvObject **out, OvArena *arena)
{
    // None is not let through here, unlike in _OvAST_ObjectToIdentifier, so a string that converts
    // successfully is never null.
    if (!OvString_CheckExact(obj) && !OvUnicode_CheckExact(obj)) {
        OvErr_SetString(OvExc_TypeError, "AST string must be of type str or unicode");
        return 1;
    }
    return _OvAST_ObjectToRef(obj, out, arena);
}

int _OvAST_ObjectToInt(OvObject *obj, int *out, OvArena *)
{
    if (!OvInt_Check(obj) && !OvLong_Check(obj)) {
        OvObject *r = OvObject_Repr(obj);
        if (r == nullptr)
            return 1;
        OvErr_Format(OvExc_ValueError, "invalid integer value: %.400s", OvString_AS_STRING(r));
        Ov_DECREF(r);
        return 1;
    }
    Ov_long v = OvInt_Check(obj) ? OvInt_AS_LONG(obj) : OvLong_AsLong(obj);
    // -1 is also a valid value, so it counts as a failure only if an exception is set: the integer
    // -1 converts normally, while a long too large for OvLong_AsLong fails.
    if (v == -1 && OvErr_Occurred())
        return 1;
    *out = v;
    return 0;
}

int _OvAST_ObjectToBool(OvObject *obj, int *out, OvArena *)
{
    // Only the objects True and False are accepted; the integer 1 is refused. That is why
    // comparing with Ov_True by identity is enough below.
    if (!OvBool_Check(obj)) {
        OvObject *r = OvObject_Repr(obj);
        if (r == nullptr)
            return 1;
        OvErr_Format(OvExc_ValueError, "invalid boolean value: %.400s", OvString_AS_STRING(r));
        Ov_DECREF(r);
        return 1;
    }
    *out = obj == Ov_True;
    return 0;
}

// Checks that a field is a list and reports the length that the caller sizes its sequence by.
// _OvAST_ListUnchanged compares against that same length later.
int _OvAST_ListLength(OvObject *obj, const char *owner, const char *field, Ov_ssize_t *len)
{
    if (!OvList_Check(obj)) {
        OvErr_Format(OvExc_TypeError, "%s field \"%s\" must be a list, not a %.200s", owner, field,
                     Ov_TYPE(obj)->tp_name);
        return 1;
    }
    *len = OvList_GET_SIZE(obj);
    return 0;
}

// Converting an item can run code that alters the list being read, while the sequence was sized by
// the earlier length. Only the size is compared, so an item replaced by another goes unnoticed.
int _OvAST_ListUnchanged(OvObject *obj, const char *owner, const char *field, Ov_ssize_t len)
{
    if (OvList_GET_SIZE(obj) == len)
        return 0;
    OvErr_Format(OvExc_RuntimeError, "%s field \"%s\" changed size during iteration", owner, field);
    return 1;
}

int _OvAST_NullElement(const char *what, const char *owner)
{
    OvErr_Format(OvExc_ValueError, "None is not a valid %s in %s", what, owner);
    return 1;
}

// Converts a list of comparison operators to a sequence of enum values in the arena. *out is
// written only after each item has converted, so a failure leaves it as it was.
int _OvAST_ListToIntSeq(OvObject *obj, const char *owner, const char *field, OvAstIntSeq **out,
                        int (*conv)(OvObject *, cmpop_ty *), OvArena *arena)
{
    Ov_ssize_t len;
    if (_OvAST_ListLength(obj, owner, field, &len))
        return 1;
    OvAstIntSeq *seq = _OvAstIntSeq_New(len, arena);
    if (seq == nullptr)
        return 1;
    int r = _OvAST_EachItem(obj, owner, field, len, [&](OvObject *item, Ov_ssize_t i) {
        cmpop_ty v{};
        if (conv(item, &v))
            return 1;
        seq->elements[i] = v;
        return 0;
    });
    if (r)
        return 1;
    *out = seq;
    return 0;
}

namespace {

// Sets the ValueError and returns false, so that a check can do both in a single return
// expression.
bool unsound(const char *msg)
{
    OvErr_SetString(OvExc_ValueError, msg);
    return false;
}

}  // namespace

// Checks the counts that the node's own fields must satisfy and does not descend into children. A
// null sequence has length 0, so a missing list fails in the same way as an empty one.
bool _OvAST_Sound(expr_ty e)
{
    switch (e->kind) {
    case Compare_kind: {
        // The left operand is held apart, so operators and comparators pair up: a < b < c has two
        // of each.
        int n = ov_astseq_len(e->v.Compare.ops);
        if (n == 0 || n != ov_astseq_len(e->v.Compare.comparators))
            return unsound("Compare has a different number of comparators and operands");
        return true;
    }
    case BoolOp_kind:
        return ov_astseq_len(e->v.BoolOp.values) ? true : unsound("BoolOp with no values");
    case Dict_kind:
        return ov_astseq_len(e->v.Dict.keys) == ov_astseq_len(e->v.Dict.values)
                   ? true
                   : unsound("Dict has a different number of keys and values");
    case ListComp_kind:
        return ov_astseq_len(e->v.ListComp.generators) ? true
                                                       : unsound("ListComp with no generators");
    case SetComp_kind:
        return ov_astseq_len(e->v.SetComp.generators) ? true
                                                      : unsound("SetComp with no generators");
    case DictComp_kind:
        return ov_astseq_len(e->v.DictComp.generators) ? true
                                                       : unsound("DictComp with no generators");
    case GeneratorExp_kind:
        return ov_astseq_len(e->v.GeneratorExp.generators)
                   ? true
                   : unsound("GeneratorExp with no generators");
    default:
        return true;
    }
}

bool _OvAST_Sound(stmt_ty s)
{
    switch (s->kind) {
    case With_kind:
        return ov_astseq_len(s->v.With.items) ? true : unsound("With with no items");
    case AsyncWith_kind:
        return ov_astseq_len(s->v.AsyncWith.items) ? true : unsound("AsyncWith with no items");
    default:
        return true;
    }
}

// ---- expression contexts of a converted tree ----
//
// The code generator trusts the context of every Name, Attribute, Subscript, List and Tuple:
// a Store where a value is loaded, or a Load where one is stored, would make code that
// unbalances the value stack.  A tree made from objects is therefore walked once, each
// expression checked against the context its place needs.

namespace {

const char *const context_names[] = {"?", "Load", "Store", "Del", "AugLoad", "AugStore", "Param"};

// Walks a whole tree and stops at the first expression whose context does not fit, with a
// ValueError set. Each method returns true to go on. The contexts asked for are Load, Store and
// Del, so a node marked AugLoad, AugStore or Param is refused wherever it stands.
struct ContextCheck {
    bool exprs(const OvAstSeq *seq, expr_context_ty want = Load)
    {
        for (int i = 0; i < ov_astseq_len(seq); i++)
            if (!expr(ov_astseq_get<expr_ty>(seq, i), want))
                return false;
        return true;
    }
    bool stmts(const OvAstSeq *seq)
    {
        for (int i = 0; i < ov_astseq_len(seq); i++)
            if (!stmt(ov_astseq_get<stmt_ty>(seq, i)))
                return false;
        return true;
    }
    bool generators(const OvAstSeq *seq)
    {
        for (int i = 0; i < ov_astseq_len(seq); i++) {
            auto g = ov_astseq_get<comprehension_ty>(seq, i);
            // In [x for x in y if x], the first x is bound and so needs Store, while y and the
            // condition are loaded.
            if (!expr(g->target, Store) || !expr(g->iter) || !exprs(g->ifs))
                return false;
        }
        return true;
    }
    bool params(const arguments_ty a)
    {
        // A lambda or function may come without an arguments node, so null is accepted.
        return a == nullptr || (args(a->args) && expr(a->varargannotation) &&
                                args(a->kwonlyargs) && expr(a->kwargannotation) &&
                                exprs(a->defaults) && exprs(a->kw_defaults));
    }
    bool args(const OvAstSeq *seq)
    {
        for (int i = 0; i < ov_astseq_len(seq); i++) {
            auto p = ov_astseq_get<arg_ty>(seq, i);
            // A nested parameter group holds further parameters, so it recurses until it reaches
            // simple ones; those carry only an annotation to check.
            bool ok = p->kind == SimpleArg_kind ? expr(p->v.SimpleArg.annotation)
                                                : args(p->v.NestedArgs.args);
            if (!ok)
                return false;
        }
        return true;
    }
    bool keywords(const OvAstSeq *seq)
    {
        for (int i = 0; i < ov_astseq_len(seq); i++)
            if (!expr(ov_astseq_get<keyword_ty>(seq, i)->value))
                return false;
        return true;
    }
    bool slice(slice_ty s)
    {
        switch (s->kind) {
        case Slice_kind:
            return expr(s->v.Slice.lower) && expr(s->v.Slice.upper) && expr(s->v.Slice.step);
        case ExtSlice_kind:
            for (int i = 0; i < ov_astseq_len(s->v.ExtSlice.dims); i++)
                if (!slice(ov_astseq_get<slice_ty>(s->v.ExtSlice.dims, i)))
                    return false;
            return true;
        case Index_kind:
            return expr(s->v.Index.value);
        default:
            return true;
        }
    }
    // Reports a mismatch and returns false. A has of 0 means that the node carries no context at
    // all, which selects the second message.
    static bool wrong(expr_ty e, int has, expr_context_ty want)
    {
        // Relies on the rows after expr_row following the order of the kind numbers; reordering
        // one without the other would put the wrong class name in the message.
        const char *kind = node_classes[expr_row + e->kind].name;
        if (has)
            OvErr_Format(OvExc_ValueError, "%s with context %s where %s is needed", kind,
                         context_names[has], context_names[want]);
        else
            OvErr_Format(OvExc_ValueError, "%s cannot stand where %s is needed", kind,
                         context_names[want]);
        return false;
    }
    // Checks e against the context its place needs, Load unless the caller says otherwise. The
    // kinds that carry a context are compared first; the rest can only be loaded.
    bool expr(expr_ty e, expr_context_ty want = Load)
    {
        // Optional parts, such as a return value or a slice bound, are null when left out.
        if (e == nullptr)
            return true;
        switch (e->kind) {
        case Name_kind:
            return e->v.Name.ctx == want || wrong(e, e->v.Name.ctx, want);
        case Attribute_kind:
            // Only the outermost node takes the wanted context: in a.b = 1 the Attribute needs
            // Store, but a is loaded to reach it, so the value is checked with the default.
            return (e->v.Attribute.ctx == want || wrong(e, e->v.Attribute.ctx, want)) &&
                   expr(e->v.Attribute.value);
        case Subscript_kind:
            return (e->v.Subscript.ctx == want || wrong(e, e->v.Subscript.ctx, want)) &&
                   expr(e->v.Subscript.value) && slice(e->v.Subscript.slice);
        case List_kind:
            // Here the context passes down, unlike for Attribute and Subscript: in [a, b] = c the
            // List and both names need Store.
            return (e->v.List.ctx == want || wrong(e, e->v.List.ctx, want)) &&
                   exprs(e->v.List.elts, want);
        case Tuple_kind:
            return (e->v.Tuple.ctx == want || wrong(e, e->v.Tuple.ctx, want)) &&
                   exprs(e->v.Tuple.elts, want);
        default:
            break;
        }
        // No other kind can be stored to or deleted, so a Call as an assignment target ends here
        // with "Call cannot stand where Store is needed".
        if (want != Load)
            return wrong(e, 0, want);
        switch (e->kind) {
        case BoolOp_kind:
            return exprs(e->v.BoolOp.values);
        case BinOp_kind:
            return expr(e->v.BinOp.left) && expr(e->v.BinOp.right);
        case UnaryOp_kind:
            return expr(e->v.UnaryOp.operand);
        case Lambda_kind:
            return params(e->v.Lambda.args) && expr(e->v.Lambda.body);
        case IfExp_kind:
            return expr(e->v.IfExp.test) && expr(e->v.IfExp.body) && expr(e->v.IfExp.orelse);
        case Dict_kind:
            return exprs(e->v.Dict.keys) && exprs(e->v.Dict.values);
        case Set_kind:
            return exprs(e->v.Set.elts);
        case ListComp_kind:
            return expr(e->v.ListComp.elt) && generators(e->v.ListComp.generators);
        case SetComp_kind:
            return expr(e->v.SetComp.elt) && generators(e->v.SetComp.generators);
        case DictComp_kind:
            return expr(e->v.DictComp.key) && expr(e->v.DictComp.value) &&
                   generators(e->v.DictComp.generators);
        case GeneratorExp_kind:
            return expr(e->v.GeneratorExp.elt) && generators(e->v.GeneratorExp.generators);
        case Await_kind:
            return expr(e->v.Await.value);
        case Yield_kind:
            return expr(e->v.Yield.value);
        case YieldFrom_kind:
            return expr(e->v.YieldFrom.value);
        case Compare_kind:
            return expr(e->v.Compare.left) && exprs(e->v.Compare.comparators);
        case Call_kind:
            return expr(e->v.Call.func) && exprs(e->v.Call.args) &&
                   keywords(e->v.Call.keywords) && expr(e->v.Call.starargs) &&
                   expr(e->v.Call.kwargs);
        case Repr_kind:
            return expr(e->v.Repr.value);
        default:
            return true;
        }
    }
    // The plain and the asynchronous forms of a statement share their fields.
    template <typename F>
    bool function(const F &f)
    {
        // The decorators and the return annotation are ordinary loaded expressions.
        return params(f.args) && stmts(f.body) && exprs(f.decorator_list) && expr(f.returns);
    }
    template <typename F>
    bool loop(const F &f)
    {
        return expr(f.target, Store) && expr(f.iter) && stmts(f.body) && stmts(f.orelse);
    }
    template <typename W>
    bool with(const W &w)
    {
        for (int i = 0; i < ov_astseq_len(w.items); i++) {
            auto item = ov_astseq_get<withitem_ty>(w.items, i);
            // The name after "as" is optional and passes when null; when present it is a target
            // and needs Store.
            if (!expr(item->context_expr) || !expr(item->optional_vars, Store))
                return false;
        }
        return stmts(w.body);
    }
    // Checks the statement's own expressions and the blocks nested in it. Unlike expr it reads
    // s->kind at once, so s must not be null.
    bool stmt(stmt_ty s)
    {
        switch (s->kind) {
        case FunctionDef_kind:
            return function(s->v.FunctionDef);
        case AsyncFunctionDef_kind:
            return function(s->v.AsyncFunctionDef);
        case ClassDef_kind: {
            auto &c = s->v.ClassDef;
            // Bases, keyword values and decorators are evaluated, not bound, so the default Load
            // applies to them.
            return exprs(c.bases) && keywords(c.keywords) && expr(c.starargs) &&
                   expr(c.kwargs) && stmts(c.body) && exprs(c.decorator_list);
        }
        case Return_kind:
            return expr(s->v.Return.value);
        case Delete_kind:
            // Del reaches the elements of a tuple or list target too, so in del (a, b) both names
            // must carry Del.
            return exprs(s->v.Delete.targets, Del);
        case Assign_kind:
            return exprs(s->v.Assign.targets, Store) && expr(s->v.Assign.value);
        case AugAssign_kind:
            // The target of x += 1 is both read and written, yet its node must carry Store;
            // AugLoad and AugStore are not accepted here.
            return expr(s->v.AugAssign.target, Store) && expr(s->v.AugAssign.value);
        case Print_kind:
            return expr(s->v.Print.dest) && exprs(s->v.Print.values);
        case For_kind:
            return loop(s->v.For);
        case AsyncFor_kind:
            return loop(s->v.AsyncFor);
        case While_kind:
            return expr(s->v.While.test) && stmts(s->v.While.body) && stmts(s->v.While.orelse);
        case If_kind:
            return expr(s->v.If.test) && stmts(s->v.If.body) && stmts(s->v.If.orelse);
        case With_kind:
            return with(s->v.With);
        case AsyncWith_kind:
            return with(s->v.AsyncWith);
        case Raise_kind:
            return expr(s->v.Raise.type) && expr(s->v.Raise.inst) && expr(s->v.Raise.tback);
        case TryExcept_kind:
            for (int i = 0; i < ov_astseq_len(s->v.TryExcept.handlers); i++) {
                auto h = ov_astseq_get<excepthandler_ty>(s->v.TryExcept.handlers, i);
                // A handler's name is an expression that receives the exception, so it is checked
                // as a target; both type and name may be null.
                if (!expr(h->v.ExceptHandler.type) || !expr(h->v.ExceptHandler.name, Store) ||
                    !stmts(h->v.ExceptHandler.body))
                    return false;
            }
            return stmts(s->v.TryExcept.body) && stmts(s->v.TryExcept.orelse);
        case TryFinally_kind:
            return stmts(s->v.TryFinally.body) && stmts(s->v.TryFinally.finalbody);
        case Assert_kind:
            return expr(s->v.Assert.test) && expr(s->v.Assert.msg);
        case Exec_kind:
            return expr(s->v.Exec.body) && expr(s->v.Exec.globals) && expr(s->v.Exec.locals);
        case Expr_kind:
            return expr(s->v.Expr.value);
        default:
            return true;
        }
    }
    // Starts the walk at the root. A kind not listed is read as a Suite, so a new kind of root
    // needs its own case here.
    bool mod(mod_ty m)
    {
        switch (m->kind) {
        case Module_kind:
            return stmts(m->v.Module.body);
        case Interactive_kind:
            return stmts(m->v.Interactive.body);
        case Expression_kind:
            return expr(m->v.Expression.body);
        default:
            return stmts(m->v.Suite.body);
        }
    }
};

}  // namespace

bool _OvAST_SoundContexts(mod_ty tree) { return ContextCheck().mod(tree); }
