// Floats: IEEE binary64 values in a private block allocator, and their C-level accessors.
#include "internal/core.h"

OV_SOURCE_FILE("Objects\\floatobject");

namespace {

// Floats come from blocks of this many objects, chained into a free list through ob_type.
constexpr int kBlockObjects = 41;

struct FloatBlock {
    FloatBlock *next;
    OvFloatObject objects[kBlockObjects];
};

FloatBlock *block_list = nullptr;
OvFloatObject *free_list = nullptr;

// Links a new block at the head of the block list and chains its objects onto the (empty)
// free list, the last object first.
bool new_block()
{
    FloatBlock *b = (FloatBlock *)OvMem_Malloc(sizeof(FloatBlock));
    if (b == nullptr) {
        OvErr_NoMemory();
        return false;
    }
    b->next = block_list;
    block_list = b;
    OvFloatObject *q = b->objects;
    Ov_TYPE(q) = nullptr;
    for (int i = 1; i < kBlockObjects; i++)
        Ov_TYPE(&q[i]) = (OvTypeObject *)&q[i - 1];
    free_list = &q[kBlockObjects - 1];
    return true;
}

void float_dealloc(OvObject *op)
{
    if (OvFloat_CheckExact(op)) {
        OvFloatObject *f = (OvFloatObject *)op;
        Ov_TYPE(f) = (OvTypeObject *)free_list;
        free_list = f;
    } else {
        Ov_TYPE(op)->tp_free(op);
    }
}

}  // namespace

extern "C" {

OvTypeObject OvFloat_Type = {
    .ob_refcnt = 1,
    .ob_type = &OvType_Type,
    .ob_size = 0,
    .tp_name = "float",
    .tp_basicsize = sizeof(OvFloatObject),
    .tp_itemsize = 0,
    .tp_dealloc = float_dealloc,
    .tp_flags = Ov_TPFLAGS_DEFAULT | Ov_TPFLAGS_CHECKTYPES | Ov_TPFLAGS_BASETYPE,
    .tp_doc = "float(x) -> floating point number\n"
              "\n"
              "Convert a string or number to a floating point number, if possible.",
};

OvObject *OvFloat_FromDouble(double fval)
{
    if (Ov_UNLIKELY(free_list == nullptr) && !new_block())
        return nullptr;
    OvFloatObject *op = free_list;
    free_list = (OvFloatObject *)Ov_TYPE(op);
    Ov_TYPE(op) = &OvFloat_Type;
    Ov_REFCNT(op) = 1;
    op->ob_fval = fval;
    return (OvObject *)op;
}

double OvFloat_AsDouble(OvObject *op)
{
    if (op == nullptr) {
        OvErr_BadArgument();
        return -1.0;
    }
    if (OvFloat_Check(op))
        return OvFloat_AS_DOUBLE(op);
    OvNumberMethods *nb = Ov_TYPE(op)->tp_as_number;
    if (nb == nullptr || nb->nb_float == nullptr) {
        OvErr_SetString(OvExc_TypeError, "a float is required");
        return -1.0;
    }
    OvObject *fo = nb->nb_float(op);
    if (fo == nullptr)
        return -1.0;
    if (!OvFloat_Check(fo)) {
        Ov_DECREF(fo);
        OvErr_SetString(OvExc_TypeError, "nb_float should return float object");
        return -1.0;
    }
    double val = OvFloat_AS_DOUBLE(fo);
    Ov_DECREF(fo);
    return val;
}

int OvFloat_ClearFreeList(void)
{
    FloatBlock *list = block_list;
    block_list = nullptr;
    free_list = nullptr;
    int total = 0;
    while (list != nullptr) {
        FloatBlock *next = list->next;
        int live = 0;
        for (OvFloatObject &o : list->objects) {
            if (Ov_TYPE(&o) == &OvFloat_Type && Ov_REFCNT(&o) != 0)
                live++;
        }
        total += live;
        if (live == 0) {
            OvMem_Free(list);
        } else {
            list->next = block_list;
            block_list = list;
            for (OvFloatObject &o : list->objects) {
                if (Ov_TYPE(&o) != &OvFloat_Type || Ov_REFCNT(&o) == 0) {
                    Ov_TYPE(&o) = (OvTypeObject *)free_list;
                    free_list = &o;
                }
            }
        }
        list = next;
    }
    return total;
}

}  // extern "C"
