// Built-in methods called on the values where the caller keeps them. Beside a type's method
// table, a few of its METH_VARARGS methods have a second entry that takes its arguments as an
// array of borrowed references instead of a tuple, for the counts it names; the method
// descriptor made from the table's entry keeps it, and a method-call site that finds it calls
// it without an argument tuple. Any other count, keywords and every other way of calling the
// method go through the table's entry, as before. Both entries answer alike: same result, same
// errors, same messages.
#ifndef OV_INTERNAL_STACKCALL_H
#define OV_INTERNAL_STACKCALL_H

#include "Orvane.h"

typedef OvObject *(*OvStackMethod)(OvObject *self, OvObject *const *args, Ov_ssize_t na);

struct OvStackMethodDef {
    OvCFunction meth;  // the table's entry it stands beside; null ends a list
    OvStackMethod stack;
    int min_args, max_args;  // the counts it takes
};

// The method descriptor as allocated: its second entry, or null.
struct OvMethodDescrFull {
    OvMethodDescrObject d;
    const OvStackMethodDef *d_stack;
};

// The second entries of the built-in types' methods.
extern const OvStackMethodDef _OvDict_StackMethods[];
extern const OvStackMethodDef _OvList_StackMethods[];
extern const OvStackMethodDef _OvString_StackMethods[];

// The table's entry meth (METH_VARARGS) called with the na values as its argument tuple: for the
// cases a second entry leaves to it. The values stay borrowed.
OvObject *_OvStack_CallTable(OvCFunction meth, OvObject *self, OvObject *const *args,
                             Ov_ssize_t na);

// The second entry of method descriptor `descr` for a call with na values, or null.
inline const OvStackMethodDef *_OvDescr_StackMethod(OvObject *descr, Ov_ssize_t na)
{
    const OvStackMethodDef *sd = ((OvMethodDescrFull *)descr)->d_stack;
    return sd != nullptr && na >= sd->min_args && na <= sd->max_args ? sd : nullptr;
}

#endif
