// The shared marker of struct-sequence fields without an attribute name.
#ifndef OV_INTERNAL_STRUCTSEQ_H
#define OV_INTERNAL_STRUCTSEQ_H

// Recognised by its address, not by its text.
extern const char _OvStructSequence_UnnamedField[];

#endif
