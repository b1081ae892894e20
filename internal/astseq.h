// Arena-allocated sequences of the syntax tree.
#ifndef OV_INTERNAL_ASTSEQ_H
#define OV_INTERNAL_ASTSEQ_H

#include "object.h"
#include "ovarena.h"

// A count followed by that many pointer slots; room for at least one.
struct OvAstSeq {
    int size;
    void *elements[1];
};

// A count followed by that many ints (comparison operators), packed after it.
struct OvAstIntSeq {
    int size;
    int elements[1];
};

// Zero-filled sequences with their count set; null with MemoryError for a negative count,
// an overflowing size or a failed allocation.
OvAstSeq *_OvAstSeq_New(Ov_ssize_t count, OvArena *arena);
OvAstIntSeq *_OvAstIntSeq_New(Ov_ssize_t count, OvArena *arena);

// Element i as a node pointer type (stmt_ty, alias_ty, ...).
template <typename T>
inline T ov_astseq_get(const OvAstSeq *seq, int i)
{
    return static_cast<T>(seq->elements[i]);
}

// A null sequence reads as empty.
inline int ov_astseq_len(const OvAstSeq *seq) { return seq ? seq->size : 0; }
inline int ov_astseq_len(const OvAstIntSeq *seq) { return seq ? seq->size : 0; }

#endif  // OV_INTERNAL_ASTSEQ_H
