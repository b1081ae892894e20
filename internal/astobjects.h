// Syntax trees as objects: the classes of the _ast module and the runtime that the generated
// converters (build/gen/astconvert.cpp) share.
#ifndef OV_INTERNAL_ASTOBJECTS_H
#define OV_INTERNAL_ASTOBJECTS_H

#include "internal/ast.h"

extern "C" OvTypeObject _OvAST_Type;  // _ast.AST

// The classes by row of ovast::node_classes, and the shared instance of each enumeration
// kind (null in the other rows).  Built once by _OvAST_InitTypes, never released.
extern OvObject *_OvAST_Class[ovast::node_class_count];
extern OvObject *_OvAST_Shared[ovast::node_class_count];

// 1 when the classes exist (built now if need be), 0 with an exception set.
int _OvAST_InitTypes(void);
// A class made by calling type(name, (base,), {"_fields": ..., "__module__": "_ast"}).
OvObject *_OvAST_MakeType(const char *name, OvObject *base, const char *const *fields, int count);
// Sets the class attribute _attributes to a tuple of the names; 1, or 0 with an exception.
int _OvAST_AddAttributes(OvObject *type, const char *const *attrs, int count);

// The entry points.  Mode 0 wants a Module, 1 an Expression, 2 an Interactive.
OvObject *_OvAST_TreeToObject(ovast::mod_ty tree);
ovast::mod_ty _OvAST_ObjectToTree(OvObject *obj, OvArena *arena, int mode);
// 1 for an instance of _ast.AST, 0 for anything else, -1 with an exception set.
int _OvAST_Check(OvObject *obj);

// ---- tree to object ----

OvObject *_OvAST_RefOrNone(OvObject *o);
OvObject *_OvAST_IntToObject(int v);
OvObject *_OvAST_BoolToObject(int v);
// A fresh instance of the class in the given row, made without running an initialiser.
OvObject *_OvAST_NewNode(int row);
// Sets obj.name = value and releases value; a null value (a failed conversion) fails.
// 0, or -1 with an exception set.
int _OvAST_SetField(OvObject *obj, const char *name, OvObject *value);

// A list of n items, item i made by make(i); null at the first that fails.
template <typename F>
OvObject *_OvAST_MakeList(int n, F make)
{
    OvObject *list = OvList_New(n);
    if (list == nullptr)
        return nullptr;
    for (int i = 0; i < n; i++) {
        OvObject *v = make(i);
        if (v == nullptr) {
            Ov_DECREF(list);
            return nullptr;
        }
        OvList_SET_ITEM(list, i, v);
    }
    return list;
}
// A list with one converted element per item of the sequence (empty for a null one).
template <typename T>
OvObject *_OvAST_SeqToList(const OvAstSeq *seq, OvObject *(*conv)(T))
{
    return _OvAST_MakeList(ov_astseq_len(seq),
                           [&](int i) { return conv(static_cast<T>(seq->elements[i])); });
}
inline OvObject *_OvAST_IntSeqToList(const OvAstIntSeq *seq, OvObject *(*conv)(int))
{
    return _OvAST_MakeList(ov_astseq_len(seq), [&](int i) { return conv(seq->elements[i]); });
}

// ---- object to tree ----

// 1 with a new reference to obj.name when it is there, 0 when getting it fails (the error
// is cleared), -1 when it was there but the second get for its value failed.
int _OvAST_GetField(OvObject *obj, const char *name, OvObject **value);
// TypeError "required field \"F\" missing from K"; returns 1.
int _OvAST_Missing(const char *field, const char *owner);
// TypeError "expected some sort of K, but got %.400s"; returns 1.
int _OvAST_NoKind(OvObject *obj, const char *category);

int _OvAST_ObjectToRef(OvObject *obj, OvObject **out, OvArena *arena);
int _OvAST_ObjectToIdentifier(OvObject *obj, OvObject **out, OvArena *arena);
int _OvAST_ObjectToString(OvObject *obj, OvObject **out, OvArena *arena);
int _OvAST_ObjectToInt(OvObject *obj, int *out, OvArena *arena);
int _OvAST_ObjectToBool(OvObject *obj, int *out, OvArena *arena);

// Checks of a sequence field's value: 0 with its length when it is a list, 1 with TypeError.
int _OvAST_ListLength(OvObject *obj, const char *owner, const char *field, Ov_ssize_t *len);
// 0 while the list keeps the length it had when the conversion began, 1 with RuntimeError.
int _OvAST_ListUnchanged(OvObject *obj, const char *owner, const char *field, Ov_ssize_t len);
// ValueError "None is not a valid W in K"; returns 1.
int _OvAST_NullElement(const char *what, const char *owner);

// Calls each(item, i) for the items of a list of len items, each held while it converts
// (conversion can run code that changes the list); 1 at the first failure or change.
template <typename F>
int _OvAST_EachItem(OvObject *list, const char *owner, const char *field, Ov_ssize_t len, F each)
{
    for (Ov_ssize_t i = 0; i < len; i++) {
        OvObject *item = OvList_GET_ITEM(list, i);
        Ov_INCREF(item);
        int r = each(item, i);
        Ov_DECREF(item);
        if (r || _OvAST_ListUnchanged(list, owner, field, len))
            return 1;
    }
    return 0;
}

// A list field converted element by element into a new sequence.  what names the element
// ("stmt", "name", ...) when a null element must be refused, null when one may stand.
template <typename T>
int _OvAST_ListToSeq(OvObject *obj, const char *owner, const char *field, OvAstSeq **out,
                     int (*conv)(OvObject *, T *, OvArena *), const char *what, OvArena *arena)
{
    Ov_ssize_t len;
    if (_OvAST_ListLength(obj, owner, field, &len))
        return 1;
    OvAstSeq *seq = _OvAstSeq_New(len, arena);
    if (seq == nullptr)
        return 1;
    int r = _OvAST_EachItem(obj, owner, field, len, [&](OvObject *item, Ov_ssize_t i) {
        T v{};
        if (conv(item, &v, arena))
            return 1;
        if (v == nullptr && what != nullptr)
            return _OvAST_NullElement(what, owner);
        seq->elements[i] = v;
        return 0;
    });
    if (r)
        return 1;
    *out = seq;
    return 0;
}
int _OvAST_ListToIntSeq(OvObject *obj, const char *owner, const char *field, OvAstIntSeq **out,
                        int (*conv)(OvObject *, ovast::cmpop_ty *), OvArena *arena);

// Checks of a finished node beyond its fields' types, so that no later stage reads past a
// sequence's count: 1 when sound, 0 with ValueError.
template <typename T>
inline bool _OvAST_Sound(T) { return true; }
bool _OvAST_Sound(ovast::expr_ty e);
bool _OvAST_Sound(ovast::stmt_ty s);
// The contexts of a whole tree: each target stores or deletes, everything else loads.
bool _OvAST_SoundContexts(ovast::mod_ty tree);

#endif  // OV_INTERNAL_ASTOBJECTS_H
