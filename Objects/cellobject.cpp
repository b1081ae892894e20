// Cells: a box holding one reference (or none), shared by nested scopes.
#include "internal/core.h"
#include "internal/warnings.h"

// Implements the cell type, a tracked container for a single reference that may be null.
// OvCell_New and OvCell_Set take their own reference to the content, and OvCell_Get returns a new
// one. Since a cell can take part in a reference cycle, it supplies traverse and clear slots to
// the collector.
OV_SOURCE_FILE("Objects\\cellobject");

namespace {

void cell_dealloc(OvObject *op)
{
    // Untracked first, so a collection started by the release below does not visit a dying cell.
    OvObject_GC_UnTrack(op);
    Ov_XDECREF(OvCell_GET(op));
    OvObject_GC_Del(op);
}

int cell_compare(OvObject *a, OvObject *b)
{
    if (_OvWarnings_Porting("cell comparisons not supported in 3.x") < 0)
        return -2;
    // Empty sorts before full: two empty cells give 0, empty against full -1, full against empty
    // 1. An error is -2.
    OvObject *x = OvCell_GET(a), *y = OvCell_GET(b);
    if (x == nullptr)
        return y == nullptr ? 0 : -1;
    if (y == nullptr)
        return 1;
    return OvObject_Compare(x, y);
}

OvObject *cell_repr(OvObject *op)
{
    OvObject *ref = OvCell_GET(op);
    if (ref == nullptr)
        return OvString_FromFormat("<cell at %p: empty>", (void *)op);
    return OvString_FromFormat("<cell at %p: %.80s object at %p>", (void *)op,
                               Ov_TYPE(ref)->tp_name, (void *)ref);
}

int cell_traverse(OvObject *op, OvVisitProc visit, void *arg)
{
    Ov_VISIT(OvCell_GET(op));
    return 0;
}

int cell_clear(OvObject *op)
{
    OvObject *ref = OvCell_GET(op);
    // Emptied before the release, because dropping the last reference can run code that looks at
    // this cell again.
    OvCell_SET(op, nullptr);
    Ov_XDECREF(ref);
    return 0;
}

OvObject *cell_get_contents(OvObject *op, void *)
{
    OvObject *ref = OvCell_GET(op);
    // Unlike OvCell_Get, reading the attribute turns an empty cell into an error.
    if (ref == nullptr) {
        OvErr_SetString(OvExc_ValueError, "Cell is empty");
        return nullptr;
    }
    Ov_INCREF(ref);
    return ref;
}

OvGetSetDef cell_getsetlist[] = {
    {"cell_contents", cell_get_contents, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

extern "C" {

OvTypeObject OvCell_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "cell",
    .tp_basicsize = sizeof(OvCellObject),
    .tp_itemsize = 0,
    .tp_dealloc = cell_dealloc,
    .tp_compare = cell_compare,
    .tp_repr = cell_repr,
    .tp_getattro = OvObject_GenericGetAttr,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_HAVE_GC,
    .tp_traverse = cell_traverse,
    .tp_clear = cell_clear,
    .tp_getset = cell_getsetlist,
};

OvObject *OvCell_New(OvObject *obj)
{
    OvCellObject *op = OvObject_GC_New(OvCellObject, &OvCell_Type);
    if (op == nullptr)
        return nullptr;
    Ov_XINCREF(obj);
    op->cell_contents = obj;
    OvObject_GC_Track(op);
    return (OvObject *)op;
}

OvObject *OvCell_Get(OvObject *op)
{
    if (op == nullptr || !OvCell_Check(op)) {
        OvErr_BadInternalCallHere();
        return nullptr;
    }
    // Null without a pending error means that the cell is empty.
    Ov_XINCREF(OvCell_GET(op));
    return OvCell_GET(op);
}

int OvCell_Set(OvObject *op, OvObject *obj)
{
    if (op == nullptr || !OvCell_Check(op)) {
        OvErr_BadInternalCallHere();
        return -1;
    }
    OvObject *old = OvCell_GET(op);
    // Taken before the old reference is dropped, so storing the object the cell already holds
    // cannot free it.
    Ov_XINCREF(obj);
    OvCell_SET(op, obj);
    Ov_XDECREF(old);
    return 0;
}

}  // extern "C"
