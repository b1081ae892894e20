// The operations the bytearray slots and methods share.
#ifndef OV_INTERNAL_BYTEARRAY_H
#define OV_INTERNAL_BYTEARRAY_H

#include "internal/core.h"

// The byte value of o (a one-byte str, or an integer 0-255): 1 with it in *value, or 0 with
// the exception set.
int _OvByteArray_ByteValue(OvObject *o, int *value);
// A plain view of any object with a get-buffer slot: its length, or -1 with the exception
// set (TypeError for an object without one). The caller releases the view.
Ov_ssize_t _OvByteArray_OperandView(OvObject *o, Ov_buffer *view);
// 1 when the array may change its length, else 0 with BufferError.
int _OvByteArray_CheckExports(OvObject *self);
// A new array holding a contiguous copy of the buffer of any new-style exporter.
OvObject *_OvByteArray_FromBuffer(OvObject *o);
// The shrink to length m after the tail has moved down to its new place (exports checked
// before the move). Without the smaller block the array keeps its block with length m, so
// length, bytes and NUL agree, and the MemoryError is reported: 0 or -1.
int _OvByteArray_ShrinkAfterMove(OvObject *self, Ov_ssize_t m);
// self[lo:hi] = the bytes of values (deleted when values is null); 0 or -1.
int _OvByteArray_AssignRange(OvObject *self, Ov_ssize_t lo, Ov_ssize_t hi, OvObject *values);

// The view of an operand taken with _OvByteArray_OperandView, released when it goes out of
// scope (or earlier by release()).
class OperandView {
public:
    OperandView() = default;
    ~OperandView() { release(); }
    OperandView(const OperandView &) = delete;
    OperandView &operator=(const OperandView &) = delete;

    // The operand's length, or -1 with the exception set.
    Ov_ssize_t take(OvObject *o)
    {
        Ov_ssize_t n = _OvByteArray_OperandView(o, &view_);
        held_ = n >= 0;
        return n;
    }
    void release()
    {
        if (held_) {
            held_ = false;
            OvBuffer_Release(&view_);
        }
    }
    const char *data() const { return (const char *)view_.buf; }
    Ov_ssize_t size() const { return view_.len; }

private:
    Ov_buffer view_{};
    bool held_ = false;
};

// The method table of the type (the methods live beside the slots in their own file).
extern OvMethodDef _OvByteArray_Methods[];

#endif
